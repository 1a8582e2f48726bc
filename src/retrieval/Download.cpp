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
    bool keepConnectionOnError;
    long long received = 0;
    bool givenUp = false; // the connection, at an error status's headers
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

// A list's downloads give their connection up at the headers of an answer that is no document, rather than read
// it to its end and keep it: the query comes next, on a connection of its own. A redirect is followed over it.
size_t onHeader(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<Sink*>(userData);
    const size_t length = size * count;
    // The headers end at an empty line, which libcurl also takes from a server that ends its lines with LF alone.
    const std::string_view line(data, length);
    if (sink->keepConnectionOnError || (line != "\r\n" && line != "\n")) return length;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    curl_header* location = nullptr;
    const bool followed = status >= 300 && status <= 399 &&
                          curl_easy_header(sink->curl, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
    if (status < 200 || isSuccess(status) || followed) return length;
    sink->givenUp = true;
    return CURL_WRITEFUNC_ERROR; // libcurl closes the connection of a transfer cut short
}

enum class Attempt { saved, failed, again, refused };

Attempt download(const std::string& url, const std::string& destination, const std::string& caBundle,
                 const TransferLimits& limits, const TransferShare* share, std::string& fault) {
    TempFile file(destination);
    // Told before any transfer: the folder cannot take the file.
    const auto refused = [&] {
        fault = file.failure();
        return Attempt::refused;
    };
    if (!file.isOpen()) return refused();
    auto handle = CurlHandle::create();
    if (!handle || !handle->applyCommonOptions(url, caBundle, limits, CurlHandle::Proxy::system, share))
        return Attempt::failed;
    BackgroundXmlCheck xml;
    Sink sink{handle->get(), file, xml, limits.maxBytes, limits.keepConnectionOnError};
    CURL* c = handle->get();
    // HTTP/1.1, as the query speaks it, so that the query can go on over this connection.
    // Larger pieces of a large document: fewer hand-overs to the checker, each under the size malloc maps afresh.
    if (curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink) != CURLE_OK)
        return Attempt::failed;
    if (curl_easy_perform(c) != CURLE_OK && !sink.givenUp) return file.failure().empty() ? Attempt::failed : refused();
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (!isSuccess(status))
        return waitedOutRetryAfter(c, status, limits.retryBudget, limits.cancelled) ? Attempt::again : Attempt::failed;
    // The document is here: the share's next transfer may go on while it is committed.
    handle.reset();
    if (limits.turn) limits.turn->giveUp();
    // The checker is usually still busy with the last pieces: the file goes to disk meanwhile, not after.
    using FolderFlush = TempFile::FolderFlush;
    const FolderFlush folderFlush = limits.folderFlushedByCaller ? FolderFlush::byCaller : FolderFlush::now;
    if (file.flush() && xml.finish() && file.commit(folderFlush)) return Attempt::saved;
    if (!file.failure().empty()) return refused();
    if (limits.turn) limits.turn->take(); // back for the query
    return Attempt::failed;
}

} // namespace

bool BaixarArquivo(const std::string& URL, const std::string& NomeArqSalvar, const std::string& caBundle,
                   const TransferLimits& limits, const TransferShare* share, std::string* destinationFault) {
    try {
        std::string fault;
        for (;;) {
            const Attempt attempt = download(URL, NomeArqSalvar, caBundle, limits, share, fault);
            if (attempt == Attempt::again) continue;
            if (attempt == Attempt::refused && destinationFault) *destinationFault = fault;
            return attempt == Attempt::saved;
        }
    } catch (...) {
        return false;
    }
}

} // namespace retrieval
