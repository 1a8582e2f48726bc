#include "Checkup.h"

#include "Composition.h"
#include "Exchange.h"
#include "Retry.h"
#include "ServerDate.h"
#include "TempFile.h"
#include "Text.h"
#include "TrustStore.h"
#include "XmlCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>

namespace retrieval {

namespace {

using Clock = std::chrono::steady_clock;
using Mark = Check::Mark;
constexpr long long checkMilliseconds = 10000;
constexpr auto wholeBound = std::chrono::seconds(30);
// What a check's own steps around its transfer may take (a handle's set-up, the system's calls): its transfer is
// bounded by what is left after them, so that the time the check prints stays within its bound.
constexpr long long marginMilliseconds = 250;
constexpr long long clockSkewSeconds = 5 * 60;
// A server's Date is a time a server could say: from 2000 on (a year 1 or 1970 is a server's own broken clock),
// and at most five years past this computer's clock, or past the start of 2026 when that reads earlier (a computer
// whose clock was reset to 2000 or 1970 is the clock to be told, not the server).
constexpr long long earliestServerDate = 946684800; // 2000-01-01 00:00:00 UTC
constexpr long long earliestThisClock = 1767225600; // 2026-01-01 00:00:00 UTC
constexpr long long serverDateAheadSeconds = 5 * 366 * 24 * 3600;
// A key no document can have: the exchange that publishes nothing.
const std::string nobodysKey(44, '0');
const std::string download = "download", query = "consulta";

// The year a Date writes in three digits or more (not a part of its time of day), when it writes one: libcurl reads
// "0001" as 2001, as it would a two-digit year.
std::optional<long long> writtenYear(std::string_view date) {
    for (size_t at = 0; at < date.size();) {
        if (!CharIsNum(date[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        long long year = 0;
        for (; end < date.size() && CharIsNum(date[end]); ++end)
            year = std::min(year * 10 + (date[end] - '0'), 1000000LL);
        const bool ofTheTime = (at > 0 && date[at - 1] == ':') || (end < date.size() && date[end] == ':');
        if (end - at >= 3 && !ofTheTime) return year;
        at = end;
    }
    return std::nullopt;
}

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

bool isIpv6(const std::string& address) {
    return address.find(':') != std::string::npos;
}

std::string described(const CertificateSeen& certificate) {
    return "[" + std::to_string(certificate.depth) + "] " + describe(certificate) + ", SHA-256 " + certificate.sha256;
}

// A folder as the documents' path glues it: whether a file name put after it lands inside it.
bool endsWithSeparator(const std::string& folder) {
#ifdef _WIN32
    return !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
#else
    return !folder.empty() && folder.back() == '/';
#endif
}

// The folder a file's path names ("." for a bare name).
std::string folderOf(const std::string& path) {
#ifdef _WIN32
    const size_t separator = path.find_last_of("\\/");
#else
    const size_t separator = path.rfind('/');
#endif
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

// Whether an exchange reached the server (any answer to its connection: TLS, a refused certificate, a status).
bool reachedTheServer(const ExchangeResult& result) {
    const Cause causa = causeClassOf(result);
    return causa != Cause::conexaoRecusada && causa != Cause::conexaoSemResposta && causa != Cause::semConexao &&
           causa != Cause::erroInterno && causa != Cause::dns && result.end != ExchangeEnd::unresolved;
}

class Checkup {
public:
    Checkup(const RetrievalSettings& settings, const std::string& folder, const std::function<void(const Check&)>& checked)
        : m_settings(settings), m_folder(trimmed(folder)), m_checked(checked) {}

    std::vector<Check> run(const std::string& traceFile);

private:
    // The bound of the next network check's transfer: at most its own, and what is left of the whole.
    long long bound() const {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        return std::clamp<long long>(left, 0, checkMilliseconds) - marginMilliseconds;
    }
    bool timeLeft() const { return bound() > 0; }
    void tell(Check check, Clock::time_point began) {
        // A check cut short by the end asked for found nothing of its own: it is not told.
        if (cancelled()) return;
        check.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        m_results.push_back(check);
        if (m_checked) m_checked(check);
    }
    void tell(const std::string& caminho, const char* etapa, Mark mark, const std::string& achado, Cause causa,
              Clock::time_point began) {
        tell({etapa, mark, achado, causa, 0, caminho}, began);
    }
    void notChecked(const std::string& caminho, const char* etapa, const std::string& why) {
        tell(caminho, etapa, Mark::notChecked, "não verificado: " + why, Cause::none, Clock::now());
    }
    void notChecked(const std::string& caminho, std::initializer_list<const char*> etapas, const std::string& why) {
        for (const char* etapa : etapas)
            notChecked(caminho, etapa, why);
    }
    // The bounds of an exchange of the check-up: the check's, with the connection bound of the road's own transfers.
    TransferLimits limits(const TransferLimits& road) const {
        const long long milliseconds = std::max<long long>(bound(), 1);
        const long seconds = static_cast<long>((milliseconds + 999) / 1000);
        TransferLimits limits{std::min(road.connectTimeoutSeconds, seconds), seconds, 1024 * 1024};
        limits.totalMilliseconds = static_cast<long>(milliseconds);
        limits.cancelled = m_settings.cancelled;
        return limits;
    }
    ExchangeRequest request(const std::string& url, const TransferLimits& road) const {
        return ExchangeRequest(url, m_settings.caBundle, limits(road), nullptr);
    }
    bool cancelled() const { return m_settings.cancelled && m_settings.cancelled->load(); }

    void connectivity();
    void proxy();
    void downloadRoad();
    void queryRoad();
    bool names(const std::string& caminho);
    bool connections();
    bool tunnel();
    bool tls(const ExchangeResult& result, const std::string& caminho);
    bool certificate(const ExchangeResult& result, const std::string& caminho);
    void exchangeAndClock();
    void judgeClock(const std::optional<std::string>& date, Clock::time_point began, const std::string& beside);
    void clockDespiteTheCertificate();
    void folder();
    void trustStore();
    // Said beside what a road found when the system said there was no connection: the documents are not tried.
    std::string besideTheVerdict() const {
        return m_systemSaysConnected ? std::string()
                                     : "; o servidor respondeu, mas o sistema informa que não há conexão: os documentos "
                                       "não são tentados enquanto ele informar isso";
    }

    const RetrievalSettings& m_settings;
    const std::string m_folder;
    const std::function<void(const Check&)>& m_checked;
    const HostAndPort m_server = split(m_settings.serverHost);
    const std::string m_documentUrl = composeRun(m_settings.serverHost, "1", nobodysKey, "").sUrlBase;
    const Clock::time_point m_deadline = Clock::now() + wholeBound;
    std::vector<Check> m_results;
    bool m_systemSaysConnected = true;
    ProxyFor m_proxy;
    bool m_resolved = false; // the download's road looked the name up (straight), and it resolved
    bool m_lookedUp = false; // it looked it up at all
    std::vector<std::string> m_addresses;
    ExchangeResult m_handshake; // the download road's: the first address's that connected, or the tunnel's
};

void Checkup::connectivity() {
    const auto began = Clock::now();
    m_systemSaysConnected = m_settings.connected();
    tell({}, "conectividade", m_systemSaysConnected ? Mark::passed : Mark::failed,
         m_systemSaysConnected ? "o sistema informa conexão com a Internet"
                               : "o sistema informa que não há conexão com a Internet: os documentos não são tentados",
         m_systemSaysConnected ? Cause::none : Cause::semConexao, began);
}

void Checkup::proxy() {
    const auto began = Clock::now();
    m_proxy = systemProxyFor(m_documentUrl);
    std::string found;
    if (!m_proxy.proxy.empty())
        found = "o download usa " + m_proxy.proxy +
                (m_proxy.credentials       ? "; usuário e senha configurados no endereço (omitidos)"
                 : m_proxy.keptCredentials ? "; usuário e senha guardados no Windows para ele (omitidos)"
                                           : "; usuário e senha não configurados");
    else if (!m_proxy.bypassedBy.empty())
        found = "o download vai direto ao servidor: ele está nas exceções do proxy (" +
                shown(m_proxy.bypassedBy, maxOutsidePieceBytes) + ")";
    else
        found = "nenhum: o download vai direto ao servidor";
    tell(download, "proxy", Mark::passed, found + "; a consulta vai sempre direto", Cause::none, began);
}

bool Checkup::names(const std::string& caminho) {
    const auto began = Clock::now();
    const Resolved resolved = resolveName(m_server.host, std::max<long>(static_cast<long>(bound() / 1000), 1));
    m_lookedUp = true;
    m_addresses = resolved.addresses;
    if (m_addresses.empty()) {
        tell(caminho, "dns", Mark::failed,
             m_server.host + " não resolveu: " + shown(resolved.failure, maxOutsidePieceBytes), Cause::dns, began);
        return false;
    }
    m_resolved = true;
    std::string list;
    for (const std::string& address : m_addresses)
        list += (list.empty() ? "" : ", ") + address;
    tell(caminho, "dns", Mark::passed, m_server.host + " resolve para " + list, Cause::none, began);
    return true;
}

// Each address as the download may take it. One that fails while another connects is a warning: libcurl goes on to
// the next, and the documents arrive. So each is told once all have been tried.
bool Checkup::connections() {
    struct Tried {
        Check check;
        Clock::time_point began, ended;
    };
    std::vector<Tried> tried;
    bool any = false;
    for (size_t i = 0; i < m_addresses.size() && i < 4 && timeLeft() && !cancelled(); ++i) {
        const auto began = Clock::now();
        const std::string& address = m_addresses[i];
        const std::string shownAddress = isIpv6(address) ? "[" + address + "]" : address;
        ExchangeRequest one = request("https://" + m_settings.serverHost + "/", m_settings.download);
        one.systemProxy = false;
        one.connectOnly = true;
        one.pinnedAddress = m_server.host + ":" + m_server.port + ":" + shownAddress;
        const ExchangeResult result = exchange(one);
        const bool connected = reachedTheServer(result);
        if (connected && !any) m_handshake = result;
        any = any || connected;
        tried.push_back({{"conexao", connected ? Mark::passed : Mark::failed,
                          shownAddress + ":" + m_server.port +
                              (connected ? " aceitou a conexão" + (result.connectedAt > 0
                                                                       ? " em " + milliseconds(result.connectedAt)
                                                                       : std::string()) +
                                               besideTheVerdict()
                                         : ": " + causeOf(result)),
                          connected ? Cause::none : causeClassOf(result), 0, download},
                         began, Clock::now()});
    }
    for (Tried& one : tried) {
        if (any && one.check.failed()) {
            one.check.mark = Mark::warning;
            one.check.achado += " (o download usa outro endereço do nome)";
        }
        if (cancelled()) break;
        one.check.ms = std::chrono::duration_cast<std::chrono::milliseconds>(one.ended - one.began).count();
        m_results.push_back(one.check);
        if (m_checked) m_checked(one.check);
    }
    if (tried.empty()) notChecked(download, "conexao", "o tempo do diagnóstico acabou");
    return any;
}

// Through the proxy, as the download goes: the tunnel, and the server's TLS through it. It passes once the server's
// handshake came through (its certificate is judged next); a proxy that answers the tunnel and then sends a page,
// or nothing, fails it.
bool Checkup::tunnel() {
    const auto began = Clock::now();
    ExchangeRequest through = request("https://" + m_settings.serverHost + "/", m_settings.download);
    through.connectOnly = true;
    through.whoSignedIn = true;
    m_handshake = exchange(through);
    const ExchangeResult& result = m_handshake;
    const ProxySignIn& signIn = result.proxySignIn;
    const std::string signedIn =
        signIn.signedInWith.empty()
            ? std::string()
            : "; entrou com " + signIn.signedInWith + (signIn.signedInWith == "Negotiate" ? " (Kerberos)" : "") +
                  (signIn.signedInAs.empty() ? std::string()
                                             : " como " + shown(signIn.signedInAs, maxOutsidePieceBytes));
    const bool tlsCame = result.tlsDoneAt > 0 || result.end == ExchangeEnd::complete ||
                         result.end == ExchangeEnd::certificateRefused || result.end == ExchangeEnd::trustUnreadable;
    const bool open = tlsCame && result.handshakeBegun;
    tell(download, "tunel", open ? Mark::passed : Mark::failed,
         open ? "o proxy abriu o túnel até o servidor, e o TLS do servidor veio por ele" + signedIn + besideTheVerdict()
              : (result.proxyStatus == 200 ? "o proxy abriu o túnel, mas o TLS do servidor não veio por ele: "
                                           : "o proxy não abriu o túnel: ") +
                    causeOf(result),
         open ? Cause::none : causeClassOf(result), began);
    return open;
}

bool Checkup::tls(const ExchangeResult& result, const std::string& caminho) {
    const auto began = Clock::now();
    if (result.tlsDoneAt > 0 || result.end == ExchangeEnd::complete) {
        tell(caminho, "tls", Mark::passed,
             result.tlsVersion + (result.tlsCipher.empty() ? "" : ", " + result.tlsCipher) + " em " +
                 milliseconds(result.tlsDoneAt),
             Cause::none, began);
        return true;
    }
    if (result.end == ExchangeEnd::certificateRefused || result.end == ExchangeEnd::trustUnreadable) {
        tell(caminho, "tls", Mark::passed, "o servidor fala TLS; seu certificado é julgado a seguir", Cause::none, began);
        return true;
    }
    tell(caminho, "tls", Mark::failed, causeOf(result), causeClassOf(result), began);
    return false;
}

// The chain as the server sent it and as this computer judged it: how many came, the issuer missing from an
// incomplete chain, what was fetched to complete it.
bool Checkup::certificate(const ExchangeResult& result, const std::string& caminho) {
    const auto began = Clock::now();
    std::string chain;
    for (const CertificateSeen& one : result.chain)
        chain += (chain.empty() ? "" : "; ") + described(one);
    if (chain.empty()) chain = "nenhum certificado novo (uma sessão retomada)";
    const bool refused = result.end == ExchangeEnd::certificateRefused || result.end == ExchangeEnd::trustUnreadable;
    const Cause causa = refused ? causeClassOf(result) : Cause::none;
    std::string sent;
    if (result.certificatesSent >= 0)
        sent = "o servidor enviou " + std::to_string(result.certificatesSent) +
               (result.certificatesSent == 1 ? " certificado" : " certificados");
    if (causa == Cause::cadeiaIncompleta && !result.chain.empty())
        sent += "; falta o emissor " + shown(result.chain.back().issuer, maxOutsidePieceBytes) +
                ", que o servidor não enviou";
    if (!result.issuerFetch.empty()) sent += "; " + result.issuerFetch;
    if (causa == Cause::certificadoMalEmitido)
        sent += (sent.empty() ? "o certificado [" : "; o certificado [") +
                std::to_string(std::max(result.refusedDepth, 0)) +
                "] termina antes de começar (emitido com datas erradas)";
    tell(caminho, "certificado", refused ? Mark::failed : Mark::passed,
         shown((refused ? "recusado por este computador (" + shown(result.errorText, maxOutsidePieceBytes) + "): "
                        : std::string("aceito por este computador: ")) +
                   (sent.empty() ? "" : sent + ": ") + chain,
               maxDetailBytes),
         causa, began);
    return !refused;
}

// The exchange that publishes nothing, through the download's road, then its two lines in order: the clock takes
// the server's Date.
void Checkup::exchangeAndClock() {
    const auto began = Clock::now();
    // The start of a body that came where a sound server has none, to judge it as a document's would be.
    constexpr size_t keptOfABody = 64 * 1024;
    std::string body;
    ExchangeRequest get = request(m_documentUrl, m_settings.download);
    get.followRedirects = true; // as the documents' download does
    get.headersEnded = [](long status) { return status >= 200 && status <= 299; };
    get.bodyPiece = [&](long, std::string_view piece) {
        body.append(piece.substr(0, keptOfABody - std::min(keptOfABody, body.size())));
        return body.size() < keptOfABody;
    };
    const ExchangeResult result = exchange(get);
    const auto exchanged = Clock::now();
    // A sound server answers 404 for a key that cannot exist; any other answer is what a document would meet, with
    // the class a document would get.
    const bool answered = result.status != 0;
    const bool sound = result.status == 404;
    Cause causa = answered ? Cause::none : causeClassOf(result);
    if (answered && !sound) {
        if (result.status >= 200 && result.status <= 299) {
            XmlCheck xml;
            causa = startsAsHtmlPage(body)           ? Cause::paginaHtml
                    : xml.feed(body) && xml.finish() ? Cause::outroDocumento
                                                     : Cause::xmlInvalido;
        } else {
            causa = causeClassOf(result);
            if (causa == Cause::none) causa = Cause::respostaInvalida;
        }
    }
    tell(download, "http", sound ? Mark::passed : Mark::failed,
         answered ? "GET do endereço de uma chave que não existe: HTTP " + std::to_string(result.status) + " em " +
                        milliseconds(result.totalTime) +
                        (sound ? " (a consulta de distribuição não é feita: ela publica)"
                               : "; um servidor são responde 404 a uma chave que não existe")
                  : causeOf(result),
         causa, began);
    judgeClock(result.date, exchanged, "");
}

// The clock only from evidence: the server's own Date. beside: said after what was found.
void Checkup::judgeClock(const std::optional<std::string>& date, Clock::time_point began, const std::string& beside) {
    const std::time_t now = std::time(nullptr);
    char clock[32] = "?";
    if (const std::tm* utc = std::gmtime(&now)) std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S UTC", utc);
    const std::optional<long long> serverTime = date ? httpDateSeconds(*date) : std::nullopt;
    const char* implausible = nullptr;
    if (serverTime && (*serverTime < earliestServerDate || writtenYear(*date).value_or(2000) < 2000))
        implausible = "anterior a 2000";
    if (serverTime && *serverTime > std::max<long long>(now, earliestThisClock) + serverDateAheadSeconds)
        implausible = "mais de 5 anos no futuro";
    if (!serverTime || implausible) {
        tell(download, "relogio", Mark::notChecked,
             "não verificado: este computador marca " + std::string(clock) +
                 (implausible
                      ? "; a data do servidor, \"" + shown(*date, 64) + "\", não é plausível (" + implausible + ")"
                  : date ? "; a hora do servidor veio ilegível: \"" + shown(*date, 64) + "\""
                         : "; a hora do servidor não veio") +
                 beside,
             Cause::none, began);
        return;
    }
    const long long skew = static_cast<long long>(now) - *serverTime;
    const long long size = skew < 0 ? -skew : skew;
    const bool off = size > clockSkewSeconds;
    std::string difference = size < 60 ? std::to_string(size) + " s" : std::to_string(size / 60) + " min";
    if (size >= 2 * 3600) difference = std::to_string(size / 3600) + " h";
    const std::string direction = skew > 0 ? " adiantado" : skew < 0 ? " atrasado" : "";
    tell(download, "relogio", off ? Mark::failed : Mark::passed,
         "este computador marca " + std::string(clock) + ", o servidor " + shown(*date, 64) + ": diferença de " +
             difference + direction + beside,
         off ? Cause::relogio : Cause::none, began);
}

// A refused certificate leaves the clock to be judged still: a certificate issued for tomorrow and this computer's
// clock a day behind look alike until the server's Date tells them apart. One more GET of the address that publishes
// nothing, over a connection not verified, of which nothing but that Date is taken.
void Checkup::clockDespiteTheCertificate() {
    const auto began = Clock::now();
    judgeClock(unverifiedServerDate(m_documentUrl, limits(m_settings.download)), began,
               " (resposta não verificada: o certificado foi recusado)");
}

void Checkup::downloadRoad() {
    const char* const rest[] = {"conexao", "tls", "certificado", "http", "relogio"};
    const auto notMade = [&](size_t from, const std::string& why) {
        for (size_t i = from; i < std::size(rest); ++i)
            notChecked(download, rest[i], why);
    };
    if (m_proxy.proxy.empty()) {
        if (!names(download)) return notMade(0, "o nome não resolveu");
        if (cancelled()) return;
        if (!connections()) return notMade(1, "nenhuma conexão");
    } else {
        // The proxy resolves the name and connects: the tunnel stands for both.
        if (!tunnel()) return notMade(1, "o túnel não se abriu");
    }
    if (cancelled()) return;
    if (!tls(m_handshake, download)) return notMade(2, "o TLS não se completou");
    if (!certificate(m_handshake, download)) {
        if (m_handshake.end != ExchangeEnd::certificateRefused) return notMade(3, "o certificado foi recusado");
        notChecked(download, "http", "o certificado foi recusado");
        if (cancelled()) return;
        if (!timeLeft()) return notChecked(download, "relogio", "o tempo do diagnóstico acabou");
        return clockDespiteTheCertificate();
    }
    if (cancelled()) return;
    if (!timeLeft()) return notMade(3, "o tempo do diagnóstico acabou");
    exchangeAndClock();
}

// Straight and over IPv4, as the query goes; its connection and TLS, no request (the query publishes).
void Checkup::queryRoad() {
    const auto began = Clock::now();
    if (m_lookedUp && !m_resolved)
        return notChecked(query, {"dns", "conexao", "tls", "certificado"}, "o nome não resolveu (no download)");
    std::vector<std::string> addresses = m_addresses;
    std::string failure;
    if (!m_lookedUp) {
        const Resolved resolved = resolveName(m_server.host, std::max<long>(static_cast<long>(bound() / 1000), 1));
        addresses = resolved.addresses;
        failure = resolved.failure;
    }
    std::string ipv4;
    for (const std::string& address : addresses)
        if (!isIpv6(address)) ipv4 += (ipv4.empty() ? "" : ", ") + address;
    if (ipv4.empty()) {
        tell(query, "dns", Mark::failed,
             addresses.empty() ? m_server.host + " não resolveu: " + shown(failure, maxOutsidePieceBytes)
                               : m_server.host + " não tem endereço IPv4, e a consulta só usa IPv4",
             Cause::dns, began);
        return notChecked(query, {"conexao", "tls", "certificado"}, "nenhum endereço IPv4");
    }
    tell(query, "dns", Mark::passed, m_server.host + " resolve, em IPv4, para " + ipv4, Cause::none, began);
    if (cancelled()) return;
    if (!timeLeft()) return notChecked(query, {"conexao", "tls", "certificado"}, "o tempo do diagnóstico acabou");
    const auto connecting = Clock::now();
    ExchangeRequest straight = request("https://" + m_settings.serverHost + "/", m_settings.query);
    straight.systemProxy = false;
    straight.connectOnly = true;
    straight.ipv4Only = true;
    const ExchangeResult result = exchange(straight);
    const bool connected = reachedTheServer(result);
    tell(query, "conexao", connected ? Mark::passed : Mark::failed,
         connected ? result.address + " aceitou a conexão" +
                         (result.connectedAt > 0 ? " em " + milliseconds(result.connectedAt) : std::string())
                   : causeOf(result),
         connected ? Cause::none : causeClassOf(result), connecting);
    if (!connected) return notChecked(query, {"tls", "certificado"}, "nenhuma conexão");
    if (!tls(result, query)) return notChecked(query, "certificado", "o TLS não se completou");
    certificate(result, query);
}

// As documents use the folder: the file a document's path names (the folder's text, then the key), said when it is
// not inside the folder given; a temporary file beside it made, written, flushed and committed under its name as a
// document's commit does, then another committed over it as a document replaces an older file (renamed over it), the
// folder flushed each time, then removed; the free space where it landed.
void Checkup::folder() {
    const auto began = Clock::now();
    const std::string documentPath = composeRun(m_settings.serverHost, "1", "<chave>", m_folder).sCaminhoSalvarArq;
    const bool inside = m_folder.empty() || endsWithSeparator(m_folder);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device{}()));
    const std::string probe =
        composeRun(m_settings.serverHost, "1", "baixar-xml-diagnostico-" + std::string(suffix), m_folder).sCaminhoSalvarArq;
    std::string failure;
    Cause causa = Cause::none;
    for (int round = 0; round < 2 && failure.empty(); ++round) {
        TempFile file(probe);
        if (!file.isOpen() || !file.write("diagnóstico") || !file.flush() || !file.commit()) {
            failure = file.failure();
            causa = file.failureClass();
        }
    }
    if (failure.empty()) {
        if (std::string why; !removeFile(probe, &why)) {
            failure = "o arquivo de teste \"" + probe + "\" ficou: " + why;
            causa = Cause::erroDeDisco;
        }
    } else {
        removeFile(probe); // a commit that failed after its rename (the folder's flush) left it under its name
    }
    const std::string landing = folderOf(documentPath);
    unsigned long long free = 0;
    std::string why;
    const bool known = freeSpaceOf(landing, free, why);
    if (causa == Cause::none && known && free < 1024 * 1024) {
        causa = Cause::discoCheio;
        failure = "menos de 1 MiB livre";
    }
    const std::string space = known ? std::to_string(free / (1024 * 1024)) + " MiB livres" : "espaço livre desconhecido";
    const std::string where = "\"" + m_folder + "\": cada documento vai para \"" + shown(documentPath, 1024) + "\"" +
                              (inside ? std::string()
                                      : ", fora dessa pasta (sem o separador no fim, o nome da pasta vira o começo do "
                                        "nome do arquivo)");
    const Mark mark = causa != Cause::none ? Mark::failed : inside ? Mark::passed : Mark::warning;
    tell({}, "pasta", mark,
         where + "; " + (causa == Cause::none ? "criar, gravar, descarregar e renomear funcionam, " + space
                                              : failure + "; " + space),
         causa, began);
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
    tell({}, "raizes", ok ? Mark::passed : Mark::failed, found, ok ? Cause::none : Cause::raizesIndisponiveis, began);
}

std::vector<Check> Checkup::run(const std::string& traceFile) {
    for (auto step : {&Checkup::connectivity, &Checkup::proxy, &Checkup::downloadRoad, &Checkup::queryRoad,
                      &Checkup::folder, &Checkup::trustStore}) {
        if (cancelled()) return m_results;
        (this->*step)();
    }
    if (cancelled()) return m_results;
    tell({}, "trace", Mark::passed, traceFile.empty() ? "nenhum trace ligado" : "o trace vai para " + traceFile,
         Cause::none, Clock::now());
    return m_results;
}

} // namespace

std::string markOf(Check::Mark mark) {
    switch (mark) {
    case Mark::passed: return "\u2714";
    case Mark::warning: return "\u26a0";
    case Mark::failed: return "\u2718";
    case Mark::notChecked: return "\u2013";
    }
    return "?";
}

std::string spokenLine(const Check& check) {
    std::string line = markOf(check.mark) + " " + check.etapa + (check.caminho.empty() ? "" : " (" + check.caminho + ")") +
                       ": " + check.achado + " (" + std::to_string(check.ms) + " ms)";
    if (const std::string word = causeWord(check.causa); !word.empty()) {
        line += ": causa " + word;
        const std::string first = firstTryOf(check.causa);
        if (!first.empty() && check.failed()) line += "; tente primeiro: " + first;
    }
    return line;
}

std::vector<Check> runCheckup(const RetrievalSettings& settings, const std::string& folder,
                              const std::string& traceFile, const std::function<void(const Check&)>& checked) {
    return Checkup(settings, folder, checked).run(traceFile);
}

} // namespace retrieval
