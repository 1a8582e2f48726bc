// Windows refuses to replace a file another process holds open, for as long as it is held: the other run of the
// same key between its rename and its close, an antivirus scanner, the search indexer. The commit tries again for
// a bounded time; held for good, it is refused, the destination untouched and nothing left. A stale temporary
// file is one nobody holds open.
#include "TempFile.h"
#include "WideText_win.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

const std::string key = "35261211222333000181550010000001241876543211";

// Open as another process holds a file it reads: with no sharing.
HANDLE holdOpen(const std::string& path) {
    std::wstring wide;
    if (!retrieval::wideFromUtf8(path, wide)) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool committed(const std::string& destination, const std::string& bytes, std::string* failure = nullptr) {
    retrieval::TempFile file(destination);
    const bool ok = file.isOpen() && file.write(bytes) && file.commit();
    if (failure) *failure = file.failure();
    return ok;
}

TEST(CommitRetry, ADestinationHeldForAMomentIsReplaced) {
    TempDir folder;
    const std::string destination = folder.folderText() + key + ".xml";
    writeFile(destination, "<previous/>");
    HANDLE held = holdOpen(destination);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        Sleep(200);
        CloseHandle(held);
    });
    std::string failure;
    EXPECT_TRUE(committed(destination, "<new/>", &failure)) << failure;
    release.join();
    EXPECT_EQ(readFile(destination), "<new/>");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"});
}

TEST(CommitRetry, ADestinationHeldForGoodIsRefusedAndKept) {
    TempDir folder;
    const std::string destination = folder.folderText() + key + ".xml";
    writeFile(destination, "<previous/>");
    HANDLE held = holdOpen(destination);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string failure;
    EXPECT_FALSE(committed(destination, "<new/>", &failure));
    CloseHandle(held);
    EXPECT_TRUE(failure.starts_with("rename: ")) << failure;
    EXPECT_EQ(readFile(destination), "<previous/>");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"});
}

// Two runs of one key into one folder at once (two people at one host system, a shared folder): both saved.
TEST(CommitRetry, TwoWritersOfOneKeyAtOnceAreBothSaved) {
    TempDir folder;
    const std::string destination = folder.folderText() + key + ".xml";
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> ready{0};
        bool saved[2] = {false, false};
        std::string failures[2];
        std::vector<std::thread> writers;
        for (int i = 0; i < 2; ++i)
            writers.emplace_back([&, i] {
                retrieval::TempFile file(destination);
                file.write("<writer n=\"" + std::to_string(i) + "\"/>");
                file.flush();
                ++ready;
                while (ready.load() < 2) {
                }
                saved[i] = file.commit();
                failures[i] = file.failure();
            });
        for (std::thread& writer : writers)
            writer.join();
        ASSERT_TRUE(saved[0] && saved[1]) << "round " << round << ": " << failures[0] << failures[1];
        const std::string left = readFile(destination);
        EXPECT_TRUE(left == "<writer n=\"0\"/>" || left == "<writer n=\"1\"/>") << left;
        EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"});
    }
}

TEST(StaleTemporaryFiles, OnlyOnesNobodyHoldsOpenAreRemoved) {
    TempDir folder;
    const std::string destination = folder.folderText() + key + ".xml";
    // Another key's, and one whose random part is too short: no temporary file of this destination.
    const std::string stale = key + ".xml.0123abcd.part", held = key + ".xml.89abcdef.part",
                      anotherKeys = "35261211222333000181550010000001241876543299.xml.0123abcd.part",
                      notOurs = key + ".xml.0123abc.part";
    for (const std::string& name : {stale, held, anotherKeys, notOurs})
        writeFile(folder.path() / name, "<nfeProc");
    HANDLE holding = holdOpen(folder.folderText() + held);
    ASSERT_NE(holding, INVALID_HANDLE_VALUE);
    retrieval::removeStaleTempFilesOf({destination});
    CloseHandle(holding);
    std::vector<std::string> kept = {anotherKeys, notOurs, held};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(folder.entries(), kept);
}

} // namespace
