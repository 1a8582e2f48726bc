#include "Download.h"

#include "CurlHandle.h"
#include "TempFile.h"
#include "XmlCheck.h"

namespace retrieval {

namespace {

struct Sink {
    CURL* curl;
    TempFile& file;
    XmlCheck& xml;
    long long maxBytes;
    long long received = 0;
};

size_t onBody(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<Sink*>(userData);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->received += static_cast<long long>(length);
    std::string_view chunk(data, length);
    if (status < 200 || status > 299 || sink->received > sink->maxBytes || !sink->xml.feed(chunk) ||
        !sink->file.write(chunk))
        return CURL_WRITEFUNC_ERROR;
    return length;
}

bool download(const std::string& url, const std::string& destination, const std::string& caBundle,
              const TransferLimits& limits) {
    TempFile file(destination);
    if (!file.isOpen()) return false;
    auto handle = CurlHandle::create();
    if (!handle || !handle->applyCommonOptions(url, caBundle, limits, CurlHandle::Proxy::system)) return false;
    XmlCheck xml;
    Sink sink{handle->get(), file, xml, limits.maxBytes};
    CURL* c = handle->get();
    if (curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) != CURLE_OK)
        return false;
    if (curl_easy_perform(c) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299 && xml.finish() && file.commit();
}

} // namespace

bool BaixarArquivo(const std::string& URL, const std::string& NomeArqSalvar, const std::string& caBundle,
                   const TransferLimits& limits) {
    try {
        return download(URL, NomeArqSalvar, caBundle, limits);
    } catch (...) {
        return false;
    }
}

} // namespace retrieval
