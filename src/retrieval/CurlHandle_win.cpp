#include "CurlHandle.h"

namespace retrieval {

// OpenSSL has no store of its own on Windows: libcurl loads the system's root store into it.
bool CurlHandle::trustSystemRoots() {
    return curl_easy_setopt(get(), CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)) == CURLE_OK;
}

} // namespace retrieval
