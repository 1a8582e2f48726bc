#pragma once

#include "Options.h"
#include "Settings.h"

#include <functional>
#include <string>

namespace cli {

// Where the face writes its text: standard output and standard error, or a test's strings.
using Output = std::function<void(const std::string& text)>;

// A start with options: its help, its version, or one unattended run. Makes no window, needs no display and
// waits for nobody. Returns the exit status.
int runWithOptions(const Options& options, const retrieval::RetrievalSettings& settings, const Output& out,
                   const Output& err);

} // namespace cli
