/*
 * Ends a child process by signal while it downloads or holds a named temporary file, then checks
 * that the old document is alone in the folder and unchanged. The parent waits for proof that the
 * child has written data, signals it, reaps it and only then inspects the folder. For a download
 * the proof is an unnamed file seen through /proc; for the named file it is a byte sent over a
 * pipe.
 */
#include "Download.h"
#include "TempFile.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace retrieval;
using namespace testing_support;

// A process ended from outside in mid-download must leave the destination folder exactly as it was.
namespace {

const std::string previous = "<previous/>";
const std::string partialBody = "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe>";

struct SignalCase {
    const char* name;
    int signalNumber;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

// True once the process holds an unnamed file in the folder with bytes in it: the download is under way.
bool writesAnUnnamedFile(pid_t process, const std::filesystem::path& folder) {
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(process) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        struct stat info {};
        // Linux shows the link of an open file without a name as a path ending in " (deleted)".
        // The added slash keeps a sibling folder with the same prefix from matching, and stat on
        // the descriptor entry reaches the open file itself, whose size tells whether bytes have
        // arrived.
        if (!error && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)") &&
            stat(entry.path().c_str(), &info) == 0 && info.st_size > 0)
            return true;
    }
    return false;
}

// Waits for the process and reaps it. A normal exit gives 0, which matches no signal in the cases.
int endedBy(pid_t process) {
    int status = 0;
    waitpid(process, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

class Interruption : public testing::TestWithParam<SignalCase> {
protected:
    // Has to stay above file, whose initializer reads it: members are initialized in declaration
    // order.
    TempDir folder;
    std::string file = folder.folderText() + "K.xml";
};

TEST_P(Interruption, InMidDownloadLeavesTheFolderAsItWas) {
    TlsServer server(localhostIdentity().certificate, [](const std::string&) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + partialBody, true};
    });
    writeFile(file, previous);
    const std::string url = "https://" + server.host() + "/doc/K.xml";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BaixarArquivo(url, file, localhostIdentity().caFile, {5, 60, 1024 * 1024});
        // Skips the destructors and exit handlers copied from the parent and keeps the child from
        // running the remaining tests.
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!writesAnUnnamedFile(child, folder.path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stored rather than asserted here, because a failed ASSERT would leave the test with the
    // child still running.
    const bool underWay = writesAnUnnamedFile(child, folder.path());
    kill(child, GetParam().signalNumber);
    EXPECT_EQ(endedBy(child), GetParam().signalNumber);
    ASSERT_TRUE(underWay) << "the download never wrote into an unnamed file";
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"K.xml"});
    EXPECT_EQ(readFile(file), previous);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interruption,
                         testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Kill", SIGKILL},
                                         SignalCase{"Int", SIGINT}, SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the file system has no unnamed files, the named temporary file is removed by a terminating signal.
class NamedInterruption : public Interruption {};

TEST_P(NamedInterruption, RemovesTheNamedTemporaryFile) {
    writeFile(file, previous);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TempFile partial(file, TempFile::Naming::namedOnly);
        if (!partial.isOpen() || !partial.write(partialBody)) _exit(1);
        char byte = 'r';
        (void)!write(ready[1], &byte, 1);
        // Never leaves the scope of partial, so its destructor cannot be what removes the file.
        for (;;)
            pause();
    }
    // While the parent held this end open, read would block forever if the child exited without
    // writing its byte.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(folder.entries().size(), 2u); // the document and the named temporary file
    kill(child, GetParam().signalNumber);
    EXPECT_EQ(endedBy(child), GetParam().signalNumber);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"K.xml"});
    EXPECT_EQ(readFile(file), previous);
}

// SIGKILL is left out: it cannot be caught, so no removal could run.
INSTANTIATE_TEST_SUITE_P(Signals, NamedInterruption,
                         testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                         SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
