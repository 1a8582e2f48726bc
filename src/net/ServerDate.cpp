#include "ServerDate.h"

#include "CurlHandle.h"

#include <string_view>

namespace retrieval {

namespace {

// The transfer ends at the end of the server's headers: its body is never read.
size_t onHeaderLine(char* data, size_t size, size_t count, void* curl) {
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") return length;
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_RESPONSE_CODE, &status);
    // No status yet is a proxy's answer to the tunnel; 1xx is informational.
    return status < 200 ? length : CURL_WRITEFUNC_ERROR;
}

size_t refuseBody(char*, size_t, size_t, void*) {
    return CURL_WRITEFUNC_ERROR;
}

} // namespace

std::optional<std::string> unverifiedServerDate(const std::string& url, const TransferLimits& limits) {
    std::optional<CurlHandle> handle = CurlHandle::create();
    if (!handle) return std::nullopt;
    CURL* c = handle->get();
    // The options every transfer shares (https only, the system's proxy, the bounds), then no verification, and
    // none of the program's own TLS set-up: no chain is judged, completed or fetched for.
    const bool ready = handle->applyCommonOptions(url, {}, limits, CurlHandle::Proxy::system) &&
                       curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
                       curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK &&
                       curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, nullptr) == CURLE_OK &&
                       curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
                       curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                       curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine) == CURLE_OK &&
                       curl_easy_setopt(c, CURLOPT_HEADERDATA, c) == CURLE_OK &&
                       curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, refuseBody) == CURLE_OK &&
                       curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    if (!ready) return std::nullopt;
    // The proxy's sign-in as the download's exchange gives it; never a prompt. Within the bound.
    if (!handle->watchSignIn()) return std::nullopt;
    handle->performSigningIn(false, limits.totalMilliseconds, {}, nullptr);
    curl_header* date = nullptr;
    if (curl_easy_header(c, "Date", 0, CURLH_HEADER, -1, &date) != CURLHE_OK) return std::nullopt;
    return std::string(date->value);
}

} // namespace retrieval
