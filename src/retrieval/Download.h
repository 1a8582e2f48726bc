#pragma once

#include <string>

#include "TransferLimits.h"

namespace retrieval {

class TransferShare;

// Downloads the XML document at URL into NomeArqSalvar. True exactly when that file now holds the whole,
// well-formed document; on any failure an existing file of that name is untouched and nothing is left behind.
// Raises nothing. With a share, it uses and leaves what other transfers of the same run may reuse. When the file
// could not be made, written or committed (the folder is missing or refuses it, the disk is full or fails), false,
// with the system's reason in destinationFault: the document may well be on the server.
bool BaixarArquivo(const std::string& URL, const std::string& NomeArqSalvar, const std::string& caBundle,
                   const TransferLimits& limits, const TransferShare* share = nullptr,
                   std::string* destinationFault = nullptr);

} // namespace retrieval
