#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include "Download.h"
#include "TempFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

extern char** environ;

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
        if (!error && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)") &&
            stat(entry.path().c_str(), &info) == 0 && info.st_size > 0)
            return true;
    }
    return false;
}

// Starts the child program with these arguments; its standard output comes back through *output.
pid_t startChild(const std::vector<std::string>& arguments, int* output) {
    std::vector<char*> argv;
    std::vector<std::string> all = {INTERRUPTION_CHILD};
    all.insert(all.end(), arguments.begin(), arguments.end());
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    *output = pipeFds[0];
    return child;
}

int endedBy(pid_t process) {
    int status = 0;
    waitpid(process, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

class Interruption : public testing::TestWithParam<SignalCase> {
protected:
    TempDir folder;
    std::string file = folder.folderText() + "K.xml";
};

TEST_P(Interruption, InMidDownloadLeavesTheFolderAsItWas) {
    TlsServer server(localhostIdentity().certificate, [](const std::string&) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + partialBody, true};
    });
    writeFile(file, previous);
    int output = -1;
    pid_t child =
        startChild({"download", "https://" + server.host() + "/doc/K.xml", file, localhostIdentity().caFile}, &output);
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!writesAnUnnamedFile(child, folder.path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool underWay = writesAnUnnamedFile(child, folder.path());
    kill(child, GetParam().signalNumber);
    EXPECT_EQ(endedBy(child), GetParam().signalNumber);
    close(output);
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

// Every one of them: a list's runs each have one (the windows' list left three of four before).
TEST_P(NamedInterruption, RemovesTheNamedTemporaryFiles) {
    writeFile(file, previous);
    int output = -1;
    pid_t child = startChild(
        {"named", file, folder.folderText() + "L.xml", folder.folderText() + "M.xml", folder.folderText() + "N.xml"},
        &output);
    ASSERT_GT(child, 0);
    char ready[6] = {};
    ASSERT_EQ(read(output, ready, 6), 6);
    close(output);
    EXPECT_EQ(std::string(ready, 6), "ready\n");
    EXPECT_EQ(folder.entries().size(), 5u); // the document and the four named temporary files
    kill(child, GetParam().signalNumber);
    EXPECT_EQ(endedBy(child), GetParam().signalNumber);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"K.xml"});
    EXPECT_EQ(readFile(file), previous);
}

INSTANTIATE_TEST_SUITE_P(Signals, NamedInterruption,
                         testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                         SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A temporary file another process still writes is never taken for one left behind; once its writer is gone, the
// next run of its key removes it.
TEST(StaleTemporaryFiles, OnlyThoseNoWriterHoldsAreRemoved) {
    TempDir folder;
    const std::string file = folder.folderText() + "K.xml";
    TlsServer server(localhostIdentity().certificate,
                     [](const std::string&) { return Reply::http(200, "<?xml version=\"1.0\"?><nfeProc/>"); });
    const auto runOfTheSameKey = [&] {
        return retrieval::BaixarArquivo("https://" + server.host() + "/doc/K.xml", file, localhostIdentity().caFile,
                                        {5, 60, 1024 * 1024});
    };
    int output = -1;
    pid_t writer = startChild({"named", file}, &output);
    ASSERT_GT(writer, 0);
    char ready[6] = {};
    ASSERT_EQ(read(output, ready, 6), 6);
    close(output);
    ASSERT_EQ(folder.entries().size(), 1u); // the writer's temporary file
    const std::string theirs = folder.entries().front();

    retrieval::removeStaleTempFilesOf({file});
    ASSERT_TRUE(runOfTheSameKey());
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"K.xml", theirs})); // both runs of the key went on
    kill(writer, SIGKILL);
    EXPECT_EQ(endedBy(writer), SIGKILL);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"K.xml", theirs}));
    retrieval::removeStaleTempFilesOf({file});
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"K.xml"});
}

} // namespace
