#pragma once

#include "Checkup.h"
#include "Run.h"

#include <string>

namespace cli {

// What the unattended face says of one document. The windows render the same run as message boxes.
enum class Result {
    saved,
    internalError,
    argumentsRefused,
    noConnection,
    notFound,
    queryFailed,
    queryWithoutSuccess,
    keyRefused,
    cancelled,
    writeFailed,
    notTried,
    downloadFailed,
    alreadyThere, // with --skip-existing: the document stood in its file already and was not asked for
};

// Whether the document is in its file: saved, or already there (the line names the file, as for saved).
bool inItsFile(Result result);

struct Report {
    std::string cnpj;
    std::string chave;
    Result result = Result::internalError;
    std::string file;    // the saved file, when saved or already there
    std::string message; // the message the window would have shown, or empty
    std::string detail{}; // its cause, for support (JSON only: the tab line keeps its three fields)
    retrieval::Cause causeClass = retrieval::Cause::none; // whose problem it is (JSON only)
};

Result resultOf(retrieval::RunOutcome::Kind kind);
Report reportOf(const std::string& cnpj, const std::string& chave, const retrieval::RunOutcome& outcome);

// Whose problem it is: the run's class, else its result's (a line the face refused itself); none only when saved.
retrieval::Cause classOf(const Report& report);

// The word of the result in the output ("salvo", "sem_conexao"…) and the exit status it ends the program with.
const char* resultWord(Result result);
int exitStatusOf(Result result);

// One line of UTF-8, ending in "\n": the key, the word and the file or the message, separated by tabs; control
// characters (C0, DEL, C1) and the line and paragraph separators in them become blanks. Within maxLineBytes
// (8 KiB), each field cut where it must be and marked, but for the file, never cut: a host opens it.
std::string textLine(const Report& report);
// One JSON object on one line, ending in "\n", all of it ASCII, within maxLineBytes as the text line is; "detalhe"
// and "causa" (a word of the closed list: "dns", "certificado_expirado"…) are null only when in its file.
std::string jsonLine(const Report& report);

// A check of the check-up as a line: "✔ dns: … (3 ms)", a failed one with its class and what to try first.
std::string checkLine(const retrieval::Check& check);
// And as one JSON object: {"etapa", "ok", "achado", "causa", "ms"}, in ASCII.
std::string checkJsonLine(const retrieval::Check& check);

// The text as a JSON string, quotes included, every character outside ASCII escaped (\u00e3, a surrogate pair past
// U+FFFF); bytes that are no UTF-8 become U+FFFD. Past max bytes of escaped text, the rest is left out and the cut
// marked ("\u2026 (mais 812 bytes)").
std::string jsonString(const std::string& text, size_t max = std::string::npos);

} // namespace cli
