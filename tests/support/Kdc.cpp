/*
 * Builds a Kerberos realm in a temporary folder with the krb5 tools, runs krb5kdc over it as a
 * child process, and signs a user in against it. The constructor calls start(), which writes the
 * configuration, makes the database and keytab through run(), spawns the KDC, and leaves it to
 * awaitReadiness() to judge its log. Once the KDC serves, a thread copies the rest of that log
 * from the pipe to kdc.log until the KDC ends. m_pid ties it together: above zero only while there
 * is a child to stop and reap, which the destructor does before joining the thread.
 */
#include "Kdc.h"

#include "TlsServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

constexpr const char* kdcProgram = "/usr/sbin/krb5kdc";
constexpr const char* realm = "EMPRESA.EXAMPLE";

// What krb5kdc logs once its sockets listen, and when one of its ports is another's.
constexpr const char* readyLine = "commencing operation";
// Looked for in the KDC's own log, since its text is all that tells this process why a bind
// failed.
constexpr const char* portTakenWords = "Address already in use";

// Opens and closes the file at each call, so the bytes are in it on return and log() can read them
// while the KDC still runs.
void append(const std::filesystem::path& file, const char* bytes, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(bytes, static_cast<std::streamsize>(size));
}

} // namespace

bool Kdc::installed() {
    return access(kdcProgram, X_OK) == 0 && access("/usr/sbin/kadmin.local", X_OK) == 0 &&
           access("/usr/bin/kinit", X_OK) == 0;
}

// Only the path: the file is there once start() has written it.
std::string Kdc::configFile() const {
    return (m_folder.path() / "krb5.conf").string();
}

std::string Kdc::keytab() const {
    return (m_folder.path() / "http.keytab").string();
}

// The shell runs the line, so a command may put variables of its own in front, as signIn() does
// with KRB5CCNAME. The folder stands in single quotes and so must hold none itself. What the tools
// print goes to tools.log.
int Kdc::run(const std::string& command, const std::string& input) const {
    const std::string folder = m_folder.path().string();
    const std::string line = "KRB5_CONFIG='" + configFile() + "' KRB5_KDC_PROFILE='" + folder + "/kdc.conf' " +
                             command + " >>'" + folder + "/tools.log' 2>&1";
    FILE* pipe = popen(line.c_str(), "w");
    if (!pipe) return -1;
    if (!input.empty()) fputs(input.c_str(), pipe);
    // Closing the pipe ends the tool's input, then waits for it. A shell ended by a signal has no
    // exit status and gives -1, as a failed popen does.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// When start() reports failure nothing is thrown: m_pid stays -1 and running() says so. Only a
// taken port leads to another start, three in all; any other failure ends the loop at once.
Kdc::Kdc() {
    if (!installed()) return;
    namespace fs = std::filesystem;
    // Squid's helper runs as Squid's own user: it reads the configuration and the keytab here.
    fs::permissions(m_folder.path(), fs::perms::all);
    // The free port may be taken before the KDC binds it: the KDC's own bind failure says so, and another is tried.
    for (int attempt = 0; attempt < 3 && start() == Start::portTaken; ++attempt) {
    }
}

// One whole attempt, from an empty realm to a serving KDC. Each return but ready leaves no child,
// no open pipe end and m_pid at -1, so it can be called again.
Kdc::Start Kdc::start() {
    namespace fs = std::filesystem;
    const fs::path folder = m_folder.path();
    // An earlier attempt may have left these: kdb5_util refuses to create a database that exists,
    // and ktadd would add to the old keytab. The logs are kept, so they cover all the attempts.
    for (const char* made :
         {"principal", "principal.ok", "principal.kadm5", "principal.kadm5.lock", "stash", "http.keytab"})
        fs::remove(folder / made);
    m_port = portForAServer();
    const std::string port = std::to_string(m_port);
    // udp_preference_limit = 1 makes the tools try TCP first.
    writeFile(folder / "krb5.conf", "[libdefaults]\n default_realm = " + std::string(realm) +
                                        "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                                        " dns_canonicalize_hostname = false\n rdns = false\n"
                                        " udp_preference_limit = 1\n clockskew = 1\n"
                                        "[realms]\n " +
                                        realm + " = {\n  kdc = 127.0.0.1:" + port + "\n }\n");
    // Database, stash and access list all lie in the test's folder, away from any realm of the
    // machine. Logging to STDERR is what brings the KDC's words to the pipe made below.
    writeFile(folder / "kdc.conf",
              "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + port + "\n kdc_tcp_listen = 127.0.0.1:" + port +
                  "\n[realms]\n " + realm + " = {\n  database_name = " + (folder / "principal").string() +
                  "\n  key_stash_file = " + (folder / "stash").string() +
                  "\n  acl_file = " + (folder / "kadm5.acl").string() + "\n }\n[logging]\n kdc = STDERR\n");
    writeFile(folder / "kadm5.acl", "");
    const std::string admin = "kadmin.local -r " + std::string(realm) + " -q ";
    // The order matters: principals need the database, and the keytab needs the service's
    // principal. The first command to fail skips the others. With -s the master key is stashed in
    // a file, so the KDC starts without asking for its password.
    if (run("kdb5_util -r " + std::string(realm) + " create -s -P pa55-mestre") != 0 ||
        run(admin + "'addprinc -pw pa55-kerberos joao'") != 0 ||
        run(admin + "'addprinc -randkey HTTP/proxy.empresa.example'") != 0 ||
        run(admin + "'ktadd -k " + keytab() + " HTTP/proxy.empresa.example'") != 0)
        return Start::failed;
    // ktadd makes the keytab readable by its owner alone; these bits come to 0744, so other users
    // can read both files.
    for (const fs::path file : {folder / "krb5.conf", fs::path(keytab())})
        fs::permissions(file, fs::perms::owner_all | fs::perms::others_read | fs::perms::group_read);
    // In the foreground, a process of its own, told where its realm is.
    std::vector<std::string> variables;
    for (char** at = environ; *at; ++at)
        variables.emplace_back(*at);
    variables.push_back("KRB5_CONFIG=" + configFile());
    variables.push_back("KRB5_KDC_PROFILE=" + (folder / "kdc.conf").string());
    // Holds pointers into the strings of variables, so it is filled only once that vector is
    // complete: a later push_back could move the strings and leave these dangling.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // With -n the KDC does not detach, so the pid that posix_spawn gives is the one to signal and
    // reap. The strings are local copies because argv takes pointers to non-const characters.
    std::string program = kdcProgram, foreground = "-n", realmOption = "-r", realmName = realm;
    char* argv[] = {program.data(), foreground.data(), realmOption.data(), realmName.data(), nullptr};
    // Its log on a pipe of its own: no other child takes either end, so the pipe ends when the KDC does.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Start::failed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry O_CLOEXEC: the KDC keeps its output and error on the
    // pipe, while the two original ends close as it starts.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, kdcProgram, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its copy of the writing end, or reads would never see the end of
    // the pipe after the KDC exits.
    close(ends[1]);
    if (!spawned) {
        close(ends[0]);
        return Start::failed;
    }
    // Set before the wait, since awaitReadiness() kills and reaps by it.
    m_pid = pid;
    const Start started = awaitReadiness(ends[0]);
    if (started != Start::ready) {
        close(ends[0]);
        return started;
    }
    // The rest of its log goes on to the file while it runs; a pipe nobody read would stop it once full.
    m_logReader = std::thread([log = folder / "kdc.log", output = ends[0]] {
        char buffer[4096];
        // A read of 0 means the KDC has closed its end, which is how the thread finishes; an
        // interrupted read is tried again.
        for (ssize_t got; (got = read(output, buffer, sizeof buffer)) != 0;) {
            if (got > 0)
                append(log, buffer, static_cast<std::size_t>(got));
            else if (errno != EINTR)
                break;
        }
        close(output);
    });
    return Start::ready;
}

Kdc::Start Kdc::awaitReadiness(int output) {
    const std::filesystem::path log = m_folder.path() / "kdc.log";
    std::string said;
    // Only a KDC that neither serves nor ends takes the bound.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Searches all that was said so far, not the last piece: "commencing op" and "eration" may
    // come in two reads.
    while (said.find(readyLine) == std::string::npos) {
        // Rounded up, so that a last 0.4 ms waits 1 ms rather than counting as none. Past the
        // bound poll is not called, as a negative timeout would wait without end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd wait{output, POLLIN, 0};
        const int woken = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
        if (woken < 0 && errno == EINTR) continue;
        if (woken == 0) {
            const std::string words = "krb5kdc did not say it serves within 30 s\n";
            append(log, words.data(), words.size());
        }
        char buffer[4096];
        // After a timeout or a failed poll there is nothing to read: -1 leads to the kill below.
        const ssize_t got = woken > 0 ? read(output, buffer, sizeof buffer) : -1;
        if (got > 0) {
            append(log, buffer, static_cast<std::size_t>(got));
            said.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // errno is the read's only when a read was made, hence the test of woken.
        if (got < 0 && woken > 0 && errno == EINTR) continue;
        // Ended, or given up: killing one that has ended does nothing before it is reaped.
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        // Once reaped, the number may become another process's, so the destructor must not find it
        // here.
        m_pid = -1;
        return said.find(portTakenWords) != std::string::npos ? Start::portTaken : Start::failed;
    }
    return Start::ready;
}

Kdc::~Kdc() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    // After the KDC has been reaped, never before: the thread reads until the KDC's end of the
    // pipe closes, so joining first would wait for good.
    if (m_logReader.joinable()) m_logReader.join();
}

// KRB5CCNAME is set for this one command, not for the test process. kinit reads the password as a
// line from its input.
bool Kdc::signIn(const std::string& cache, const std::string& lifetime) const {
    return run("KRB5CCNAME='" + cache + "' kinit -l " + lifetime + " joao", "pa55-kerberos\n") == 0;
}

// The minute is shared by both checks. Any status but 0 ends a check, so a cache that does not
// exist counts as expired at once.
bool Kdc::waitForExpiry(const std::string& cache) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The domain takes a ticket within its clock skew after its end: it has expired once the KDC refuses it too.
    for (const std::string& check : {"klist -s", "kvno HTTP/proxy.empresa.example"}) {
        while (run("KRB5CCNAME='" + cache + "' " + check) == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

std::string Kdc::log() const {
    std::string text;
    // A file not yet made adds nothing. The tools' output comes first, then the KDC's, whatever
    // their order in time.
    for (const char* name : {"tools.log", "kdc.log"}) {
        std::ifstream file(m_folder.path() / name);
        text += std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

} // namespace testing_support
