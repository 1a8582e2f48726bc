#include "Checkup.h"

#include "Composition.h"
#include "Exchange.h"
#include "Retry.h"
#include "TempFile.h"
#include "Text.h"
#include "TrustStore.h"
#include "XmlCheck.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace retrieval {

namespace {

using Clock = std::chrono::steady_clock;
constexpr long checkSeconds = 10;
constexpr auto wholeBound = std::chrono::seconds(30);
constexpr long long clockSkewSeconds = 5 * 60;
// A key no document can have: the exchange that publishes nothing.
const std::string nobodysKey(44, '0');

std::string milliseconds(long long micro) {
    return std::to_string(micro / 1000) + " ms";
}

// "host" and "port" of "host[:port]" ("[::1]:8443" too).
struct HostAndPort {
    std::string host;
    std::string port = "443";
};

HostAndPort split(const std::string& serverHost) {
    HostAndPort parts;
    const size_t close = serverHost.rfind(']');
    const size_t colon = serverHost.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        parts.host = serverHost.substr(0, colon);
        parts.port = serverHost.substr(colon + 1);
    } else {
        parts.host = serverHost;
    }
    if (parts.host.size() > 1 && parts.host.front() == '[') parts.host = parts.host.substr(1, parts.host.size() - 2);
    return parts;
}

std::string described(const CertificateSeen& certificate) {
    return "[" + std::to_string(certificate.depth) + "] " + describe(certificate) + ", SHA-256 " + certificate.sha256;
}

class Checkup {
public:
    Checkup(const RetrievalSettings& settings, const std::string& folder, const std::function<void(const Check&)>& checked)
        : m_settings(settings), m_folder(trimmed(folder)), m_checked(checked) {}

    std::vector<Check> run(const std::string& traceFile);

private:
    // The bound of the next network check: at most its own, and what is left of the whole.
    long bound() const {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(m_deadline - Clock::now()).count();
        return std::clamp<long>(static_cast<long>(left), 0, checkSeconds);
    }
    void tell(Check check, Clock::time_point began) {
        // A check cut short by the end asked for found nothing of its own: it is not told.
        if (cancelled()) return;
        check.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        m_results.push_back(check);
        if (m_checked) m_checked(check);
    }
    void notChecked(const char* etapa, const std::string& why, Cause causa) {
        tell({etapa, false, "não verificado: " + why, causa}, Clock::now());
    }
    ExchangeRequest request(const std::string& url, long seconds) const {
        TransferLimits limits{seconds, seconds, 1024 * 1024};
        limits.cancelled = m_settings.cancelled;
        return ExchangeRequest(url, m_settings.caBundle, limits, nullptr);
    }
    bool cancelled() const { return m_settings.cancelled && m_settings.cancelled->load(); }

    void connectivity();
    void proxy();
    bool names();
    bool connections();
    void tunnel();
    bool tls();
    void certificate();
    void clockAndExchange();
    void folder();
    void trustStore();

    const RetrievalSettings& m_settings;
    const std::string m_folder;
    const std::function<void(const Check&)>& m_checked;
    const HostAndPort m_server = split(m_settings.serverHost);
    const std::string m_documentUrl = composeRun(m_settings.serverHost, "1", nobodysKey, "").sUrlBase;
    const Clock::time_point m_deadline = Clock::now() + wholeBound;
    std::vector<Check> m_results;
    std::string m_proxy;
    std::vector<std::string> m_addresses;
    ExchangeResult m_handshake; // the first address's that connected
    Cause m_blocked = Cause::none; // what stopped the network checks, when something did
};

void Checkup::connectivity() {
    const auto began = Clock::now();
    const bool connected = m_settings.connected();
    tell({"conectividade", connected,
          connected ? "o sistema informa conexão com a Internet" : "o sistema informa que não há conexão com a Internet",
          connected ? Cause::none : Cause::semConexao},
         began);
}

void Checkup::proxy() {
    const auto began = Clock::now();
    m_proxy = systemProxyFor(m_documentUrl);
    tell({"proxy", true,
          (m_proxy.empty() ? std::string("nenhum: o download vai direto ao servidor") : "o download usa " + m_proxy) +
              "; a consulta vai sempre direto"},
         began);
}

bool Checkup::names() {
    const auto began = Clock::now();
    const Resolved resolved = resolveName(m_server.host, std::max(bound(), 1L));
    m_addresses = resolved.addresses;
    if (m_addresses.empty()) {
        m_blocked = Cause::dns;
        tell({"dns", false, m_server.host + " não resolveu: " + shown(resolved.failure, maxOutsidePieceBytes), Cause::dns},
             began);
        return false;
    }
    std::string list;
    for (const std::string& address : m_addresses)
        list += (list.empty() ? "" : ", ") + address;
    tell({"dns", true, m_server.host + " resolve para " + list}, began);
    return true;
}

bool Checkup::connections() {
    bool any = false;
    Cause lastFailure = Cause::servidorSemResposta;
    for (size_t i = 0; i < m_addresses.size() && i < 4; ++i) {
        const auto began = Clock::now();
        const long seconds = bound();
        if (seconds == 0) {
            notChecked("conexao", "o tempo do diagnóstico acabou", Cause::servidorSemResposta);
            break;
        }
        const std::string& address = m_addresses[i];
        const std::string shownAddress = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        ExchangeRequest one = request("https://" + m_settings.serverHost + "/", seconds);
        one.systemProxy = false;
        one.connectOnly = true;
        one.pinnedAddress = m_server.host + ":" + m_server.port + ":" + shownAddress;
        const ExchangeResult result = exchange(one);
        const Cause causa = causeClassOf(result);
        const bool connected = causa != Cause::conexaoRecusada && causa != Cause::conexaoSemResposta &&
                               causa != Cause::semConexao && causa != Cause::erroInterno;
        if (connected && !any) m_handshake = result;
        if (!connected) lastFailure = causa;
        any = any || connected;
        tell({"conexao", connected,
              shownAddress + ":" + m_server.port +
                  (connected ? " aceitou a conexão" + (result.connectedAt > 0 ? " em " + milliseconds(result.connectedAt)
                                                                              : std::string())
                             : ": " + causeOf(result)),
              connected ? Cause::none : causa},
             began);
    }
    if (!any) m_blocked = lastFailure;
    return any;
}

void Checkup::tunnel() {
    if (m_proxy.empty()) return;
    const auto began = Clock::now();
    ExchangeRequest through = request("https://" + m_settings.serverHost + "/", std::max(bound(), 1L));
    through.connectOnly = true;
    const ExchangeResult result = exchange(through);
    const bool open = result.proxyStatus == 200 || (result.proxyStatus == 0 && result.tlsDoneAt > 0);
    tell({"tunel", open,
          open ? "o proxy abriu o túnel até o servidor"
               : "o proxy não abriu o túnel: " + causeOf(result),
          open ? Cause::none : causeClassOf(result)},
         began);
}

bool Checkup::tls() {
    const auto began = Clock::now();
    const ExchangeResult& result = m_handshake;
    if (result.tlsDoneAt > 0 || result.end == ExchangeEnd::complete) {
        tell({"tls", true, result.tlsVersion + (result.tlsCipher.empty() ? "" : ", " + result.tlsCipher) + " em " +
                               milliseconds(result.tlsDoneAt)},
             began);
        return true;
    }
    if (result.end == ExchangeEnd::certificateRefused || result.end == ExchangeEnd::trustUnreadable) {
        tell({"tls", true, "o servidor fala TLS; seu certificado é julgado a seguir"}, began);
        return true;
    }
    m_blocked = causeClassOf(result);
    tell({"tls", false, causeOf(result), m_blocked}, began);
    return false;
}

void Checkup::certificate() {
    const auto began = Clock::now();
    const ExchangeResult& result = m_handshake;
    std::string chain;
    for (const CertificateSeen& one : result.chain)
        chain += (chain.empty() ? "" : "; ") + described(one);
    if (chain.empty()) chain = "nenhum certificado novo (uma sessão retomada)";
    const bool refused = result.end == ExchangeEnd::certificateRefused || result.end == ExchangeEnd::trustUnreadable;
    if (refused) m_blocked = causeClassOf(result);
    tell({"certificado", !refused,
          shown((refused ? "recusado por este computador (" + shown(result.errorText, maxOutsidePieceBytes) + "): "
                         : std::string("aceito por este computador: ")) +
                    chain,
                maxDetailBytes),
          refused ? m_blocked : Cause::none},
         began);
}

// The exchange first, then its two lines in order: the clock needs the server's Date.
void Checkup::clockAndExchange() {
    const auto began = Clock::now();
    const long seconds = bound();
    ExchangeResult result;
    bool asked = false;
    // The start of a body that came where a sound server has none, to judge it as a document's would be.
    constexpr size_t keptOfABody = 64 * 1024;
    std::string body;
    if (m_blocked == Cause::none && seconds > 0) {
        ExchangeRequest get = request(m_documentUrl, seconds);
        get.followRedirects = true; // as the documents' download does
        get.headersEnded = [](long status) { return status >= 200 && status <= 299; };
        get.bodyPiece = [&](long, std::string_view piece) {
            body.append(piece.substr(0, keptOfABody - std::min(keptOfABody, body.size())));
            return body.size() < keptOfABody;
        };
        result = exchange(get);
        asked = true;
    }
    const auto exchanged = Clock::now();
    const std::time_t now = std::time(nullptr);
    char clock[32] = "?";
    if (const std::tm* utc = std::gmtime(&now)) std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S UTC", utc);
    const std::optional<long long> serverTime = result.date ? httpDateSeconds(*result.date) : std::nullopt;
    const bool certificateTime = m_blocked == Cause::certificadoExpirado || m_blocked == Cause::certificadoAindaNaoValido;
    if (serverTime) {
        const long long skew = static_cast<long long>(now) - *serverTime;
        const bool off = skew > clockSkewSeconds || skew < -clockSkewSeconds;
        tell({"relogio", !off,
              "este computador marca " + std::string(clock) + ", o servidor " + shown(*result.date, 64) +
                  (off ? ": diferença de " + std::to_string((skew < 0 ? -skew : skew) / 60) + " min" : ""),
              off ? Cause::relogio : Cause::none},
             exchanged);
    } else {
        tell({"relogio", !certificateTime,
              "este computador marca " + std::string(clock) +
                  (result.date ? "; a hora do servidor veio ilegível: \"" + shown(*result.date, 64) + "\""
                               : "; a hora do servidor não veio") +
                  (certificateTime ? ": com um certificado fora da validade, a hora deste computador é a causa provável; "
                                     "compare-a com a hora oficial"
                                   : ""),
              certificateTime ? Cause::relogio : Cause::none},
             exchanged);
    }
    if (!asked) {
        notChecked("http", seconds == 0 ? "o tempo do diagnóstico acabou" : "a conexão ou o TLS falhou antes",
                   m_blocked == Cause::none ? Cause::servidorSemResposta : m_blocked);
        return;
    }
    // A sound server answers 404 for a key that cannot exist; any other answer is what a document would meet, with
    // the class a document would get.
    const bool answered = result.status != 0;
    const bool sound = result.status == 404;
    Cause causa = answered ? Cause::none : causeClassOf(result);
    if (answered && !sound) {
        if (result.status >= 200 && result.status <= 299) {
            XmlCheck xml;
            causa = startsAsHtmlPage(body)               ? Cause::paginaHtml
                    : xml.feed(body) && xml.finish()     ? Cause::outroDocumento
                                                         : Cause::xmlInvalido;
        } else {
            causa = causeClassOf(result);
            if (causa == Cause::none) causa = Cause::respostaInvalida;
        }
    }
    tell({"http", sound,
          answered ? "GET do endereço de uma chave que não existe: HTTP " + std::to_string(result.status) + " em " +
                         milliseconds(result.totalTime) +
                         (sound ? " (a consulta de distribuição não é feita: ela publica)"
                                : "; um servidor são responde 404 a uma chave que não existe")
                   : causeOf(result),
          causa},
         began);
}

void Checkup::folder() {
    const auto began = Clock::now();
    // A temporary file like a document's, flushed and then let go: nothing of it stays.
    const std::string probe = composeRun(m_settings.serverHost, "1", "baixar-xml-diagnostico", m_folder).sCaminhoSalvarArq;
    std::string failure;
    Cause causa = Cause::none;
    {
        TempFile file(probe);
        if (!file.isOpen() || !file.write("diagnóstico") || !file.flush()) {
            failure = file.failure();
            causa = file.failureClass();
        }
    }
    unsigned long long free = 0;
    std::string why;
    const bool known = freeSpaceOf(m_folder, free, why);
    if (causa == Cause::none && known && free < 1024 * 1024) {
        causa = Cause::discoCheio;
        failure = "menos de 1 MiB livre";
    }
    const std::string space = known ? std::to_string(free / (1024 * 1024)) + " MiB livres" : "espaço livre desconhecido";
    tell({"pasta", causa == Cause::none,
          "\"" + m_folder + "\": " + (causa == Cause::none ? "gravável, " + space : failure + "; " + space), causa},
         began);
}

void Checkup::trustStore() {
    const auto began = Clock::now();
    const TrustStoreInfo system = systemTrustStore();
    std::string found = system.readable ? std::to_string(system.roots) + " raízes em " + system.where
                                        : system.where + ": " + system.failure;
    bool ok = system.readable;
    if (!m_settings.caBundle.empty()) {
        const TrustStoreInfo extra = extraRoots(m_settings.caBundle);
        found += "; raízes extras do programa: " +
                 (extra.readable ? std::to_string(extra.roots) + " em " + extra.where : extra.where + ": " + extra.failure);
        ok = ok && extra.readable;
    }
    tell({"raizes", ok, found, ok ? Cause::none : Cause::raizesIndisponiveis}, began);
}

std::vector<Check> Checkup::run(const std::string& traceFile) {
    connectivity();
    proxy();
    if (cancelled()) return m_results;
    if (names()) {
        if (connections()) {
            tunnel();
            if (cancelled()) return m_results;
            if (tls()) certificate();
            else notChecked("certificado", "o TLS não se completou", m_blocked);
        } else {
            notChecked("tls", "nenhuma conexão", m_blocked);
            notChecked("certificado", "nenhuma conexão", m_blocked);
        }
    } else {
        notChecked("conexao", "o nome não resolveu", Cause::dns);
        notChecked("tls", "o nome não resolveu", Cause::dns);
        notChecked("certificado", "o nome não resolveu", Cause::dns);
    }
    if (cancelled()) return m_results;
    clockAndExchange();
    if (cancelled()) return m_results;
    folder();
    if (cancelled()) return m_results;
    trustStore();
    if (cancelled()) return m_results;
    const auto began = Clock::now();
    tell({"trace", true, traceFile.empty() ? "nenhum trace ligado" : "o trace vai para " + traceFile}, began);
    return m_results;
}

} // namespace

std::string spokenLine(const Check& check) {
    std::string line = std::string(check.ok ? "\u2714 " : "\u2718 ") + check.etapa + ": " + check.achado + " (" +
                       std::to_string(check.ms) + " ms)";
    if (const std::string word = causeWord(check.causa); !word.empty()) {
        line += ": causa " + word;
        const std::string first = firstTryOf(check.causa);
        if (!first.empty() && !check.achado.starts_with("não verificado")) line += "; tente primeiro: " + first;
    }
    return line;
}

std::vector<Check> runCheckup(const RetrievalSettings& settings, const std::string& folder,
                              const std::string& traceFile, const std::function<void(const Check&)>& checked) {
    return Checkup(settings, folder, checked).run(traceFile);
}

} // namespace retrieval
