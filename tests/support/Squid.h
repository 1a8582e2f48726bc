#pragma once

#include "TempDir.h"

#include <string>
#include <sys/types.h>

namespace testing_support {

// Debian's Squid, the proxy companies run, on 127.0.0.1 for one test, in the foreground of a process of its own:
// tunnels to 127.0.0.1 only, with the sign-in it is asked for (the user "joao", password "pa55-squid"; NTLM through
// Squid's fake helper, which takes any credentials), or refusing the tunnel (403). Ready when constructed, or not
// running when Squid is not installed or did not start; stopped when destroyed. Plain http: to 127.0.0.1 it
// fetches too, as for a certificate's issuer. Linux only.
class Squid {
public:
    // negotiate: Kerberos with the keytab KRB5_KTNAME names, for the service HTTP/proxy.empresa.example (Kdc);
    // negotiateAndBasic offers Basic after it.
    enum class SignIn { none, basic, digest, ntlm, negotiate, negotiateAndBasic };

    // TLS inspection, as a company's proxy does it: every tunnel opened by Squid itself with this certificate (a
    // PEM certificate and its key, of the inspection's own root), and the server's checked against serverCaPem.
    struct Inspection {
        std::string certificatePem, keyPem;
        std::string serverCaPem;
    };

    explicit Squid(SignIn signIn, bool refusesTheServer = false, const Inspection* inspection = nullptr);
    ~Squid();
    Squid(const Squid&) = delete;
    Squid& operator=(const Squid&) = delete;

    static bool installed();
    bool running() const { return m_pid > 0; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    // What Squid said of itself, for a failure's message.
    std::string log() const;

private:
    // Starts Squid on a port the system had free a moment before; false when it ended or never listened.
    bool start(const std::string& configurationBeforeThePort);

    TempDir m_folder;
    std::string m_portOptions; // after the http_port line's address
    int m_port = 0;
    pid_t m_pid = -1;
};

} // namespace testing_support
