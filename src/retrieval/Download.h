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

} // namespace retrieval
