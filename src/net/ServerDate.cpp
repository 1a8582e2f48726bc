#include "ServerDate.h"

#include "CurlHandle.h"

#include <chrono>
#include <string_view>
#include <vector>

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
    const auto began = std::chrono::steady_clock::now();
    curl_easy_perform(c);
    // A proxy that wants the password the system keeps for it gets it, as the download's exchange gives it; never a
    // prompt. Within what is left of the bound.
    long refused = 0;
    if (curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &refused) == CURLE_OK && refused == 407 &&
        !handle->proxyCredentialsGiven()) {
        std::vector<std::string> offered;
        curl_header* header = nullptr;
        for (size_t i = 0; curl_easy_header(c, "Proxy-Authenticate", i, CURLH_CONNECT, -1, &header) == CURLHE_OK; ++i)
            offered.emplace_back(header->value);
        const long long spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        const long left = limits.totalMilliseconds == 0 ? 0 : static_cast<long>(limits.totalMilliseconds - spent);
        if ((limits.totalMilliseconds == 0 || left > 0) && handle->takeKeptProxyCredentials(offered, false) &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left) == CURLE_OK) {
            curl_easy_perform(c);
            long answered = 0;
            curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &answered);
            handle->keptProxyCredentialsTaken(answered != 407);
        }
    }
    curl_header* date = nullptr;
    if (curl_easy_header(c, "Date", 0, CURLH_HEADER, -1, &date) != CURLHE_OK) return std::nullopt;
    return std::string(date->value);
}

} // namespace retrieval
