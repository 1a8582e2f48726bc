#include "CurlHandle.h"

namespace retrieval {

// libcurl and OpenSSL already read the system's CA store.
bool CurlHandle::trustSystemRoots() {
    return true;
}

} // namespace retrieval
