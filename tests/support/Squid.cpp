/*
 * Runs a real Squid as a child process for one test. The constructor turns the requested sign-in,
 * refusal and inspection into configuration text, writes the password and certificate files beside
 * it, then calls start(), which adds the port line, spawns the program and polls until the port
 * takes connections. m_pid carries the outcome: positive while a child is held, -1 otherwise, and
 * both running() and the destructor go by it. Everything Squid reads or writes for the test lies
 * in m_folder, which outlives the child because members are destroyed after the destructor's body.
 */
#include "Squid.h"

#include "Sockets.h"
#include "TlsServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

constexpr const char* squidProgram = "/usr/sbin/squid";
constexpr const char* helpers = "/usr/lib/squid/";

// The password's hash as Squid's NCSA helper reads it (Apache's MD5), made by OpenSSL's command.
std::string apacheHash(const std::string& password) {
    // Stays empty when the command cannot be run or prints nothing.
    std::string hash;
    if (FILE* made = popen(("openssl passwd -apr1 " + password).c_str(), "r")) {
        char line[256];
        if (fgets(line, sizeof line, made)) hash = line;
        pclose(made);
    }
    // The caller puts the hash in a "joao:hash" line and ends that line itself.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();
    return hash;
}

bool accepts(int port) {
    const Socket probe = connectToLoopback(port);
    if (probe == noSocket) return false;
    closeSocket(probe);
    return true;
}

} // namespace

bool Squid::installed() {
    return access(squidProgram, X_OK) == 0;
}

Squid::Squid(SignIn signIn, bool refusesTheServer, const Inspection* inspection) {
    // m_pid stays -1, so running() is false and the destructor has nothing to stop.
    if (!installed()) return;
    namespace fs = std::filesystem;
    const fs::path folder = m_folder.path();
    // Squid and its helpers run as its own user once started: they read and write here.
    fs::permissions(folder, fs::perms::all);
    std::string signInLines;
    // One helper process per scheme, started along with Squid, is enough for one test.
    const auto children = [](const char* scheme) {
        return "auth_param " + std::string(scheme) + " children 1 startup=1 idle=1\n";
    };
    // Written ahead of the switch so that in negotiateAndBasic the Basic lines are appended after
    // these, which is why that case uses += below.
    if (signIn == SignIn::negotiate || signIn == SignIn::negotiateAndBasic)
        signInLines = "auth_param negotiate program " + std::string(helpers) +
                      "negotiate_kerberos_auth -s HTTP/proxy.empresa.example@EMPRESA.EXAMPLE\n" +
                      children("negotiate") + "auth_param negotiate keep_alive on\n";
    switch (signIn) {
    case SignIn::none:
    case SignIn::negotiate:
        break;
    case SignIn::basic:
    case SignIn::negotiateAndBasic:
        writeFile(folder / "passwd", "joao:" + apacheHash("pa55-squid") + "\n");
        signInLines += "auth_param basic program " + std::string(helpers) + "basic_ncsa_auth " +
                       (folder / "passwd").string() + "\nauth_param basic realm corp\n" + children("basic");
        break;
    case SignIn::digest:
        writeFile(folder / "digest", "joao:pa55-squid\n");
        signInLines = "auth_param digest program " + std::string(helpers) + "digest_file_auth " +
                      (folder / "digest").string() + "\nauth_param digest realm corp\n" + children("digest");
        break;
    case SignIn::ntlm:
        signInLines = "auth_param ntlm program " + std::string(helpers) + "ntlm_fake_auth\n" + children("ntlm");
        break;
    }
    // Squid's own user has to read these files, and at most one of them exists for a given
    // sign-in.
    for (const char* file : {"passwd", "digest"})
        if (fs::exists(folder / file))
            fs::permissions(folder / file, fs::perms::owner_all | fs::perms::others_read | fs::perms::group_read);
    // Left out without a sign-in, as no auth_param scheme is configured then for it to use.
    const std::string access = signIn == SignIn::none ? "" : "acl signedIn proxy_auth REQUIRED\n";
    const std::string allow = refusesTheServer ? "http_access deny loopback\n"
                              : signIn == SignIn::none ? "http_access allow loopback\n"
                                                       : "http_access allow loopback signedIn\n";
    std::string rest = signInLines + access + "acl loopback dst 127.0.0.1\nhttp_access deny !loopback\n" + allow +
                       "http_access deny all\ncache deny all\naccess_log none\npinger_enable off\n"
                       "cache_log " +
                       (folder / "cache.log").string() + "\npid_filename " + (folder / "squid.pid").string() +
                       "\ncoredump_dir " + folder.string() + "\nshutdown_lifetime 0 seconds\n";
    std::string inspectionLines;
    if (inspection) {
        // The certificate and its key share one file because the port is given tls-cert and no
        // separate key option.
        writeFile(folder / "inspection.pem", inspection->certificatePem + inspection->keyPem);
        writeFile(folder / "server-ca.pem", inspection->serverCaPem);
        for (const char* file : {"inspection.pem", "server-ca.pem"})
            fs::permissions(folder / file, fs::perms::owner_all | fs::perms::others_read | fs::perms::group_read);
        // Bumped at the first step, with the port's own certificate: no certificates generated per server.
        m_portOptions = " ssl-bump tls-cert=" + (folder / "inspection.pem").string() +
                        " generate-host-certificates=off";
        inspectionLines = "ssl_bump bump all\ntls_outgoing_options cafile=" + (folder / "server-ca.pem").string() + "\n";
    }
    rest = inspectionLines + rest;
    // Another test may take the free port before Squid does: a few ports are tried.
    for (int attempt = 0; attempt < 3 && !start(rest); ++attempt) {
    }
}

// Can be called again after a failure: it draws another port and writes squid.conf anew, while the
// rest of the configuration stays the same.
bool Squid::start(const std::string& rest) {
    namespace fs = std::filesystem;
    const fs::path folder = m_folder.path();
    m_port = portForAServer();
    writeFile(folder / "squid.conf", "http_port 127.0.0.1:" + std::to_string(m_port) + m_portOptions + "\n" + rest);
    const std::string configuration = (folder / "squid.conf").string();
    const std::string output = (folder / "output.log").string();
    // argv takes pointers to writable characters, so the arguments are local strings that live
    // until the spawn has returned. With -N Squid does not detach, so the spawned pid is the one
    // to wait for and to signal.
    std::string program = squidProgram, foreground = "-N", file = "-f", config = configuration;
    char* argv[] = {program.data(), foreground.data(), file.data(), config.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of standard output, since it copies that descriptor: both streams
    // then reach output.log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, squidProgram, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return false;
    m_pid = pid;
    // Ready once its port takes connections; one that ends first, or takes longer than any start here, is none.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!accepts(m_port)) {
        int status = 0;
        // The first waitpid returns the pid if Squid has ended, and reaps it. The second then
        // finds no such child and returns -1, so nothing is killed. After a timeout the second
        // returns 0, the child still runs, and it is killed and reaped.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid || std::chrono::steady_clock::now() > until) {
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            // Marks that no child is held, for running(), the destructor and the next attempt.
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Asks Squid to end, allows it ten seconds, then kills it. Both ways the child is reaped before
// m_folder is removed, so it cannot be writing there meanwhile.
Squid::~Squid() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Squid::log() const {
    std::string text;
    // A file that does not exist adds nothing, so this also works when Squid was not started.
    for (const char* name : {"output.log", "cache.log"}) {
        std::ifstream file(m_folder.path() / name);
        text += std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

} // namespace testing_support
