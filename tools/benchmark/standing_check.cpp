// The check --skip-existing makes of a file that already stands under a document's name (read from the disk a piece
// at a time through the XML check) beside the XML check alone over the same bytes already in memory, the key expected
// as a download expects it. Both in this one process, each once before it is timed, then in turns: what is timed is
// a document's check, not a process's first (its buffers' pages, its libraries' symbols). Prints the medians, in
// seconds: the check alone, then the file's.
//
//   bench-standing-check FILE KEY
#include "Download.h"
#include "XmlCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// In the chunks libcurl hands over, as bench-xml-check feeds them.
bool checkAlone(const std::string& bytes, const char* key) {
    retrieval::XmlCheck check;
    check.expectKey(key);
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += 16 * 1024)
        ok = check.feed(std::string_view(bytes).substr(at, 16 * 1024));
    return ok && check.finish();
}

template <typename Work> double secondsOf(Work work) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) std::exit(1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-standing-check FILE KEY\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto alone = [&] { return checkAlone(bytes, argv[2]); };
    const auto standing = [&] { return retrieval::standingDocument(argv[1], {}, argv[2]).isDocument; };
    secondsOf(alone);
    secondsOf(standing);
    std::vector<double> aloneTimes, standingTimes;
    for (int round = 0; round < 15; ++round) {
        aloneTimes.push_back(secondsOf(alone));
        standingTimes.push_back(secondsOf(standing));
    }
    std::printf("%.6f %.6f\n", median(aloneTimes), median(standingTimes));
    return 0;
}
