// An X server that goes away while the windows wait for a transfer: Qt ends the process with exit(1), which would
// give the document up and leave its temporary file. The start ends as one without a display does instead: the
// document fetched without windows, the unattended status, no temporary file left.
#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace testing_support;

namespace {

const std::string key = "35261211222333000181550010000001241876543211";
const std::string document =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& added) {
    std::vector<std::string> variables = added;
    for (char** entry = environ; *entry; ++entry) variables.push_back(*entry);
    std::vector<char*> argv, envp;
    auto all = arguments;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, all[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// The shim is no sanitized library: a sanitized child takes it before its runtime.
std::string asanOptions() {
    const char* given = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + (given ? std::string(given) + ":" : std::string()) + "verify_asan_link_order=0";
}

int exitStatusOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(DisplayLost, MidTransferTheDocumentIsFetchedWithoutWindows) {
    const char* xvfb = "/usr/bin/Xvfb";
    if (!std::filesystem::exists(xvfb)) GTEST_SKIP() << "no Xvfb here";
    // The first download is held unanswered, as a slow server would; the next is answered at once.
    std::atomic<int> downloads{0};
    TlsServer server(localhostIdentity().certificate, [&](const std::string&) {
        if (downloads.fetch_add(1) == 0) {
            Reply held;
            held.stallAfter = true;
            return held;
        }
        return Reply::http(200, document);
    });
    TempDir folder, sockets;
    // A display of its own: a number no X server holds.
    int number = 200;
    while (number < 300 && std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
    const std::string display = ":" + std::to_string(number);
    const pid_t x = spawn({xvfb, display, "-nolisten", "tcp", "-screen", "0", "800x600x24"}, {});
    ASSERT_GT(x, 0);
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(20)));
    const pid_t program = spawn({WINDOWED_CHILD, "1", key, folder.folderText()},
                                {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "TEST_SERVER_HOST=" + server.host(),
                                 "TEST_CA_FILE=" + localhostIdentity().caFile, "LD_PRELOAD=" FAULT_SHIM,
                                 "FAULT_DIR=" + folder.folderText().substr(0, folder.folderText().size() - 1),
                                 "FAULT_NO_TMPFILE=1", asanOptions()});
    ASSERT_GT(program, 0);
    // Under way: its named temporary file is there while the server holds the answer.
    const bool underWay = waitFor([&] { return downloads.load() == 1 && !folder.entries().empty(); },
                                  std::chrono::seconds(30));
    ::kill(x, SIGKILL);
    exitStatusOf(x);
    ASSERT_TRUE(underWay) << "the windowed start never began its download";
    EXPECT_EQ(exitStatusOf(program), 0);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"});
    EXPECT_EQ(readFile(folder.path() / (key + ".xml")), document);
    std::filesystem::remove(socket);
}

} // namespace
