#pragma once

#include <string>

#include "Cause.h"
#include "TransferLimits.h"

namespace retrieval {

class TransferShare;

// Why a download did not save its document, for a caller that asks.
struct DownloadFault {
    // The system's reason when the file could not be made, written or committed (the folder is missing or refuses
    // it, the disk is full or fails): the document may well be on the server.
    std::string destination;
    bool asked = false;      // a request was made (none where the folder refused the file first)
    bool unanswered = false; // the server gave no answer at all (no connection, no TLS session, no status line)
    std::string cause;       // what failed, in the words of the layer that failed (see causeOf)
    Cause causeClass = Cause::none; // and its class
    long status = 0;                // the server's answer, when one came
};

// Downloads the XML document at URL into NomeArqSalvar. True exactly when that file now holds the whole,
// well-formed document, one that names key when a key is given (see XmlCheck::expectKey); on any failure an
// existing file of that name is untouched and nothing is left behind, and fault, when given, says why. Raises
// nothing. With a share, it uses and leaves what other transfers of the same run may reuse.
bool BaixarArquivo(const std::string& URL, const std::string& NomeArqSalvar, const std::string& caBundle,
                   const TransferLimits& limits, const TransferShare* share = nullptr, DownloadFault* fault = nullptr,
                   const std::string& key = {});

// What stands under a document's file name, judged as BaixarArquivo judges a body before it commits one.
struct StandingDocument {
    bool isDocument = false; // one complete, well-formed XML document of the key, within the download's size bound
    long long bytes = 0;     // how many were read
    std::string why;         // what stands there instead (nothing, no file, another key's document), when not
};

// Reads the file NomeArqSalvar a piece at a time through the same XML check a download's body goes through (the
// key's own document, when a key is given; at most limits.maxBytes), in memory that does not grow with the file.
// Stops, as no document, once limits.cancelled is set. Raises nothing.
StandingDocument standingDocument(const std::string& NomeArqSalvar, const TransferLimits& limits,
                                  const std::string& key = {});

} // namespace retrieval
