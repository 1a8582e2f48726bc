// The download's XML check: its verdict does not depend on how the body is cut into chunks.
#include "FuzzCheck.h"
#include "XmlCheck.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the chunk sizes, the rest is the body.
    const unsigned cut = data[0];
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    retrieval::XmlCheck whole;
    const bool wholeVerdict = whole.feed(body) && whole.finish();

    retrieval::XmlCheck chunked;
    bool fed = true;
    size_t at = 0, step = 0;
    while (fed && at < body.size()) {
        const size_t length = 1 + ((cut * 31 + step++ * 17) % 23);
        fed = chunked.feed(body.substr(at, length));
        at += length;
    }
    const bool chunkedVerdict = fed && chunked.finish();
    FUZZ_CHECK(wholeVerdict == chunkedVerdict);
    return 0;
}
