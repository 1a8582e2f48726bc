#pragma once

#include "TempDir.h"

#include <string>
#include <sys/types.h>
#include <thread>

namespace testing_support {

// Debian's MIT KDC (krb5-kdc) on 127.0.0.1 for one test, a realm of its own made for it: EMPRESA.EXAMPLE, the user
// "joao" (password "pa55-kerberos") and the proxy's service HTTP/proxy.empresa.example, whose keytab Squid's
// negotiate_kerberos_auth reads. Ready when constructed (it has said so in its log), or not running when the KDC is
// not installed or did not start, its log saying why; stopped when destroyed. The environment points at it through
// KRB5_CONFIG (krb5.conf: no DNS, names as given, a second of clock skew). Linux only.
class Kdc {
public:
    Kdc();
    ~Kdc();
    Kdc(const Kdc&) = delete;
    Kdc& operator=(const Kdc&) = delete;

    static bool installed();
    bool running() const { return m_pid > 0; }
    std::string configFile() const;
    std::string keytab() const;
    // Signs joao in, as kinit does, into the cache ("FILE:…") for lifetime (kinit's -l); false when kinit failed.
    bool signIn(const std::string& cache, const std::string& lifetime = "10h") const;
    // Until the cache's ticket has expired, as klist -s tells it, and the KDC refuses it (kvno), past its clock skew;
    // false when it does not within a minute.
    bool waitForExpiry(const std::string& cache) const;
    std::string log() const;

private:
    enum class Start { ready, portTaken, failed };
    Start start();
    // Reads the KDC's log from output into kdc.log until it says it serves; one that ends first, or says nothing of
    // it within 30 s, is stopped.
    Start awaitReadiness(int output);
    // Runs a command of the krb5 tools with the realm's configuration, its input from input; its status.
    int run(const std::string& command, const std::string& input = {}) const;

    TempDir m_folder;
    int m_port = 0;
    pid_t m_pid = -1;
    std::thread m_logReader;
};

} // namespace testing_support
