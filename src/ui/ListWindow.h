#pragma once

#include "Settings.h"

#include <string>

namespace ui {

// A list of documents with the windows: the wait window shows the key at work, "n de N" and a button that
// cancels the list; at the end one message box lists what was not saved, or none when all were. Needs a
// QApplication. Returns the exit status: 0 every document saved, 2 the list cannot be read, 3 no connection,
// 8 cancelled, 9 some not saved.
int runListWithWindows(const std::string& listFile, const std::string& cnpj, const std::string& folder,
                       retrieval::RetrievalSettings settings);

} // namespace ui
