// Every answer a server can give, drawn from a grammar, case by numbered case: the real unattended face, a process of its
// own, runs a single document or a list against a server that plays the drawn answers at each exchange of the road,
// once traced and once not, and for every case the same must hold: it ends by itself within its bounds, its status
// matches its lines, one line a document and the summary, causa a word of the README's list and the same traced or
// not, nothing partial left, and a trace that says only what happened.
//
// BAIXARXML_ROAD_CASES=N and BAIXARXML_ROAD_FROM=S run N cases from number S by hand; a failure names the number and the
// case, which a row of keptCases then keeps. BAIXARXML_ROAD_KEEP=FOLDER keeps each run's output and trace there.
#include "ChildProcess.h"
#include "LocalhostIdentity.h"
#include "RoadGrammar.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

constexpr long boundSeconds = 2; // each exchange's connection and stall bound in the child
const std::string cnpj = "11222333000181";
const std::string baseKey = "35261211222333000181550010000001241876543211";

std::string keyOf(int index) {
    return baseKey.substr(0, 40) + std::to_string(1000 + index);
}

// The closed list of classes as the README's table names them: the code and the page a host reads agree.
const std::set<std::string>& readmeClasses() {
    static const std::set<std::string> words = [] {
        std::set<std::string> found;
        std::ifstream readme(README_FILE);
        bool inTable = false;
        for (std::string line; std::getline(readme, line);) {
            if (line.starts_with("### `causa`")) inTable = true;
            else if (inTable && line.starts_with("#")) break;
            static const std::regex row("^\\| `([a-z_]+)` \\|");
            std::smatch match;
            if (inTable && std::regex_search(line, match, row)) found.insert(match[1]);
        }
        return found;
    }();
    return words;
}

const std::map<std::string, int> statusOfResult = {
    {"salvo", 0},          {"erro", 1},           {"sem_conexao", 3},     {"nao_localizado", 4},
    {"consulta_falhou", 5}, {"consulta_sem_sucesso", 6}, {"chave_invalida", 7}, {"cancelado", 8},
    {"falha_ao_gravar", 10}, {"nao_tentado", 11}, {"download_falhou", 13}};

struct Line {
    std::string chave, resultado, causa, mensagem;
};

std::string field(const std::string& line, const std::string& name) {
    const std::regex pattern("\"" + name + "\":(null|\"((?:[^\"\\\\]|\\\\.)*)\")");
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) return "?";
    return match[1] == "null" ? "null" : std::string(match[2]);
}

// One finished run of the child.
struct Ran {
    bool hung = false;
    ChildEnd end;
    std::string out, err, trace;
    std::vector<Line> lines;
    std::string summary;
    std::map<std::string, std::string> files; // name -> content, what the folder holds afterwards
};

// The server's port, which differs from one run to the other, as one word.
std::string portless(std::string text, const std::string& port) {
    for (size_t at; (at = text.find(":" + port)) != std::string::npos;)
        text.replace(at, port.size() + 1, ":{porta}");
    return text;
}

Ran runChild(const std::vector<std::string>& arguments, const TempDir& folder, int deadlineSeconds,
             const std::string& port) {
    Ran ran;
    Child child(arguments, {"https_proxy=", "HTTPS_PROXY=", "http_proxy=", "HTTP_PROXY=", "all_proxy=", "ALL_PROXY=",
                            "no_proxy=", "NO_PROXY=", "BAIXARXML_TRACE="});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    while (child.readSome(100))
        if (!ran.hung && std::chrono::steady_clock::now() > deadline) {
            ran.hung = true;
            ::kill(child.pid(), SIGKILL);
        }
    ran.end = child.end();
    ran.out = child.out;
    ran.err = child.err;
    std::istringstream out(ran.out);
    for (std::string line; std::getline(out, line);) {
        if (line.starts_with("{\"resumo\"")) {
            ran.summary = line;
        } else {
            ran.lines.push_back({field(line, "chave"), field(line, "resultado"), field(line, "causa"),
                                 portless(field(line, "mensagem"), port)});
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ran.files[entry.path().filename().string()] = readFile(entry.path());
    return ran;
}

// The trace's lines of one document, in order.
std::vector<std::string> linesOf(const std::string& trace, const std::string& key) {
    std::vector<std::string> lines;
    std::istringstream in(trace);
    const std::string tag = "[" + key + "] ";
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find(tag); at != std::string::npos && at < 20) lines.push_back(line.substr(at + tag.size()));
    return lines;
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

// The trace's rules, for one document: each exchange's closing line says only what its own lines showed.
void checkTrace(const std::string& key, const std::vector<std::string>& lines, std::vector<std::string>& faults) {
    std::vector<std::string> exchange; // the lines since the last exchange ended
    const auto fault = [&](const std::string& what, const std::string& line) { faults.push_back(what + ": " + line); };
    int exchanges = 0;
    for (const std::string& line : lines) {
        if (!line.starts_with("fim da troca: ")) {
            exchange.push_back(line);
            continue;
        }
        ++exchanges;
        const bool answered = anyStartsWith(exchange, "< HTTP/") || anyStartsWith(exchange, "< http/");
        const bool refused = std::any_of(exchange.begin(), exchange.end(), [](const std::string& one) {
            return one.starts_with("* certificado [") && one.ends_with(" (recusado)");
        });
        const bool connected = anyStartsWith(exchange, "* Connected to ");
        const bool reused = anyStartsWith(exchange, "* Re-using existing connection");
        const bool tls = anyStartsWith(exchange, "* SSL connection using ");
        if (line.starts_with("fim da troca: sem resposta") && (answered || refused))
            fault("\"sem resposta\" where something came", line);
        if (line.find(", TLS em ") != std::string::npos && !tls) fault("a TLS time with no handshake done", line);
        if (line.find("TLS não concluído") != std::string::npos && tls)
            fault("\"TLS não concluído\" after a handshake done", line);
        if (line.find(", conexão em ") != std::string::npos && !connected)
            fault("a connection time with no connection made", line);
        if (connected && !reused && line.find(", conexão nova") == std::string::npos)
            fault("a connection made and not told new", line);
        if (connected && line.find(", conexão em ") == std::string::npos)
            fault("a connection made with no time told", line);
        if (tls && line.find(", TLS em ") == std::string::npos) fault("a handshake done with no time told", line);
        if (line.find("nenhuma conexão") != std::string::npos && (connected || reused))
            fault("\"nenhuma conexão\" where one was made", line);
        if (line.find("conexão reaproveitada") != std::string::npos && !reused)
            fault("a connection told reused that was not", line);
        if (line.find("primeiro byte em") != std::string::npos && !answered)
            fault("a first byte where no answer came", line);
        std::smatch match;
        static const std::regex bytes("fim da troca: [^,]*, ([0-9]+) bytes de corpo");
        static const std::regex limit("passa de ([0-9]+) bytes");
        if (std::regex_search(line, match, bytes)) {
            const long long body = std::stoll(match[1]);
            std::smatch over;
            if (std::regex_search(line, over, limit) && body <= std::stoll(over[1]))
                fault("a body within the limit it is said to pass", line);
        }
        static const std::regex waited("\\(([0-9]+) s\\)");
        static const std::regex lastSeconds("the last ([0-9]+) seconds");
        std::smatch wait, last;
        if (std::regex_search(line, wait, waited) && std::regex_search(line, last, lastSeconds) && wait[1] != last[1])
            fault("two different waits", line);
        static const std::regex bracket(" \\[([a-z_]+)\\]$");
        std::smatch word;
        if (line.find("; causa: ") != std::string::npos) {
            if (!std::regex_search(line, word, bracket)) fault("a cause without its class", line);
            else if (!readmeClasses().count(word[1])) fault("a class outside the README's list", line);
        }
        exchange.clear();
    }
    if (exchanges == 0 && !anyStartsWith(lines, "conectividade: o sistema informa que não há conexão"))
        faults.push_back("no exchange traced for " + key);
    if (lines.empty() || !anyStartsWith(lines, "resultado: ")) faults.push_back("no result line for " + key);
}

struct Case {
    std::uint64_t number; // the same number draws the same case
    bool list;
    std::vector<std::string> keys;
    std::map<std::string, Script> scripts;
};

Case caseOf(std::uint64_t number) {
    RoadGrammar grammar(number);
    Case drawn{number, number % 4 == 3, {}, {}};
    const int documents = drawn.list ? 3 + static_cast<int>(number % 4) : 1;
    for (int i = 0; i < documents; ++i) {
        const std::string key = drawn.list ? keyOf(i) : baseKey;
        drawn.keys.push_back(key);
        drawn.scripts[key] = grammar.draw(key, !drawn.list);
    }
    return drawn;
}

std::string describe(const Case& drawn) {
    std::string text = "caso " + std::to_string(drawn.number) + (drawn.list ? " (lista)" : " (um documento)");
    for (const std::string& key : drawn.keys)
        text += "\n" + key + ": " + describe(drawn.scripts.at(key));
    return text;
}

// Runs the case traced and untraced; every fault found, or none.
std::vector<std::string> faultsOf(const Case& drawn) {
    std::vector<std::string> faults;
    const auto fault = [&](const std::string& what) { faults.push_back(what); };
    // Each exchange may wait its bounds a few times (a reused connection retried, a Retry-After of a second), and
    // a list's documents share four connections.
    const int deadline = static_cast<int>(boundSeconds) * 12 * static_cast<int>(drawn.keys.size()) + 30;
    Ran runs[2];
    for (int traced = 0; traced < 2; ++traced) {
        ScriptedServer server(localhostIdentity().certificate, drawn.scripts);
        TempDir folder, work;
        const std::string traceFile = (work.path() / "trace.log").string();
        std::vector<std::string> arguments = {server.host(), localhostIdentity().caFile, "--limits",
                                              std::to_string(boundSeconds), "--unattended", "--json"};
        if (traced) arguments.insert(arguments.end(), {"--trace", traceFile});
        if (drawn.list) {
            std::string list;
            for (const std::string& key : drawn.keys)
                list += key + "\n";
            writeFile(work.path() / "lista.txt", list);
            arguments.insert(arguments.end(), {"--list", (work.path() / "lista.txt").string(), cnpj, folder.folderText()});
        } else {
            arguments.insert(arguments.end(), {cnpj, drawn.keys[0], folder.folderText()});
        }
        Ran& ran = runs[traced];
        const std::string host = server.host();
        ran = runChild(arguments, folder, deadline, host.substr(host.rfind(':') + 1));
        if (traced) ran.trace = readFile(traceFile);
        // By hand: each run's output and trace kept in a folder of one's own, to read a case through.
        if (const char* keep = std::getenv("BAIXARXML_ROAD_KEEP"); keep && *keep) {
            const std::string name = std::string(keep) + "/" + std::to_string(drawn.number) + (traced ? "-trace" : "");
            writeFile(name + ".out", ran.out + ran.err);
            if (traced) writeFile(name + ".log", ran.trace);
        }
        const std::string run = traced ? "com trace: " : "sem trace: ";
        if (ran.hung) fault(run + "did not end within " + std::to_string(deadline) + " s");
        if (!ran.end.exited) fault(run + "ended by signal " + std::to_string(ran.end.signal));
        if (!ran.err.empty()) fault(run + "standard error: " + ran.err.substr(0, 500));
        if (ran.lines.size() != drawn.keys.size()) {
            fault(run + std::to_string(ran.lines.size()) + " lines for " + std::to_string(drawn.keys.size()) +
                  " documents:\n" + ran.out.substr(0, 2000));
            continue;
        }
        // A lone document's first connection cut before any request: its download failed first, and for itself.
        const Script& first = drawn.scripts.at(drawn.keys[0]);
        if (!drawn.list && isCut(first.connections[0]) && ran.lines[0].resultado != "salvo" &&
            ran.lines[0].causa != "conexao_encerrada")
            fault(run + "a connection cut before any answer told " + ran.lines[0].causa);
        int saved = 0;
        for (size_t i = 0; i < drawn.keys.size(); ++i) {
            const Line& line = ran.lines[i];
            const std::string& key = drawn.keys[i];
            if (line.chave != key) fault(run + "line " + std::to_string(i) + " names " + line.chave);
            if (!statusOfResult.count(line.resultado)) fault(run + "no such result: " + line.resultado);
            if (line.resultado == "salvo") {
                ++saved;
                if (line.causa != "null") fault(run + "saved with a cause: " + line.causa);
                const auto file = ran.files.find(key + ".xml");
                const std::string document = documentOf(key);
                if (file == ran.files.end()) fault(run + key + " saved and not there");
                else if (file->second != document && file->second != "\xEF\xBB\xBF" + document + "\r\n")
                    fault(run + key + ".xml is not its document: " + file->second.substr(0, 200));
            } else {
                if (!readmeClasses().count(line.causa)) fault(run + "causa outside the README's list: " + line.causa);
                if (line.causa == "erro_interno") fault(run + "erro_interno for a server's answer");
                if (ran.files.count(key + ".xml")) fault(run + key + ".xml left though " + line.resultado);
                if (line.resultado == "erro" || line.resultado == "falha_ao_gravar")
                    fault(run + "the program's own failure for a server's answer: " + line.resultado);
            }
            if (traced) {
                std::vector<std::string> traceFaults;
                checkTrace(key, linesOf(ran.trace, key), traceFaults);
                for (const std::string& one : traceFaults)
                    fault(run + "trace: " + one);
                const std::string result = "resultado: " + line.resultado + " (status " +
                                           std::to_string(statusOfResult.count(line.resultado)
                                                              ? statusOfResult.at(line.resultado)
                                                              : -1) +
                                           ")" + (line.causa == "null" ? "" : ", causa: " + line.causa);
                if (!anyStartsWith(linesOf(ran.trace, key), result))
                    fault(run + "trace: no \"" + result + "\" for " + key);
            }
        }
        if (ran.files.size() != static_cast<size_t>(saved)) {
            std::string names;
            for (const auto& [name, content] : ran.files)
                names += " " + name;
            fault(run + "the folder holds more than the saved documents:" + names);
        }
        int expected = 0;
        if (drawn.list) {
            if (ran.summary.find("\"salvos\":" + std::to_string(saved) + ",") == std::string::npos)
                fault(run + "summary " + ran.summary + " for " + std::to_string(saved) + " saved");
            expected = saved == static_cast<int>(drawn.keys.size()) ? 0 : 9;
        } else {
            expected = statusOfResult.count(ran.lines[0].resultado) ? statusOfResult.at(ran.lines[0].resultado) : -1;
        }
        if (ran.end.exited && ran.end.status != expected)
            fault(run + "status " + std::to_string(ran.end.status) + " where its lines give " + std::to_string(expected));
        if (traced) {
            const std::string end = "fim: status " + std::to_string(ran.end.status) + "\n";
            size_t count = 0;
            for (size_t at = 0; (at = ran.trace.find(" fim: status ", at)) != std::string::npos; ++at)
                ++count;
            if (count != 1 || ran.trace.find(end) == std::string::npos)
                fault(run + "trace: not one \"" + end.substr(0, end.size() - 1) + "\"");
        }
    }
    if (runs[0].lines.size() == runs[1].lines.size()) {
        for (size_t i = 0; i < runs[0].lines.size(); ++i) {
            const Line &plain = runs[0].lines[i], &traced = runs[1].lines[i];
            if (plain.resultado != traced.resultado || plain.causa != traced.causa || plain.mensagem != traced.mensagem)
                fault("the trace changed " + plain.chave + ": " + plain.resultado + "/" + plain.causa + " \"" +
                      plain.mensagem.substr(0, 200) + "\" against " + traced.resultado + "/" + traced.causa + " \"" +
                      traced.mensagem.substr(0, 200) + "\"");
        }
    }
    if (runs[0].end.status != runs[1].end.status) fault("the trace changed the status");
    return faults;
}

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::stoull(value) : fallback;
}

// Runs the cases a few at a time; each failure with its number, its case and what broke.
void runCases(const std::vector<std::uint64_t>& numbers) {
    std::mutex reported;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    // The cases mostly wait (on their servers' stalls, their bounds), so many go at once, whatever the cores.
    for (int worker = 0; worker < 16; ++worker)
        workers.emplace_back([&] {
            for (size_t index; (index = next++) < numbers.size();) {
                const Case drawn = caseOf(numbers[index]);
                const std::vector<std::string> faults = faultsOf(drawn);
                if (faults.empty()) continue;
                std::string text;
                for (const std::string& fault : faults)
                    text += "\n  - " + fault;
                std::lock_guard lock(reported);
                ADD_FAILURE() << describe(drawn) << "\nwhat broke:" << text;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
}

TEST(RoadGrammar, TheReadmeNamesTheClasses) {
    EXPECT_GT(readmeClasses().size(), 30u);
    EXPECT_TRUE(readmeClasses().count("resposta_invalida"));
}

// Case numbers whose case once broke a rule: kept, each as the case it drew.
const std::vector<std::uint64_t> keptCases = {
    6151,  // a list's download set up badly (libcurl refused the piece size on a handle an earlier transfer left its buffer)
    41024, // a redirect's second connection, no TLS, classed by the first one's close_notify as a refused handshake
    20270282, // a reset at accept told conexao_encerrada or tls_recusado as libcurl's step went (the hello's send
              // refused with a broken pipe)
};

TEST(RoadGrammar, KeptCases) {
    if (keptCases.empty()) GTEST_SKIP() << "none kept yet";
    runCases(keptCases);
}

TEST(RoadGrammar, DrawnCasesHoldEveryRule) {
    const std::uint64_t first = fromEnvironment("BAIXARXML_ROAD_FROM", 20270103);
    const std::uint64_t cases = fromEnvironment("BAIXARXML_ROAD_CASES", 200);
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t i = 0; i < cases; ++i)
        numbers.push_back(first + i);
    runCases(numbers);
}

} // namespace
