// The XML check alone over a file's bytes, already in memory: prints the seconds it took.
//
//   bench-xml-check FILE
#include "XmlCheck.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-xml-check FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    retrieval::XmlCheck check;
    // In the chunks libcurl hands over.
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += 16 * 1024)
        ok = check.feed(std::string_view(bytes).substr(at, 16 * 1024));
    ok = ok && check.finish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return ok ? 0 : 1;
}
