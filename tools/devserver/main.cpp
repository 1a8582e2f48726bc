// A development document server: behaves like the maker's server for demos and manual tests, on loopback only.
//
//   baixar-xml-devserver --data DIR --ca-out FILE [--port N]
//
// DIR holds published/<cnpj>/<key>.xml (served at once) and pending/<cnpj>/<key>.xml (published by the
// distribution query). The server works on a copy of DIR, makes a new CA and a certificate for "localhost" and
// 127.0.0.1 at every start, writes the CA to FILE, prints "listening on localhost:PORT" and runs until it is
// interrupted or terminated. Like a real server, it keeps each connection open for the client's next request.
#include "TempDir.h"
#include "TestPki.h"
#include "TlsServer.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <map>
#include <set>
#include <mutex>
#include <string>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

bool isAlphanumeric(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c)) return false;
    return true;
}

std::string percentDecoded(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            result += text[i] == '+' ? ' ' : text[i];
        }
    }
    return result;
}

std::map<std::string, std::string> queryValues(const std::string& query) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        std::string pair = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = pair.find('=');
        if (equals != std::string::npos)
            values[percentDecoded(pair.substr(0, equals))] = percentDecoded(pair.substr(equals + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return values;
}

class DocumentServer {
public:
    explicit DocumentServer(fs::path data) : m_data(std::move(data)) {}

    Reply answer(const std::string& request) {
        std::lock_guard lock(m_mutex);
        std::cout << request.substr(0, request.find("\r\n")) << std::endl;
        const std::string target = requestTarget(request);
        const std::string documents = "/_lib/file/doc/xml/";
        const std::string query = "/ConsultaDistDFe.php?";
        if (target.starts_with(documents)) return document(target.substr(documents.size()));
        if (target.starts_with(query)) return distribution(queryValues(target.substr(query.size())));
        return Reply::keptAlive(404, "");
    }

private:
    Reply document(const std::string& rest) {
        const size_t slash = rest.find('/');
        if (slash == std::string::npos || !rest.ends_with(".xml")) return Reply::keptAlive(404, "");
        const std::string cnpj = rest.substr(0, slash);
        const std::string key = rest.substr(slash + 1, rest.size() - slash - 1 - 4);
        // Names from the request reach the file system only when they cannot name another folder.
        if (!isAlphanumeric(cnpj) || !isAlphanumeric(key)) return Reply::keptAlive(404, "");
        const fs::path file = m_data / "published" / cnpj / (key + ".xml");
        if (!fs::is_regular_file(file))
            return Reply::keptAlive(404, "<html><body>Documento n\xC3\xA3o encontrado</body></html>");
        // A published document never changes: its reply is made once, so that timing a large one measures the
        // client, not this server.
        auto [cached, isNew] = m_published.try_emplace(file);
        if (isNew) cached->second = Reply::keptAlive(200, readFile(file), "Content-Type: application/xml\r\n");
        return cached->second;
    }

    Reply distribution(const std::map<std::string, std::string>& values) {
        const auto cnpj = values.find("cnpj");
        const auto key = values.find("chave");
        if (cnpj == values.end() || key == values.end() || !isAlphanumeric(cnpj->second) ||
            !isAlphanumeric(key->second))
            return Reply::keptAlive(404, "{\"erro\":\"par\xC3\xA2metros inv\xC3\xA1lidos\"}", json);
        const fs::path name = fs::path(cnpj->second) / (key->second + ".xml");
        const fs::path pending = m_data / "pending" / name;
        const fs::path published = m_data / "published" / name;
        if (fs::is_regular_file(pending)) {
            fs::create_directories(published.parent_path());
            fs::rename(pending, published);
        }
        if (fs::is_regular_file(published)) return Reply::keptAlive(200, "{\"status\":\"success\"}", json);
        if (refused(cnpj->second)) return Reply::keptAlive(404, std::string(256 * 1024, 'r'), json);
        return Reply::keptAlive(404, "{\"erro\":\"documento n\xC3\xA3o encontrado\"}", json);
    }

    // The CNPJs of the data's "refused" file (one a line), whose queries are refused with a 256 KiB body: what a list
    // of failures costs.
    bool refused(const std::string& cnpj) {
        if (!m_refusedRead) {
            m_refusedRead = true;
            std::ifstream file(m_data / "refused");
            for (std::string line; std::getline(file, line);)
                if (!line.empty()) m_refused.insert(line);
        }
        return m_refused.count(cnpj) > 0;
    }

    static constexpr const char* json = "Content-Type: application/json\r\n";
    fs::path m_data;
    bool m_refusedRead = false;
    std::set<std::string> m_refused;
    std::map<fs::path, Reply> m_published;
    std::mutex m_mutex;
};

int usage() {
    std::cerr << "usage: baixar-xml-devserver --data DIR --ca-out FILE [--port N]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    fs::path data;
    fs::path caOut;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--data")
            data = argv[i + 1];
        else if (option == "--ca-out")
            caOut = argv[i + 1];
        else if (option == "--port")
            port = std::stoi(argv[i + 1]);
        else
            return usage();
    }
    if (data.empty() || caOut.empty() || argc % 2 == 0) return usage();

    // Large replies are copied for each request: from memory kept for reuse rather than from pages mapped
    // afresh every time.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);

    // Block the stop signals before the server's thread starts, so only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        TempDir work;
        fs::copy(data, work.path(), fs::copy_options::recursive);
        TestPki pki;
        std::ofstream(caOut) << pki.caPem();
        DocumentServer documents(work.path());
        TlsServer server(
            pki.issue({"localhost"}, {"127.0.0.1"}),
            [&documents](const std::string& request) { return documents.answer(request); }, port);
        std::cout << "listening on " << server.host() << std::endl;
        int signal = 0;
        sigwait(&stop, &signal);
        std::cout << "stopped" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "baixar-xml-devserver: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
