#pragma once

#include "Cause.h"
#include "Settings.h"

#include <functional>
#include <string>
#include <vector>

namespace retrieval {

// One check of the check-up a support desk runs: what it checked, whether it passed, what it found, the class of
// what failed, and how long it took. Each face renders it its own way (a line with ✔ or ✗, a JSON object).
struct Check {
    std::string etapa; // conectividade, proxy, dns, conexao, tunel, tls, certificado, relogio, http, pasta, raizes, trace
    bool ok = true;
    std::string achado;
    Cause causa = Cause::none;
    long long ms = 0;
};

// A check as a person reads it out on the phone: ✔ or ✘, the check, what it found, how long it took, and for a
// failed one its class and what to try first (not for one an earlier failure left undone).
std::string spokenLine(const Check& check);

// The check-up of this computer against the document server, layer by layer in order: the system's connectivity
// verdict, the proxy its settings give, the name's addresses, a connection to each, the TLS handshake, the server's
// chain and this computer's verdict on it, the clock against the server's, one exchange that publishes nothing
// (the download address of a key that cannot exist; the distribution query is never asked), the folder (a
// temporary file made, flushed and removed; its free space), the trust store, the trace. Each check within 10 s,
// the whole within 30 s; each is handed to checked as it ends. traceFile: where the trace goes, if it is on.
std::vector<Check> runCheckup(const RetrievalSettings& settings, const std::string& folder,
                              const std::string& traceFile, const std::function<void(const Check&)>& checked);

} // namespace retrieval
