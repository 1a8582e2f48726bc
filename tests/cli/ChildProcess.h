#pragma once

// The unattended face in a process of its own (unattended_child), with the fault shim preloaded where a test asks
// for it. POSIX only. A child is started afresh, never forked from a test process whose other threads might hold
// a lock at the moment of the fork.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

// The test's own environment with these NAME=VALUE entries added, each in place of the variable of its name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& added) {
    std::vector<std::string> variables = added;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool overridden = false;
        for (const std::string& given : added)
            overridden = overridden || given.starts_with(name + "=");
        if (!overridden) variables.push_back(variable);
    }
    return variables;
}

struct ChildEnd {
    bool exited = false;
    int status = -1; // when exited
    int signal = 0;  // when ended by a signal
};

class Child {
public:
    // arguments after the program; environment entries NAME=VALUE added to the test's own. Standard input is a
    // pipe the test writes (closed at once unless keepInputOpen), standard output and error pipes it reads;
    // stdoutFile and stderrFile, when given, are opened as standard output and error instead ("closed": none).
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          bool keepInputOpen = false, const std::string& stdoutFile = "", const std::string& stderrFile = "") {
        std::vector<std::string> all = {UNATTENDED_CHILD};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environmentWith(environment);
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        int input[2], output[2], error[2];
        if (pipe(input) != 0 || pipe(output) != 0 || pipe(error) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        const auto standard = [&](int fd, int pipeEnd, const std::string& file) {
            if (file.empty())
                posix_spawn_file_actions_adddup2(&actions, pipeEnd, fd);
            else if (file == "closed")
                posix_spawn_file_actions_addclose(&actions, fd);
            else
                posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY, 0);
        };
        standard(STDOUT_FILENO, output[1], stdoutFile);
        standard(STDERR_FILENO, error[1], stderrFile);
        for (int fd : {input[0], input[1], output[0], output[1], error[0], error[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        ::close(error[1]);
        m_input = input[1];
        ::fcntl(m_input, F_SETFL, O_NONBLOCK);
        m_output = output[0];
        m_error = error[0];
        if (!keepInputOpen) closeInput();
    }

    ~Child() {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            end();
        }
        closeInput();
        for (int fd : {m_output, m_error})
            if (fd >= 0) ::close(fd);
    }

    pid_t pid() const { return m_pid; }
    int outputFd() const { return m_output; }

    // Writes all of bytes to its standard input while reading what it writes meanwhile, so that neither side
    // waits on the other.
    bool write(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            pollfd ready[3] = {{m_input, POLLOUT, 0}, {m_output, POLLIN, 0}, {m_error, POLLIN, 0}};
            if (::poll(ready, 3, 100) <= 0) continue;
            if (ready[0].revents & POLLOUT) {
                const ssize_t n = ::write(m_input, bytes.data() + done, bytes.size() - done); // non-blocking
                if (n < 0 && errno != EAGAIN) return false;
                if (n > 0) done += static_cast<size_t>(n);
            } else if (ready[0].revents & (POLLERR | POLLHUP)) {
                return false;
            }
            if ((ready[1].revents | ready[2].revents) != 0) readSome(0);
        }
        return true;
    }
    void closeInput() {
        if (m_input >= 0) ::close(m_input);
        m_input = -1;
    }

    // Reads what is there within a short wait into out and err; false once both have ended.
    bool readSome(int milliseconds = 10) {
        notePeak();
        pollfd fds[2] = {{m_output, POLLIN, 0}, {m_error, POLLIN, 0}};
        if (m_output < 0 && m_error < 0) return false;
        if (::poll(fds, 2, milliseconds) <= 0) return true;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? m_output : m_error;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fd);
                fd = -1;
            } else {
                std::string& to = i == 0 ? out : err;
                if (i == 0)
                    for (const char* at = buffer;
                         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(buffer + n - at))));
                         ++at)
                        ++lines;
                to.append(buffer, static_cast<size_t>(n));
                // The middle of a long output is dropped: its first and last lines are what a test reads.
                if (to.size() > 8 * keptBytes) to.erase(keptBytes, to.size() - 2 * keptBytes);
            }
        }
        return m_output >= 0 || m_error >= 0;
    }

    // Reads everything to its end, then waits for the process.
    ChildEnd end() {
        while (readSome(100)) {
        }
        int status = 0;
        ChildEnd ended;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid) {
            ended.exited = WIFEXITED(status);
            ended.status = ended.exited ? WEXITSTATUS(status) : -1;
            ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        m_ended = true;
        return ended;
    }

    // The most memory the process has held so far, as its own (a spawned child's resource usage also counts
    // what its parent held when it started).
    long peakKiB() const { return m_peakKiB; }

    std::string out, err;
    size_t lines = 0; // on standard output
    static constexpr size_t keptBytes = 1 << 20;

private:
    pid_t m_pid = -1;
    int m_input = -1, m_output = -1, m_error = -1;
    bool m_ended = false;
    long m_peakKiB = 0;
    std::chrono::steady_clock::time_point m_peakNoted;

    void notePeak() {
        const auto now = std::chrono::steady_clock::now();
        if (m_ended || now - m_peakNoted < std::chrono::milliseconds(20)) return;
        m_peakNoted = now;
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) m_peakKiB = std::max(m_peakKiB, std::atol(line.c_str() + 6));
    }
};

// What the fault shim is asked for, as environment entries; the sanitizers' runtime is told to accept the shim
// before it.
inline std::vector<std::string> withShim(std::vector<std::string> faults) {
    faults.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
    const char* asan = std::getenv("ASAN_OPTIONS");
    faults.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    return faults;
}

} // namespace testing_support
