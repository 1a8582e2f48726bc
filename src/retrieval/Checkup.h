#pragma once

#include "Cause.h"
#include "Settings.h"

#include <functional>
#include <string>
#include <vector>

namespace retrieval {

// One check of the check-up a support desk runs: what it checked, on which road, how it came out, what it found,
// the class of what failed, and how long it took. Each face renders it its own way (a line, a JSON object, a row
// of the window).
struct Check {
    // Passed; a finding that stops no road (one of two addresses dead): a warning; a road documents need fails;
    // not made, an earlier check having failed.
    enum class Mark { passed, warning, failed, notChecked };

    std::string etapa; // conectividade, proxy, dns, conexao, tunel, tls, certificado, relogio, http, pasta, raizes, trace
    Mark mark = Mark::passed;
    std::string achado;
    Cause causa = Cause::none;
    long long ms = 0;
    // The road it is of: "download" (the document's address, through the system's proxy), "consulta" (the
    // distribution query's, straight and over IPv4), or empty for a check of neither alone.
    std::string caminho;

    bool failed() const { return mark == Mark::failed; }
};

// ✔, ⚠, ✘ or –.
std::string markOf(Check::Mark mark);

// A check as a person reads it out on the phone: its mark, the check and its road, what it found, how long it took,
// and for a failed one its class and what to try first.
std::string spokenLine(const Check& check);

// The check-up of this computer against the document server, road by road as documents take them. First the system's
// connectivity verdict and the proxy its settings give for the document's address (no_proxy, bypass lists and
// configuration scripts as the download applies them). The download's road: straight, the name's addresses, a
// connection to each, the TLS handshake and the server's chain; through a proxy, the tunnel and the TLS through it;
// then one exchange that publishes nothing (the download address of a key that cannot exist, whose answer a sound
// server gives as 404) and the clock against the server's Date (a certificate refused, the Date of one more GET over a
// connection not verified, of which nothing else is taken). The query's road, straight and over IPv4 as the query goes:
// its addresses, its connection and its TLS (the query itself is never asked: it publishes). Then the folder as
// documents use it (a temporary file made, written, flushed, renamed and removed, the folder flushed; its free space),
// the trust store and the trace. Each check within 10 s, the whole within 30 s; each is handed to checked as it ends.
// traceFile: where the trace goes, if it is on.
std::vector<Check> runCheckup(const RetrievalSettings& settings, const std::string& folder,
                              const std::string& traceFile, const std::function<void(const Check&)>& checked);

} // namespace retrieval
