// --skip-existing through the unattended face: a document already in its file is not asked of the server, one whose
// file is no document of its key is fetched again, and without the option every document is fetched as always.
#include "Report.h"
#include "Unattended.h"
#include "UnattendedSupport.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string cnpj = "11.222.333/0001-81";

std::string keyOf(int index) {
    std::string digits = std::to_string(index);
    return "35261211222333000181550010000001241876" + std::string(6 - digits.size(), '0') + digits;
}

std::string documentOf(const std::string& key) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";
}

// The key a request asks for, the download's or the query's.
std::string keyAskedIn(const std::string& request) {
    const std::string target = requestTarget(request);
    if (target.starts_with("/ConsultaDistDFe.php")) return target.substr(target.find("&chave=") + 7);
    return target.substr(target.rfind('/') + 1, 44);
}

class SkipExistingTest : public testing::Test {
protected:
    // Every document is on the server, unless failing: then every request is answered 500.
    TlsServer server{localhostIdentity().certificate, [this](const std::string& request) {
                         if (failing) return Reply::keptAlive(500, "");
                         return Reply::keptAlive(200, documentOf(keyAskedIn(request)));
                     }};

    retrieval::RetrievalSettings settings() {
        retrieval::RetrievalSettings settings;
        settings.serverHost = server.host();
        settings.caBundle = localhostIdentity().caFile;
        settings.download = {2, 2, 1024 * 1024};
        settings.query = {2, 2, 64 * 1024};
        settings.connected = [this] {
            ++connectivityChecks;
            return true;
        };
        return settings;
    }

    int run(std::vector<std::string> options, const std::vector<std::string>& arguments, const std::string& list = "") {
        out.clear();
        err.clear();
        options.insert(options.end(), arguments.begin(), arguments.end());
        return cli::runWithOptions(cli::parseOptions(options), settings(), captured(out, err, list));
    }

    int runList(const std::vector<int>& indexes, bool skipExisting, bool json = false) {
        std::string list;
        for (int i : indexes)
            list += keyOf(i) + "\n";
        std::vector<std::string> options = {"--unattended", "--list", "-"};
        if (skipExisting) options.push_back("--skip-existing");
        if (json) options.push_back("--json");
        return run(options, {cnpj, folder.folderText()}, list);
    }

    std::string fileOf(const std::string& key) const { return folder.folderText() + key + ".xml"; }

    // The keys asked for since the test began, each once.
    std::set<std::string> keysAsked() const {
        std::set<std::string> keys;
        for (const std::string& request : server.requests())
            keys.insert(keyAskedIn(request));
        return keys;
    }

    TempDir folder;
    std::string out, err;
    bool failing = false;
    std::atomic<int> connectivityChecks{0};
};

TEST_F(SkipExistingTest, ADocumentInItsFileIsNotAskedFor) {
    const std::string key = keyOf(1);
    writeFile(pathOf(fileOf(key)), documentOf(key));
    EXPECT_EQ(run({"--unattended", "--skip-existing"}, {cnpj, key, folder.folderText()}), 0);
    EXPECT_EQ(out, key + "\tja_existente\t" + fileOf(key) + "\n");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(connectivityChecks, 0);
    EXPECT_EQ(readFile(pathOf(fileOf(key))), documentOf(key));

    EXPECT_EQ(run({"--unattended", "--json", "--skip-existing"}, {cnpj, key, folder.folderText()}), 0);
    EXPECT_EQ(out, "{\"cnpj\":\"" + cnpj + "\",\"chave\":\"" + key + "\",\"resultado\":\"ja_existente\",\"arquivo\":" +
                       cli::jsonString(fileOf(key)) + ",\"mensagem\":null,\"detalhe\":null,\"causa\":null}\n");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SkipExistingTest, WithoutTheOptionTheDocumentIsFetchedAgain) {
    const std::string key = keyOf(1);
    writeFile(pathOf(fileOf(key)), documentOf(key));
    EXPECT_EQ(run({"--unattended"}, {cnpj, key, folder.folderText()}), 0);
    EXPECT_EQ(out, key + "\tsalvo\t" + fileOf(key) + "\n");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(connectivityChecks, 1);
}

// The trace says what stood there and that nothing was asked.
TEST_F(SkipExistingTest, TheTraceSaysWhatStoodThere) {
    const std::string key = keyOf(1);
    writeFile(pathOf(fileOf(key)), documentOf(key));
    const std::string trace = utf8Of(folder.path() / "trace.log");
    EXPECT_EQ(run({"--unattended", "--skip-existing", "--trace", trace}, {cnpj, key, folder.folderText()}), 0);
    const std::string traced = readFile(pathOf(trace));
    EXPECT_NE(traced.find("existente: " + fileOf(key) + ": um documento XML bem formado desta chave, " +
                          std::to_string(documentOf(key).size()) + " bytes; não é pedido ao servidor"),
              std::string::npos)
        << traced;
    EXPECT_NE(traced.find("resultado: ja_existente (status 0)"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("download:"), std::string::npos) << traced;
}

// A file that is no document of its key, as a download or a copy left it.
struct BadFileCase {
    const char* name;
    std::function<void(const std::filesystem::path& file, const std::string& key)> make;
    std::string resultWhenServed; // the document then on the server
    int statusWhenServed;
};

void PrintTo(const BadFileCase& row, std::ostream* out) {
    *out << row.name;
}

class SkipExistingBadFile : public SkipExistingTest, public testing::WithParamInterface<BadFileCase> {
protected:
    // What stood under the name, byte for byte, or "folder".
    std::string standing(const std::string& key) const {
        const std::filesystem::path file = pathOf(fileOf(key));
        return std::filesystem::is_directory(file) ? "folder" : readFile(file);
    }
};

// Fetched again, the old file kept as it was until the new one is committed: a server that fails leaves it, one
// that serves the document replaces it (a folder under the name cannot be replaced, and says so).
TEST_P(SkipExistingBadFile, IsFetchedAgainAndKeptUntilTheNewOneCommits) {
    const std::string key = keyOf(1);
    GetParam().make(pathOf(fileOf(key)), key);
    const std::string before = standing(key);

    failing = true;
    EXPECT_EQ(run({"--unattended", "--skip-existing"}, {cnpj, key, folder.folderText()}), 13) << out;
    EXPECT_TRUE(out.starts_with(key + "\tdownload_falhou\t")) << out;
    EXPECT_EQ(keysAsked(), std::set<std::string>{key});
    EXPECT_EQ(standing(key), before);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"}) << "something was left beside it";

    failing = false;
    EXPECT_EQ(run({"--unattended", "--skip-existing"}, {cnpj, key, folder.folderText()}), GetParam().statusWhenServed)
        << out;
    EXPECT_TRUE(out.starts_with(key + "\t" + GetParam().resultWhenServed + "\t")) << out;
    EXPECT_EQ(standing(key), GetParam().resultWhenServed == "salvo" ? documentOf(key) : before);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, SkipExistingBadFile,
    testing::Values(
        BadFileCase{"CutShort",
                    [](const std::filesystem::path& file, const std::string& key) {
                        writeFile(file, documentOf(key).substr(0, 70));
                    },
                    "salvo", 0},
        BadFileCase{"AnotherKeysDocument",
                    [](const std::filesystem::path& file, const std::string&) { writeFile(file, documentOf(keyOf(2))); },
                    "salvo", 0},
        BadFileCase{"ASignInPage",
                    [](const std::filesystem::path& file, const std::string&) {
                        writeFile(file, "<!DOCTYPE html><html><body>Entrar</body></html>");
                    },
                    "salvo", 0},
        BadFileCase{"Empty", [](const std::filesystem::path& file, const std::string&) { writeFile(file, ""); }, "salvo",
                    0},
        BadFileCase{"AFolderWhereTheFileWasMeant",
                    [](const std::filesystem::path& file, const std::string&) {
                        std::filesystem::create_directory(file);
                    },
                    "falha_ao_gravar", 10}),
    [](const auto& info) { return std::string(info.param.name); });

// A list run again fetches only what it lacks; run again once complete, it asks nothing at all.
TEST_F(SkipExistingTest, AListRunAgainFetchesOnlyWhatItLacks) {
    const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i : {2, 3, 5, 8})
        writeFile(pathOf(fileOf(keyOf(i))), documentOf(keyOf(i)));
    writeFile(pathOf(fileOf(keyOf(6))), documentOf(keyOf(6)).substr(0, 50)); // cut short: fetched again
    EXPECT_EQ(runList(all, true), 0) << out;
    EXPECT_EQ(keysAsked(), (std::set<std::string>{keyOf(1), keyOf(4), keyOf(6), keyOf(7)}));
    std::string expected;
    for (int i : all)
        expected += keyOf(i) + (std::set<int>{2, 3, 5, 8}.count(i) ? "\tja_existente\t" : "\tsalvo\t") +
                    fileOf(keyOf(i)) + "\n";
    EXPECT_EQ(out, expected + "# resumo: 8 documentos, 4 salvos, 0 não salvos, 0 cancelados, 0 repetidos, 4 já "
                              "existentes\n");
    for (int i : all)
        EXPECT_EQ(readFile(pathOf(fileOf(keyOf(i)))), documentOf(keyOf(i)));

    const size_t asked = server.requests().size();
    const int checks = connectivityChecks;
    EXPECT_EQ(runList(all, true, true), 0) << out;
    EXPECT_EQ(server.requests().size(), asked) << "a complete list asked the server";
    EXPECT_EQ(connectivityChecks, checks);
    EXPECT_TRUE(out.ends_with(
        "{\"resumo\":{\"documentos\":8,\"salvos\":0,\"nao_salvos\":0,\"cancelados\":0,\"repetidos\":0,"
        "\"ja_existentes\":8}}\n"))
        << out;
    EXPECT_NE(out.find("{\"cnpj\":\"" + cnpj + "\",\"chave\":\"" + keyOf(3) +
                       "\",\"resultado\":\"ja_existente\",\"arquivo\":" + cli::jsonString(fileOf(keyOf(3))) +
                       ",\"mensagem\":null,\"detalhe\":null,\"causa\":null}\n"),
              std::string::npos)
        << out;
}

// Without the option a list is fetched whole, and its summary reads as it always has.
TEST_F(SkipExistingTest, WithoutTheOptionAListIsFetchedWhole) {
    const std::vector<int> all = {1, 2, 3};
    for (int i : all)
        writeFile(pathOf(fileOf(keyOf(i))), documentOf(keyOf(i)));
    EXPECT_EQ(runList(all, false), 0) << out;
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_TRUE(out.ends_with("# resumo: 3 documentos, 3 salvos, 0 não salvos, 0 cancelados, 0 repetidos\n")) << out;
}

// What is not in its file and cannot be fetched counts as not saved, beside what stood there.
TEST_F(SkipExistingTest, AListPartlyThereAgainstAFailingServer) {
    writeFile(pathOf(fileOf(keyOf(1))), documentOf(keyOf(1)));
    failing = true;
    EXPECT_EQ(runList({1, 2}, true), cli::notAllSavedStatus) << out;
    EXPECT_EQ(keysAsked(), std::set<std::string>{keyOf(2)});
    EXPECT_TRUE(out.starts_with(keyOf(1) + "\tja_existente\t" + fileOf(keyOf(1)) + "\n" + keyOf(2) +
                                "\tdownload_falhou\t"))
        << out;
    EXPECT_TRUE(out.ends_with("# resumo: 2 documentos, 0 salvos, 1 não salvos, 0 cancelados, 0 repetidos, 1 já "
                              "existentes\n"))
        << out;
}

} // namespace
