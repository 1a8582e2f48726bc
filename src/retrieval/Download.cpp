#include "Download.h"

#include "CurlHandle.h"
#include "Retry.h"
#include "TempFile.h"
#include "TransferShare.h"
#include "XmlCheck.h"

namespace retrieval {

namespace {

// The page of a document the server does not have yet is read to its end and dropped, so that the connection
// stays open for the query that follows; a longer one is no such page, and the connection is given up.
constexpr long long maxErrorPageBytes = 64 * 1024;

struct Sink {
    CURL* curl;
    TempFile& file;
    BackgroundXmlCheck& xml;
    long long maxBytes;
    long long received = 0;
};

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

size_t onBody(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<Sink*>(userData);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->received += static_cast<long long>(length);
    if (!isSuccess(status)) return sink->received > maxErrorPageBytes ? CURL_WRITEFUNC_ERROR : length;
    // The file takes the bytes here while the checker reads its copy beside the transfer.
    std::string_view chunk(data, length);
    if (sink->received > sink->maxBytes || !sink->xml.feed(chunk) || !sink->file.write(chunk))
        return CURL_WRITEFUNC_ERROR;
    return length;
}

enum class Attempt { saved, failed, again };

Attempt download(const std::string& url, const std::string& destination, const std::string& caBundle,
                 const TransferLimits& limits, const TransferShare* share) {
    TempFile file(destination);
    if (!file.isOpen()) return Attempt::failed;
    auto handle = CurlHandle::create();
    if (!handle || !handle->applyCommonOptions(url, caBundle, limits, CurlHandle::Proxy::system, share))
        return Attempt::failed;
    BackgroundXmlCheck xml;
    Sink sink{handle->get(), file, xml, limits.maxBytes};
    CURL* c = handle->get();
    // HTTP/1.1, as the query speaks it, so that the query can go on over this connection.
    // Larger pieces of a large document: fewer hand-overs to the checker, each under the size malloc maps afresh.
    if (curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) != CURLE_OK)
        return Attempt::failed;
    if (curl_easy_perform(c) != CURLE_OK) return Attempt::failed;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (!isSuccess(status))
        return waitedOutRetryAfter(c, status, limits.retryBudget, limits.cancelled) ? Attempt::again : Attempt::failed;
    // The checker is usually still busy with the last pieces: the file goes to disk meanwhile, not after.
    return file.flush() && xml.finish() && file.commit() ? Attempt::saved : Attempt::failed;
}

} // namespace

bool BaixarArquivo(const std::string& URL, const std::string& NomeArqSalvar, const std::string& caBundle,
                   const TransferLimits& limits, const TransferShare* share) {
    try {
        for (;;)
            if (const Attempt attempt = download(URL, NomeArqSalvar, caBundle, limits, share);
                attempt != Attempt::again)
                return attempt == Attempt::saved;
    } catch (...) {
        return false;
    }
}

} // namespace retrieval
