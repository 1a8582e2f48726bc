#include "ChildProcess.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

extern char** environ;

// An unattended list ended from outside while a document is under way: what was saved stays whole, nothing
// partial is left, and (unless the end cannot be caught) the output names every document not fetched.
namespace {

struct SignalCase {
    const char* name;
    int signalNumber;
    bool caught;
    bool namedFiles = false; // a folder without unnamed temporary files (a network share): the fault shim's
    bool twice = false;      // a second one once the first has been handled, which ends the process at once
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

std::string keyOf(int index) {
    return "3526000000" + std::to_string(index);
}

std::string documentOf(const std::string& key) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";
}

class ListInterruption : public testing::TestWithParam<SignalCase> {
protected:
    std::atomic<int> stalled{0}; // before the server that counts them, which is stopped first
    // The bodies of the documents after the second never end: every document left is held in flight.
    TlsServer server{
        localhostIdentity().certificate, [this](const std::string& request) {
            const std::string target = requestTarget(request);
            const std::string key = target.substr(target.rfind('/') + 1, 11);
            if (key != keyOf(1) && key != keyOf(2)) {
                ++stalled;
                return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<?xml version=\"1.0\"?>", true};
            }
            return Reply::keptAlive(200, documentOf(key));
        }};
    TempDir folder, lists;
};

TEST_P(ListInterruption, EndsWithWhatWasSavedAndNamesWhatWasNot) {
    const auto list = lists.path() / "notas.txt";
    writeFile(list, keyOf(1) + "\n" + keyOf(2) + "\n" + keyOf(3) + "\n" + keyOf(4) + "\n" + keyOf(5) + "\n");
    std::vector<std::string> arguments = {
        UNATTENDED_CHILD, server.host(), localhostIdentity().caFile, "--unattended", "--list",
        list.string(),    "1",           folder.folderText()};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> variables =
        environmentWith(GetParam().namedFiles ? withShim({"FAULT_NO_TMPFILE=1", "FAULT_DIR=" + folder.path().string()})
                                              : std::vector<std::string>{});
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);

    const std::string saved = keyOf(1) + "\tsalvo\t" + folder.folderText() + keyOf(1) + ".xml\n" + keyOf(2) +
                              "\tsalvo\t" + folder.folderText() + keyOf(2) + ".xml\n";
    // Signalled once the first two are told saved and the three others are under way.
    std::string printed;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((printed.size() < saved.size() || stalled < 3) && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{output[0], POLLIN, 0};
        if (poll(&readable, 1, 10) == 1) {
            const ssize_t n = read(output[0], buffer, sizeof buffer);
            if (n <= 0) break;
            printed.append(buffer, static_cast<size_t>(n));
        }
    }
    ASSERT_EQ(printed, saved);
    ASSERT_EQ(stalled, 3) << "the documents after the second were not all asked for";
    if (GetParam().namedFiles) {
        ASSERT_EQ(folder.entries().size(), 5u) << "the three in flight have no named temporary files";
    }
    kill(child, GetParam().signalNumber);
    if (GetParam().twice) {
        // Once the first is no longer pending, it has been handled: the second is the one that ends the process.
        const auto pending = [&] {
            std::ifstream status("/proc/" + std::to_string(child) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:"))
                    if (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (GetParam().signalNumber - 1))) return true;
            return false;
        };
        while (pending())
            std::this_thread::yield();
        kill(child, GetParam().signalNumber);
    }
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);

    if (GetParam().twice && WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), GetParam().signalNumber);
        EXPECT_TRUE(printed.starts_with(saved)) << printed;
    } else if (GetParam().caught) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 8);
        EXPECT_EQ(printed, saved + keyOf(3) + "\tcancelado\tCancelado antes do fim\n" + keyOf(4) +
                               "\tcancelado\tCancelado antes do fim\n" + keyOf(5) +
                               "\tcancelado\tCancelado antes do fim\n# resumo: 5 documentos, 2 salvos, 3 não salvos, 3 "
                               "cancelados, 0 repetidos\n");
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signalNumber);
        EXPECT_EQ(printed, saved);
    }
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{keyOf(1) + ".xml", keyOf(2) + ".xml"}));
    for (int i : {1, 2})
        EXPECT_EQ(readFile(folder.path() / (keyOf(i) + ".xml")), documentOf(keyOf(i)));
}

INSTANTIATE_TEST_SUITE_P(Signals, ListInterruption,
                         testing::Values(SignalCase{"Term", SIGTERM, true}, SignalCase{"Int", SIGINT, true},
                                         SignalCase{"Hup", SIGHUP, true}, SignalCase{"Kill", SIGKILL, false},
                                         SignalCase{"IntTwice", SIGINT, true, false, true},
                                         SignalCase{"TermOnANetworkShare", SIGTERM, true, true, false},
                                         SignalCase{"IntTwiceOnANetworkShare", SIGINT, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A list named by a path that can keep its reader waiting, whose writer stays silent: asked to end, the run ends
// as cancelled while the writer still holds the pipe, as it does for standard input.
enum class SilentSource { fifo, fifoWithoutWriter, devStdin, inheritedPipe };

struct SilentSourceCase {
    const char* name;
    SilentSource source;
};

void PrintTo(const SilentSourceCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentListSource : public testing::TestWithParam<SilentSourceCase> {};

// Whether the process holds path open.
bool holdsOpen(pid_t pid, const std::string& path) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
    return false;
}

TEST_P(SilentListSource, ACancelEndsItWhileTheWriterIsSilent) {
    TempDir folder, lists;
    const std::string fifo = utf8Of(lists.path() / "notas.fifo");
    const std::string line = "1;2;3\n"; // names no document: reported as soon as it is read
    int writer = -1, inherited = -1;
    std::string listPath = fifo;
    switch (GetParam().source) {
    case SilentSource::fifo:
    case SilentSource::fifoWithoutWriter:
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (GetParam().source == SilentSource::fifo) {
            writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0);
        }
        break;
    case SilentSource::devStdin:
        listPath = "/dev/stdin";
        break;
    case SilentSource::inheritedPipe: { // what a shell's <(...) hands over: /dev/fd/N, a pipe's end
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        inherited = ends[0];
        writer = ends[1];
        listPath = "/dev/fd/" + std::to_string(inherited);
        break;
    }
    }
    if (writer >= 0) {
        ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    Child child({"localhost:1", localhostIdentity().caFile, "--unattended", "--list", listPath, "1",
                 folder.folderText()},
                {}, GetParam().source == SilentSource::devStdin);
    if (inherited >= 0) ::close(inherited);
    if (GetParam().source == SilentSource::devStdin) {
        ASSERT_TRUE(child.write(line));
    }
    if (GetParam().source == SilentSource::fifoWithoutWriter) {
        while (!holdsOpen(child.pid(), fifo) && child.readSome()) {
        }
    } else {
        while (child.out.empty() && child.readSome()) { // the line reported: the list is being read
        }
    }
    ASSERT_EQ(child.err, "");
    kill(child.pid(), SIGTERM);
    // The writer is still there; a run that waits for it would only end once the test gave up on it.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool running = true;
    while (running && std::chrono::steady_clock::now() < bound)
        running = child.readSome(100);
    if (running) {
        kill(child.pid(), SIGKILL);
        ADD_FAILURE() << "the list was still being read 5 s after the cancel";
    }
    const ChildEnd ended = child.end();
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(ended.status, 8) << child.out << child.err;
    EXPECT_TRUE(child.out.ends_with(" cancelados, 0 repetidos\n")) << child.out;
}

INSTANTIATE_TEST_SUITE_P(Sources, SilentListSource,
                         testing::Values(SilentSourceCase{"Fifo", SilentSource::fifo},
                                         SilentSourceCase{"FifoNobodyWritesYet", SilentSource::fifoWithoutWriter},
                                         SilentSourceCase{"DevStdin", SilentSource::devStdin},
                                         SilentSourceCase{"ProcessSubstitution", SilentSource::inheritedPipe}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The check-up against a server that takes connections and never answers (the handshake of its connection check
// waits its bound), asked to end once the name's check is told: it ends at once with the cancelled status, and
// tells no check the end cut short.
class CheckupInterruption : public testing::TestWithParam<int> {};

TEST_P(CheckupInterruption, EndsAtOnceWithTheCancelledStatus) {
    SilentListener silent;
    TempDir folder;
    Child child({silent.host(), localhostIdentity().caFile, "--diagnostico", folder.folderText()}, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child.out.find("dns (download): ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        child.readSome(10);
    ASSERT_NE(child.out.find("dns (download): "), std::string::npos) << child.out << child.err;
    // The handshake under way: its bound is 10 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto signalled = std::chrono::steady_clock::now();
    kill(child.pid(), GetParam());
    const ChildEnd ended = child.end();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_TRUE(ended.exited) << ended.signal;
    EXPECT_EQ(ended.status, 8) << child.out;
    // At the transfer's next progress check, about a second, well within the TLS check's bound.
    EXPECT_LT(took, std::chrono::seconds(4)) << child.out;
    EXPECT_EQ(child.out.find("conexao (download): "), std::string::npos) << "a check the end cut short was told:\n" << child.out;
    EXPECT_TRUE(folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CheckupInterruption, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Int" : "Hup");
                         });

} // namespace
