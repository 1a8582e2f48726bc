#pragma once

#include <cstddef>
#include <string>

namespace retrieval {

// This computer's trusted roots, as the transfers find them: where they are, whether they can be read, how many.
struct TrustStoreInfo {
    bool readable = false;
    size_t roots = 0;
    std::string where;   // the file or the store
    std::string failure; // why it cannot be read, when it cannot
};

// The system's roots (Linux: libcurl's CA bundle or its hashed directory; Windows: the system's root store), and the
// program's extra ones, when it has a file of them.
TrustStoreInfo systemTrustStore();
TrustStoreInfo extraRoots(const std::string& caBundle);

} // namespace retrieval
