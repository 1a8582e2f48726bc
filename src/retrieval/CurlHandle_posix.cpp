#include "CurlHandle.h"

namespace retrieval {

// libcurl and OpenSSL already read the system's CA store.
bool CurlHandle::trustSystemRoots() {
    return true;
}

// The system's proxy configuration here is the environment (https_proxy, all_proxy, no_proxy), which libcurl
// applies itself when no proxy option is set.
bool CurlHandle::useSystemProxy() {
    return true;
}

} // namespace retrieval
