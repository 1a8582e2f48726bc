#include "Kdc.h"

#include "Sockets.h"
#include "TlsServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

bool accepts(int port) {
    const Socket probe = connectToLoopback(port);
    if (probe == noSocket) return false;
    closeSocket(probe);
    return true;
}

} // namespace

bool Kdc::installed() {
    return access(kdcProgram, X_OK) == 0 && access("/usr/sbin/kadmin.local", X_OK) == 0 &&
           access("/usr/bin/kinit", X_OK) == 0;
}

std::string Kdc::configFile() const {
    return (m_folder.path() / "krb5.conf").string();
}

std::string Kdc::keytab() const {
    return (m_folder.path() / "http.keytab").string();
}

int Kdc::run(const std::string& command, const std::string& input) const {
    const std::string folder = m_folder.path().string();
    const std::string line = "KRB5_CONFIG='" + configFile() + "' KRB5_KDC_PROFILE='" + folder + "/kdc.conf' " +
                             command + " >>'" + folder + "/tools.log' 2>&1";
    FILE* pipe = popen(line.c_str(), "w");
    if (!pipe) return -1;
    if (!input.empty()) fputs(input.c_str(), pipe);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Kdc::Kdc() {
    if (!installed()) return;
    namespace fs = std::filesystem;
    // Squid's helper runs as Squid's own user: it reads the configuration and the keytab here.
    fs::permissions(m_folder.path(), fs::perms::all);
    for (int attempt = 0; attempt < 3 && !start(); ++attempt) {
    }
}

bool Kdc::start() {
    namespace fs = std::filesystem;
    const fs::path folder = m_folder.path();
    for (const char* made :
         {"principal", "principal.ok", "principal.kadm5", "principal.kadm5.lock", "stash", "http.keytab"})
        fs::remove(folder / made);
    m_port = portForAServer();
    const std::string port = std::to_string(m_port);
    writeFile(folder / "krb5.conf", "[libdefaults]\n default_realm = " + std::string(realm) +
                                        "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                                        " dns_canonicalize_hostname = false\n rdns = false\n"
                                        " udp_preference_limit = 1\n clockskew = 1\n"
                                        "[realms]\n " +
                                        realm + " = {\n  kdc = 127.0.0.1:" + port + "\n }\n");
    writeFile(folder / "kdc.conf", "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + port +
                                       "\n kdc_tcp_listen = 127.0.0.1:" + port + "\n[realms]\n " + realm +
                                       " = {\n  database_name = " + (folder / "principal").string() +
                                       "\n  key_stash_file = " + (folder / "stash").string() +
                                       "\n  acl_file = " + (folder / "kadm5.acl").string() +
                                       "\n }\n[logging]\n kdc = FILE:" + (folder / "kdc.log").string() + "\n");
    writeFile(folder / "kadm5.acl", "");
    const std::string admin = "kadmin.local -r " + std::string(realm) + " -q ";
    if (run("kdb5_util -r " + std::string(realm) + " create -s -P pa55-mestre") != 0 ||
        run(admin + "'addprinc -pw pa55-kerberos joao'") != 0 ||
        run(admin + "'addprinc -randkey HTTP/proxy.empresa.example'") != 0 ||
        run(admin + "'ktadd -k " + keytab() + " HTTP/proxy.empresa.example'") != 0)
        return false;
    for (const fs::path file : {folder / "krb5.conf", fs::path(keytab())})
        fs::permissions(file, fs::perms::owner_all | fs::perms::others_read | fs::perms::group_read);
    // In the foreground, a process of its own, told where its realm is.
    std::vector<std::string> variables;
    for (char** at = environ; *at; ++at)
        variables.emplace_back(*at);
    variables.push_back("KRB5_CONFIG=" + configFile());
    variables.push_back("KRB5_KDC_PROFILE=" + (folder / "kdc.conf").string());
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = kdcProgram, foreground = "-n", realmOption = "-r", realmName = realm;
    char* argv[] = {program.data(), foreground.data(), realmOption.data(), realmName.data(), nullptr};
    const std::string output = (folder / "output.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, kdcProgram, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return false;
    m_pid = pid;
    // Ready once its TCP port takes connections; one that ends first is none.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!accepts(m_port)) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid || std::chrono::steady_clock::now() > until) {
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Kdc::~Kdc() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

bool Kdc::signIn(const std::string& cache, const std::string& lifetime) const {
    return run("KRB5CCNAME='" + cache + "' kinit -l " + lifetime + " joao", "pa55-kerberos\n") == 0;
}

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
    for (const char* name : {"tools.log", "output.log", "kdc.log"}) {
        std::ifstream file(m_folder.path() / name);
        text += std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

} // namespace testing_support
