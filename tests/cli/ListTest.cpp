#include "List.h"
#include "Report.h"
#include "Unattended.h"
#include "UnattendedSupport.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;
using namespace std::literals;

namespace {

// Text as Notepad's "Unicode" and PowerShell 5's Out-File write it (LE), or as UTF-16 BE.
std::string utf16(std::u16string_view text, bool littleEndian = true) {
    std::string bytes;
    for (char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}

std::string utf32(std::u32string_view text, bool littleEndian = true) {
    std::string bytes;
    for (char32_t c : text)
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(c >> 8 * (littleEndian ? i : 3 - i) & 0xFF);
    return bytes;
}

// One row of the parsing table: the list's text, the CNPJ given outside it, and what must come
// out. Both parsing tests read the same rows, so a change to a row binds both ways of reading.
struct ParseCase {
    const char* name;
    std::string text;
    // Stands in for a line that gives no CNPJ of its own, either by having no ';' or by having
    // nothing before it. When this is empty too, such a line is a problem and yields no document.
    std::string commandLineCnpj;
    std::vector<std::string> documents; // "CNPJ|KEY"
    // In the order of the lines they concern, with line numbers counted from 1 and blank and
    // comment lines included.
    std::vector<std::string> problems;  // the messages
    // Lines left out because an earlier line already named the same company and key.
    size_t duplicates;
};

// GoogleTest finds this by argument-dependent lookup and names the row in a failure; without it
// the struct would be printed as raw bytes.
void PrintTo(const ParseCase& row, std::ostream* out) {
    *out << row.name;
}

class ParseListTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseListTest, ReadsEachLine) {
    const retrieval::ParsedList list = retrieval::parseList(GetParam().text, GetParam().commandLineCnpj);
    std::vector<std::string> documents, problems;
    for (const auto& document : list.documents)
        documents.push_back(document.cnpj + "|" + document.key);
    for (const auto& problem : list.problems)
        problems.push_back(problem.message);
    EXPECT_EQ(documents, GetParam().documents);
    EXPECT_EQ(problems, GetParam().problems);
    EXPECT_EQ(list.duplicates, GetParam().duplicates);
}

// As a pipe hands it over: a byte at a time, the byte-order mark and every line cut across pieces.
TEST_P(ParseListTest, ReadsEachLineFedAByteAtATime) {
    std::vector<std::string> documents, problems;
    retrieval::ListParser parser(GetParam().commandLineCnpj,
                                 [&](const retrieval::ListProblem& problem) { problems.push_back(problem.message); });
    for (char c : GetParam().text)
        parser.feed(std::string_view(&c, 1));
    parser.finish();
    while (const auto document = parser.take())
        documents.push_back(document->cnpj + "|" + document->key);
    EXPECT_EQ(documents, GetParam().documents);
    EXPECT_EQ(problems, GetParam().problems);
    EXPECT_EQ(parser.duplicates(), GetParam().duplicates);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ParseListTest,
    testing::Values(
        ParseCase{"KeysWithTheCommandLinesCnpj",
                  "3526\n3527\n",
                  "11.222.333/0001-81",
                  {"11.222.333/0001-81|3526", "11.222.333/0001-81|3527"},
                  {},
                  0},
        ParseCase{"EachLineItsOwnCnpj",
                  "11.222.333/0001-81;3526\n 22333444000155 ; 3527 \n",
                  "",
                  {"11.222.333/0001-81|3526", "22333444000155|3527"},
                  {},
                  0},
        ParseCase{"AnEmptyCnpjOnTheLineIsTheCommandLines", ";3526", "1", {"1|3526"}, {}, 0},
        ParseCase{"BlankLinesCommentsAndWindowsLineEnds",
                  "# notas de dezembro\r\n\r\n   \r\n3526\r\n#3527\r\n",
                  "1",
                  {"1|3526"},
                  {},
                  0},
        // As Notepad and PowerShell's Out-File save a list.
        ParseCase{"AByteOrderMarkFirst",
                  "\xEF\xBB\xBF"
                  "3526\r\n3527\r\n",
                  "1",
                  {"1|3526", "1|3527"},
                  {},
                  0},
        // As older tools export a list: each line ended by CR alone, counted one line a CR.
        ParseCase{"LinesEndedByCrAlone",
                  "3526\r3527\r\r1;2;3\r3528",
                  "1",
                  {"1|3526", "1|3527", "1|3528"},
                  {"Linha 4 da lista inválida: mais de um ';'"},
                  0},
        ParseCase{"LfCrLfAndCrMixed",
                  "3526\r\n3527\n3528\r;\r\n3529\n\r",
                  "1",
                  {"1|3526", "1|3527", "1|3528", "1|3529"},
                  {"Linha 4 da lista inválida: sem chave"},
                  0},
        ParseCase{"LastLineWithoutItsEnd", "3526\n3527", "1", {"1|3526", "1|3527"}, {}, 0},
        ParseCase{"ListedTwiceFetchedOnce",
                  "3526\n11222333000181;3526\n11.222.333/0001-81;3526\n3527\n",
                  "11.222.333/0001-81",
                  {"11.222.333/0001-81|3526", "11.222.333/0001-81|3527"},
                  {},
                  2},
        ParseCase{"TheSameKeyForAnotherCompanyIsAnotherDocument", "1;3526\n2;3526\n", "", {"1|3526", "2|3526"}, {}, 0},
        ParseCase{"MalformedLinesAreReportedAndTheRestGoOn",
                  "1;2;3526\n3526\n1;\n;\n",
                  "9",
                  {"9|3526"},
                  {"Linha 1 da lista inválida: mais de um ';'", "Linha 3 da lista inválida: sem chave",
                   "Linha 4 da lista inválida: sem chave"},
                  0},
        ParseCase{"AKeyWithoutAnyCnpj", "3526\n1;3527\n", "", {"1|3527"}, {"Linha 1 da lista inválida: sem CNPJ"}, 0},
        ParseCase{
            "TextThatIsNoUtf8", "35\xff\n3527\n", "1", {"1|3527"}, {"Linha 1 da lista inválida: não é texto UTF-8"}, 0},
        ParseCase{"Empty", "", "1", {}, {}, 0},
        // Past 4096 bytes a line names no document, whatever follows; a comment or blanks that long are still that.
        ParseCase{"ALineTooLong",
                  "3526\n" + std::string(4097, '7') + "\n#" + std::string(5000, 'x') + "\n" + std::string(5000, ' ') +
                      "\n3527",
                  "1",
                  {"1|3526", "1|3527"},
                  {"Linha 2 da lista inválida: mais de 4096 bytes"},
                  0},
        ParseCase{
            "ALineOfExactly4096Bytes", std::string(4096, '7') + "\n", "1", {"1|" + std::string(4096, '7')}, {}, 0},
        ParseCase{"Utf16LeWithItsMarkAndCrLf",
                  utf16(u"\uFEFF# notas de março\r\n3526\r\n\r\n22.333.444/0001-55;3527\r\n1;2;3\r\n"),
                  "1",
                  {"1|3526", "22.333.444/0001-55|3527"},
                  {"Linha 5 da lista inválida: mais de um ';'"},
                  0},
        ParseCase{"Utf16BeWithItsMark", utf16(u"\uFEFF3526\n3527\r3526", false), "1", {"1|3526", "1|3527"}, {}, 1},
        // Past U+FFFF a character is a surrogate pair; accents are two bytes of UTF-8, a pair four.
        ParseCase{
            "Utf16AccentsAndPairs", utf16(u"\uFEFF1;ção\r\n1;35😀\r\n"), "", {"1|ção", "1|35\xF0\x9F\x98\x80"}, {}, 0},
        ParseCase{"Utf16UnpairedSurrogates",
                  utf16(u"\uFEFF3526\r\n35\xD83D"
                        u"26\r\n\xDE00"
                        u"3527\r\n# \xD83D\r\n3528\xD83D"),
                  "1",
                  {"1|3526"},
                  {"Linha 2 da lista inválida: contém um surrogate UTF-16 sem par",
                   "Linha 3 da lista inválida: contém um surrogate UTF-16 sem par",
                   "Linha 5 da lista inválida: contém um surrogate UTF-16 sem par"},
                  0},
        ParseCase{"Utf16EndingInHalfACodeUnit",
                  utf16(u"\uFEFF3526\r\n3527") + "\x33",
                  "1",
                  {"1|3526"},
                  {"Linha 2 da lista inválida: termina no meio de um caractere UTF-16"},
                  0},
        ParseCase{"Utf16WithANulCharacter",
                  utf16(u"\uFEFF3526\0\r\n3527\r\n"sv),
                  "1",
                  {"1|3527"},
                  {"Linha 1 da lista inválida: contém um byte NUL"},
                  0},
        // A NUL is no blank to be trimmed off a key, and a line of NULs is no blank line; a comment stays one.
        ParseCase{"NulsInUtf8Lines",
                  "35\0\0"
                  "26\n3526\n3527\0\n\0\n#\0\n1;\0"
                  "3528\n3529"s,
                  "1",
                  {"1|3526", "1|3529"},
                  {"Linha 1 da lista inválida: contém um byte NUL", "Linha 3 da lista inválida: contém um byte NUL",
                   "Linha 4 da lista inválida: contém um byte NUL", "Linha 6 da lista inválida: contém um byte NUL"},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::string text;
    std::string refusal;
};

void PrintTo(const RefusedCase& row, std::ostream* out) {
    *out << row.name;
}

const std::string utf16WithoutMark =
    "está em UTF-16 sem marca de ordem de bytes (BOM); salve-a como UTF-8 ou UTF-16 com BOM";
const std::string utf32Refused = "está em UTF-32; salve-a como UTF-8 ou UTF-16 com BOM";

class RefusedListTest : public testing::TestWithParam<RefusedCase> {};

// Refused whole, as one: no line of it is taken as a document or told as one.
TEST_P(RefusedListTest, NamesItsEncodingOnce) {
    const retrieval::ParsedList list = retrieval::parseList(GetParam().text, "1");
    EXPECT_EQ(list.refusal, GetParam().refusal);
    EXPECT_TRUE(list.documents.empty());
    EXPECT_TRUE(list.problems.empty());

    size_t problems = 0;
    retrieval::ListParser parser("1", [&](const retrieval::ListProblem&) { ++problems; });
    for (char c : GetParam().text)
        parser.feed(std::string_view(&c, 1));
    parser.finish();
    EXPECT_EQ(parser.refusal(), GetParam().refusal);
    EXPECT_FALSE(parser.take());
    EXPECT_EQ(problems, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, RefusedListTest,
    testing::Values(RefusedCase{"Utf16LeWithoutItsMark", utf16(u"3526\r\n3527\r\n"), utf16WithoutMark},
                    RefusedCase{"Utf16BeWithoutItsMark", utf16(u"3526\n3527\n", false), utf16WithoutMark},
                    RefusedCase{"Utf16WithoutItsMarkOneLongLine", utf16(std::u16string(200, u'7')), utf16WithoutMark},
                    RefusedCase{"Utf16WithoutItsMarkACommentFirst", utf16(u"# março\n3526\n", false), utf16WithoutMark},
                    RefusedCase{"Utf32LeWithItsMark", utf32(U"\uFEFF3526\r\n"), utf32Refused},
                    RefusedCase{"Utf32BeWithItsMark", utf32(U"\uFEFF3526\n", false), utf32Refused},
                    RefusedCase{"Utf32LeWithoutItsMark", utf32(U"3526\n"), utf32Refused},
                    RefusedCase{"Utf32WithOnlyItsMark", utf32(U"\uFEFF"), utf32Refused}),
    [](const auto& info) { return std::string(info.param.name); });

// What the server does with a document, told by the key's last digit: 0 published, 1 published by the query,
// 2 the query fails (500), 3 the query succeeds and the document stays missing.
class ListServer {
public:
    // Builds the ordinary reply first and, if asked, rewrites only its header. Every reply must
    // therefore contain the blank line that ends a header, since the cut is made there.
    Reply answer(const std::string& request) {
        Reply reply = answerOf(request);
        if (lineFeedsOnly) { // the status and header lines end in LF alone, which libcurl accepts
            const size_t end = reply.bytes.find("\r\n\r\n");
            // The 4 takes in the blank line itself, so its two CRs go as well and the header ends
            // in two LFs.
            std::string head = reply.bytes.substr(0, end + 4);
            // Each turn drops one CR and searches again, until no CR LF pair is left in the
            // header.
            for (size_t at; (at = head.find("\r\n")) != std::string::npos;)
                head.erase(at, 1);
            // The offset still fits because reply.bytes has not been changed yet. The body is
            // carried over byte for byte, even if it contains CR LF.
            reply.bytes = head + reply.bytes.substr(end + 4);
        }
        return reply;
    }

    static std::string documentOf(const std::string& key) {
        return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";
    }

    // Read without the lock, so set it before the server that uses this object starts.
    bool lineFeedsOnly = false;

private:
    Reply answerOf(const std::string& request) {
        const std::string target = requestTarget(request);
        const bool query = target.starts_with("/ConsultaDistDFe.php");
        const std::string key = query ? target.substr(target.find("&chave=") + 7)
                                      : target.substr(target.rfind('/') + 1, target.size() - target.rfind('/') - 5);
        const char kind = key.empty() ? '?' : key.back();
        std::lock_guard lock(m_mutex);
        if (query) {
            if (kind == '2') return Reply::keptAlive(500, "");
            if (kind == '1') m_published.insert(key);
            return Reply::keptAlive(200, "{\"status\":\"success\"}");
        }
        if (kind == '4') return Reply::keptAlive(200, documentOf(key).substr(0, 40)); // cut short
        if (kind == '0' || m_published.count(key)) return Reply::keptAlive(200, documentOf(key));
        return Reply::keptAlive(404, "<html>not yet</html>");
    }

    std::mutex m_mutex;
    // Keys ending in 1 whose query has been answered. Nothing is ever removed, so a test that
    // needs the query road again needs a new ListServer.
    std::set<std::string> m_published;
};

// The index is padded to 8 digits, so keyOf(5, 0) is "3526" + "00000005" + "0". Equal widths make
// the keys sort by index, which the comparisons with the folder's entries rely on. The index may
// have at most 8 digits, as the padding length is unsigned, and kind must be a single digit to
// stay the last character.
std::string keyOf(int index, int kind) {
    std::string digits = std::to_string(index);
    return "3526" + std::string(8 - digits.size(), '0') + digits + std::to_string(kind);
}

std::u16string utf16Key(int index) {
    const std::string key = keyOf(index, 0);
    return std::u16string(key.begin(), key.end());
}

// Gives each test its own server, destination folder and output strings, so no published key or
// saved file carries over from one test to another.
class ListRunTest : public testing::Test {
protected:
    retrieval::RetrievalSettings settingsFor(const TlsServer& server) {
        retrieval::RetrievalSettings settings;
        settings.serverHost = server.host();
        settings.caBundle = localhostIdentity().caFile;
        settings.download = {2, 2, 1024 * 1024};
        settings.query = {2, 2, 64 * 1024};
        // Counts the checks and answers with the fixture's flag. The lambda holds this, so the
        // settings must not be used after the fixture is gone.
        settings.connected = [this] {
            ++connectivityChecks;
            return connected;
        };
        return settings;
    }

    // Runs a list handed over as standard input ("-") and returns the exit status. The output goes
    // into the fixture's out and err, so two runs at the same time cannot both use this method.
    int runList(const TlsServer& server, const std::string& list, const TempDir& into, bool json = false) {
        cli::Options options =
            cli::parseOptions({"--unattended", "--list", "-", "11.222.333/0001-81", into.folderText()});
        options.json = json;
        return cli::runWithOptions(options, settingsFor(server), captured(out, err, list));
    }

    // The output's lines, each cut into its tab-separated fields.
    std::vector<std::vector<std::string>> lines() const {
        std::vector<std::vector<std::string>> all;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            // A trailing empty field is dropped: "a\tb\t" gives two fields. A size of 3 therefore
            // also shows that the third column was not empty.
            std::istringstream cut(line);
            for (std::string field; std::getline(cut, field, '\t');)
                fields.push_back(field);
            all.push_back(fields);
        }
        return all;
    }

    // Must stay above server: members are destroyed in reverse order, so the server and its
    // handler go before the object the handler calls.
    ListServer documents;
    TlsServer server{localhostIdentity().certificate,
                     [this](const std::string& request) { return documents.answer(request); }};
    TempDir folder;
    std::string out, err;
    bool connected = true;
    // Atomic because two runs in different threads can make their checks at the same time.
    std::atomic<int> connectivityChecks{0};
};

// A month of documents in one start (a thousand; fewer under Wine): every outcome, lines listed twice and lines
// that name no document. Each document ends as its single run would; one connectivity check, and every connection
// after the first ones resumes a TLS session.
TEST_F(ListRunTest, ManyDocumentsWithMixedOutcomes) {
    std::string list = "# dezembro\n";
    std::map<std::string, std::string> expected; // key → word
    const char* words[] = {"salvo", "salvo", "consulta_falhou", "nao_localizado"};
    int lineCount = 1, duplicates = 0;
    for (int i = 0; i < LIST_DOCUMENTS; ++i) {
        const std::string key = keyOf(i, i % 4);
        list += key + "\n";
        expected[key] = words[i % 4];
        if (i % 17 == 0) {
            list += "11222333000181;" + key + "\n"; // listed twice
            ++duplicates;
        }
    }
    lineCount += LIST_DOCUMENTS + duplicates;
    list += "35/26\n1;2;3\n";
    expected["35/26"] = "chave_invalida";

    EXPECT_EQ(runList(server, list, folder), cli::notAllSavedStatus);

    const auto all = lines();
    ASSERT_EQ(all.size(), LIST_DOCUMENTS + 3u); // the malformed line (the list's last), the documents, the summary
    EXPECT_EQ(all[0], (std::vector<std::string>{"2;3", "argumentos_invalidos",
                                                "Linha " + std::to_string(lineCount + 2) +
                                                    " da lista inválida: mais de um ';'"}));
    std::map<std::string, std::string> got;
    for (size_t i = 1; i + 1 < all.size(); ++i) {
        ASSERT_EQ(all[i].size(), 3u) << "line " << i;
        EXPECT_TRUE(got.emplace(all[i][0], all[i][1]).second) << all[i][0] << " reported twice";
        if (all[i][1] == "salvo") {
            EXPECT_EQ(all[i][2], folder.folderText() + all[i][0] + ".xml");
        }
    }
    EXPECT_EQ(got, expected);
    const int saved = (LIST_DOCUMENTS + 3) / 4 + (LIST_DOCUMENTS + 2) / 4;
    EXPECT_EQ(all.back(), (std::vector<std::string>{
                              "# resumo: " + std::to_string(LIST_DOCUMENTS + 2) + " documentos, " +
                              std::to_string(saved) + " salvos, " + std::to_string(LIST_DOCUMENTS + 2 - saved) +
                              " não salvos, 0 cancelados, " + std::to_string(duplicates) + " repetidos"}));
    EXPECT_EQ(err, "");
    EXPECT_EQ(connectivityChecks, 1);

    // Exactly the saved documents are in the folder, each whole; nothing else is left there.
    std::vector<std::string> savedFiles;
    for (const auto& [key, word] : expected)
        if (word == "salvo") savedFiles.push_back(key + ".xml");
    ASSERT_EQ(folder.entries(), savedFiles);
    for (const std::string& name : savedFiles)
        EXPECT_EQ(readFile(folder.path() / name), ListServer::documentOf(name.substr(0, name.size() - 4)));

    int fullHandshakes = 0;
    std::set<int> connections;
    for (const Received& request : server.received())
        if (connections.insert(request.connection).second && !request.resumedSession) ++fullHandshakes;
    // Four documents go at once, and the other three connections wait for the first one's session: one full
    // handshake for the list, the fallback road's connections (the queries', the second downloads') resumed too.
    EXPECT_EQ(fullHandshakes, 1) << connections.size() << " connections";
}

// Documents whose bodies are cut short, beside documents that are saved: each sets out for the list's
// group as its check begins and is found no document only then, so the group it would have joined does not wait for
// it. Every line comes while the list is still open, none waits for the list's end.
TEST_F(ListRunTest, EveryLineComesWhileTheListIsStillOpen) {
    std::string list;
    size_t documents = 0;
    for (int i = 0; i < 48; ++i, ++documents)
        list += keyOf(i, i % 2 == 0 ? 0 : 4) + "\n";
    std::mutex toldInUse;
    std::condition_variable toldMore;
    size_t told = 0;
    bool allCameWhileOpen = false;
    cli::Streams streams = captured(out, err);
    streams.out = [&](const std::string& text, std::string&) {
        std::lock_guard lock(toldInUse);
        out += text;
        told += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        toldMore.notify_all();
        return true;
    };
    streams.input = [&, given = false](std::string& piece, std::string&) mutable {
        if (!given) {
            piece = list;
            given = true;
            return retrieval::ListRead::more;
        }
        // Held open until every document is told, as a host that writes the list as it goes holds it; the bound
        // only ends a run that would otherwise never be told.
        std::unique_lock lock(toldInUse);
        allCameWhileOpen = toldMore.wait_for(lock, std::chrono::minutes(2), [&] { return told >= documents; });
        return retrieval::ListRead::end;
    };
    cli::Options options = cli::parseOptions({"--unattended", "--list", "-", "11.222.333/0001-81", folder.folderText()});
    EXPECT_EQ(cli::runWithOptions(options, settingsFor(server), streams), cli::notAllSavedStatus);
    EXPECT_TRUE(allCameWhileOpen) << told << " of " << documents << " told while the list was open";
    EXPECT_EQ(folder.entries().size(), documents / 2);
}

// The three connections that start after the first wait for its TLS session, never for its document: they
// resume the session a server's ticket gives, and without one they go a round trip past its handshake. Either
// way the first request's answer, held until the other documents have been asked for, holds none of them.
TEST_F(ListRunTest, TheOtherConnectionsWaitForTheFirstSessionNotItsDocument) {
    for (const bool tickets : {true, false}) {
        SCOPED_TRACE(tickets ? "a server that sends session tickets" : "a server that keeps no sessions");
        std::mutex mutex;
        std::condition_variable asked;
        std::set<std::string> requested;
        bool heldInVain = false;
        TlsServer held{localhostIdentity().certificate, [&](const std::string& request) {
                           const std::string target = requestTarget(request);
                           std::unique_lock lock(mutex);
                           const bool first = requested.empty();
                           requested.insert(target);
                           asked.notify_all();
                           if (first)
                               heldInVain = !asked.wait_for(lock, std::chrono::seconds(20),
                                                            [&] { return requested.size() == 4; });
                           const std::string key = target.substr(target.rfind('/') + 1, 13);
                           return Reply::keptAlive(200, ListServer::documentOf(key));
                       }};
        if (!tickets) held.keepNoSessions();
        TempDir into;
        std::string list;
        for (int i = 0; i < 4; ++i)
            list += keyOf(i, 0) + "\n";
        EXPECT_EQ(runList(held, list, into), 0) << out;
        EXPECT_FALSE(heldInVain) << "the other documents waited for the first one's answer";
        int fullHandshakes = 0;
        for (const Received& request : held.received())
            if (!request.resumedSession) ++fullHandshakes;
        EXPECT_EQ(fullHandshakes, tickets ? 1 : 4);
    }
}

// A server that drops each connection after its answer, and resets it when the client sends its next request
// there: libcurl gives that connection up and retries on a new one, and OpenSSL marks the session of a connection
// that ended so as not to be resumed. The list's later connections still resume the list's session.
TEST_F(ListRunTest, ConnectionsTheServerDroppedLeaveTheSessionResumable) {
    TlsServer dropping{localhostIdentity().certificate, [](const std::string& request) {
                           const std::string target = requestTarget(request);
                           Reply reply = Reply::keptAlive(
                               200, ListServer::documentOf(target.substr(target.rfind('/') + 1, 13)));
                           reply.resetAtNextRequest = true;
                           return reply;
                       }};
    std::string list;
    for (int i = 0; i < 24; ++i)
        list += keyOf(i, 0) + "\n";
    EXPECT_EQ(runList(dropping, list, folder), 0) << out;
    EXPECT_EQ(folder.entries().size(), 24u);
    int fullHandshakes = 0;
    for (const Received& request : dropping.received())
        if (!request.resumedSession) ++fullHandshakes;
    EXPECT_EQ(fullHandshakes, 1) << dropping.connections() << " connections";
}

// Four documents at a time, most of them on the fallback road (a query, a connection of its own, after the first
// download): never more than four connections to the server at once.
TEST_F(ListRunTest, NeverMoreThanFourConnectionsToTheServer) {
#ifdef _WIN32
    GTEST_SKIP() << "the test server cannot tell when a Windows client has closed a connection";
#endif
    for (const bool lineFeedsOnly : {false, true}) {
        SCOPED_TRACE(lineFeedsOnly ? "header lines ending in LF" : "header lines ending in CR LF");
        // New in each pass: the keys are the same both times, and a set already filled would let
        // the second pass skip the queries. Declared before the server, whose handler refers to
        // it.
        ListServer served;
        served.lineFeedsOnly = lineFeedsOnly;
        TempDir into;
        TlsServer each{localhostIdentity().certificate,
                       [&served](const std::string& request) { return served.answer(request); }};
        std::string list;
        // The string gives the kinds 1, 0, 1, 3 in turn, so three documents in four need a query
        // and only the 0 is found at the first download.
        for (int i = 0; i < 48; ++i)
            list += keyOf(i, "1013"[i % 4] - '0') + "\n";
        EXPECT_EQ(runList(each, list, into), cli::notAllSavedStatus);
        // Of the 48 documents, the 12 ending in 3 stay missing; the other 36 are saved.
        EXPECT_EQ(into.entries().size(), 36u);
        EXPECT_LE(each.mostConnectionsOpen(), 4);
    }
}

TEST_F(ListRunTest, AllSavedEndsWithZeroAndTheJsonSummary) {
    EXPECT_EQ(runList(server, keyOf(1, 0) + "\n" + keyOf(2, 1) + "\n", folder, true), 0);
    // A Windows path's backslashes are escaped (the escaping's bytes are ReportTest's).
    const auto fileOf = [&](const std::string& key) { return cli::jsonString(folder.folderText() + key + ".xml"); };
    EXPECT_EQ(out,
              "{\"cnpj\":\"11.222.333/0001-81\",\"chave\":\"" + keyOf(1, 0) +
                  "\",\"resultado\":\"salvo\",\"arquivo\":" + fileOf(keyOf(1, 0)) +
                  ",\"mensagem\":null,\"detalhe\":null,\"causa\":null}\n"
                  "{\"cnpj\":\"11.222.333/0001-81\",\"chave\":\"" +
                  keyOf(2, 1) + "\",\"resultado\":\"salvo\",\"arquivo\":" + fileOf(keyOf(2, 1)) +
                  ",\"mensagem\":null,\"detalhe\":null,\"causa\":null}\n"
                  "{\"resumo\":{\"documentos\":2,\"salvos\":2,\"nao_salvos\":0,\"cancelados\":0,\"repetidos\":0}}\n");
}

// A server (or a proxy's cache) that answers every key with one document: each key is told for itself, and only the
// key the document names is saved; the others' downloads failed by that answer, not by the server's 404.
TEST_F(ListRunTest, OneDocumentForEveryKeyIsSavedForItsOwnKeyOnly) {
    const std::string named = "35261211222333000181550010000001241876540000";
    TlsServer sameForAll(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php"))
            return Reply::keptAlive(200, "{\"status\":\"success\"}");
        return Reply::keptAlive(200, ListServer::documentOf(named));
    });
    std::string list;
    std::vector<std::string> keys;
    for (const char* end : {"0000", "1000", "2000", "3000", "4000"})
        keys.push_back(named.substr(0, 40) + end);
    for (const std::string& key : keys)
        list += key + "\n";
    EXPECT_EQ(runList(sameForAll, list, folder, true), 9);
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const bool own = key == named;
        EXPECT_NE(out.find("\"chave\":\"" + key + "\",\"resultado\":\"" + (own ? "salvo" : "download_falhou")),
                  std::string::npos)
            << out;
        EXPECT_EQ(std::filesystem::exists(folder.path() / (key + ".xml")), own);
    }
    EXPECT_NE(out.find("\"causa\":\"outro_documento\""), std::string::npos) << out;
    EXPECT_NE(out.find("o documento \\u00e9 da chave " + named), std::string::npos) << out;
}

TEST_F(ListRunTest, WithoutAConnectionNoDocumentIsTriedAndTheStatusSaysSo) {
    connected = false;
    // The status for no connection, not the general one for a list with unsaved documents.
    EXPECT_EQ(runList(server, keyOf(1, 0) + "\n" + keyOf(2, 0) + "\n", folder), 3);
    EXPECT_EQ(out, keyOf(1, 0) + "\tsem_conexao\tErro: Sem conexão com a Internet. Verifique!\n" + keyOf(2, 0) +
                       "\tsem_conexao\tErro: Sem conexão com a Internet. Verifique!\n"
                       "# resumo: 2 documentos, 0 salvos, 2 não salvos, 0 cancelados, 0 repetidos\n");
    EXPECT_EQ(connectivityChecks, 1);
    EXPECT_TRUE(server.requests().empty());
}

// Refused with the system's reason, never an abort: a file that is not there, a folder, a file whose reads fail.
TEST_F(ListRunTest, AListThatCannotBeReadIsRefused) {
    std::vector<std::string> unreadable = {utf8Of(folder.path() / "none.txt"), utf8Of(folder.path())};
#ifndef _WIN32
    unreadable.push_back("/proc/self/mem"); // opens, and its first read fails
#endif
    for (const std::string& list : unreadable) {
        SCOPED_TRACE(list);
        out.clear();
        err.clear();
        cli::Options options = cli::parseOptions({"--unattended", "--list", list, "1", folder.folderText()});
        EXPECT_EQ(cli::runWithOptions(options, settingsFor(server), captured(out, err)), 2);
        EXPECT_EQ(out, "");
        const std::string start = "baixar-xml: a lista " + list + " não pode ser lida: ";
        EXPECT_TRUE(err.starts_with(start) && err.size() > start.size() + 1 && err.ends_with("\n")) << err;
    }
}

// A list as the face reads it, from a file or from standard input, in 64 KiB pieces as the system hands them.
struct ListFileCase {
    const char* name;
    std::string bytes;
    int status;
    std::vector<std::string> problems; // the messages of the lines that name no document
    std::vector<std::string> saved;
    std::string refusal; // why the list is refused whole, or empty
};

void PrintTo(const ListFileCase& row, std::ostream* out) {
    *out << row.name;
}

// Streams whose standard input comes a piece at a time, each of at most pieceBytes.
cli::Streams capturedInPieces(std::string& out, std::string& err, const std::string& input, size_t pieceBytes) {
    cli::Streams streams = captured(out, err);
    streams.input = [input, pieceBytes, at = size_t{0}](std::string& piece, std::string&) mutable {
        if (at == input.size()) return retrieval::ListRead::end;
        piece = input.substr(at, pieceBytes);
        at += piece.size();
        return retrieval::ListRead::more;
    };
    return streams;
}

class ListFileTest : public ListRunTest, public testing::WithParamInterface<ListFileCase> {
protected:
    void expectTold(int status, const std::string& listName) {
        const ListFileCase& row = GetParam();
        EXPECT_EQ(status, row.status) << out << err;
        std::vector<std::string> problems, saved;
        for (const auto& line : lines()) {
            if (line.size() == 3 && line[1] == "argumentos_invalidos") problems.push_back(line[2]);
            if (line.size() == 3 && line[1] == "salvo") saved.push_back(line[0]);
        }
        EXPECT_EQ(problems, row.problems);
        EXPECT_EQ(saved, row.saved);
        std::vector<std::string> files;
        for (const std::string& key : row.saved)
            files.push_back(key + ".xml");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(into.entries(), files);
        if (row.refusal.empty()) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(lines().back(),
                      (std::vector<std::string>{"# resumo: " + std::to_string(row.problems.size() + row.saved.size()) +
                                                " documentos, " + std::to_string(row.saved.size()) + " salvos, " +
                                                std::to_string(row.problems.size()) +
                                                " não salvos, 0 cancelados, 0 repetidos"}));
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "baixar-xml: a lista " + listName + " não pode ser lida: " + row.refusal + "\n");
            EXPECT_TRUE(server.requests().empty());
        }
    }

    TempDir into;
};

TEST_P(ListFileTest, FromAFile) {
    const std::string file = utf8Of(folder.path() / "notas.txt");
    writeFile(folder.path() / "notas.txt", GetParam().bytes);
    cli::Options options = cli::parseOptions({"--unattended", "--list", file, "1", into.folderText()});
    expectTold(cli::runWithOptions(options, settingsFor(server), captured(out, err)), file);
}

TEST_P(ListFileTest, FromStandardInput) {
    cli::Options options = cli::parseOptions({"--unattended", "--list", "-", "1", into.folderText()});
    expectTold(cli::runWithOptions(options, settingsFor(server), capturedInPieces(out, err, GetParam().bytes, 65536)),
               "-");
}

// A UTF-16 list whose surrogate pair, in its line 34, is cut by the end of the first 64 KiB piece: its BOM, 33
// comment lines, "1;2;" and the pair's high half make 65536 bytes.
std::string aPairAcrossTheFirstPiece() {
    std::u16string text = u"\uFEFF";
    for (int i = 0; i < 32; ++i)
        text += u"#" + std::u16string(997, u'x') + u"\r\n";
    text += u"#" + std::u16string(759, u'x') + u"\r\n";
    text += u"1;2;😀\r\n";
    return utf16(text);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ListFileTest,
    testing::Values(
        ListFileCase{"Utf16LeWithItsMarkAsPowerShellWritesIt",
                     utf16(u"\uFEFF# notas de março\r\n" + utf16Key(1) + u"\r\n" + utf16Key(2) + u"\r\n"),
                     0,
                     {},
                     {keyOf(1, 0), keyOf(2, 0)},
                     ""},
        ListFileCase{"Utf16BeWithItsMark",
                     utf16(u"\uFEFF" + utf16Key(3) + u"\n1;2;3\n" + utf16Key(4) + u"\n", false),
                     cli::notAllSavedStatus,
                     {"Linha 2 da lista inválida: mais de um ';'"},
                     {keyOf(3, 0), keyOf(4, 0)},
                     ""},
        ListFileCase{"ASurrogatePairAcrossThePieces",
                     aPairAcrossTheFirstPiece() + utf16(utf16Key(5) + u"\r\n"),
                     cli::notAllSavedStatus,
                     {"Linha 34 da lista inválida: mais de um ';'"},
                     {keyOf(5, 0)},
                     ""},
        ListFileCase{"AnUnpairedSurrogate",
                     utf16(u"\uFEFF" + utf16Key(6) + u"\xDC00\r\n" + utf16Key(7) + u"\r\n"),
                     cli::notAllSavedStatus,
                     {"Linha 1 da lista inválida: contém um surrogate UTF-16 sem par"},
                     {keyOf(7, 0)},
                     ""},
        ListFileCase{"ANulInAUtf8Line",
                     keyOf(8, 0) + "\n" + keyOf(9, 0) + '\0' + "\n",
                     cli::notAllSavedStatus,
                     {"Linha 2 da lista inválida: contém um byte NUL"},
                     {keyOf(8, 0)},
                     ""},
        ListFileCase{
            "Utf16WithoutItsMark", utf16(utf16Key(10) + u"\r\n" + utf16Key(11) + u"\r\n"), 2, {}, {}, utf16WithoutMark},
        ListFileCase{"Utf32WithItsMark", utf32(U"\uFEFF3526\r\n"), 2, {}, {}, utf32Refused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListRunTest, AListFromAFileWhoseNameIsNoAscii) {
    writeFile(folder.path() / pathOf("notas de dezembro ção.txt"), keyOf(5, 0) + "\r\n");
    // Separate from the folder holding the list, so the entries checked below are the saved
    // documents alone.
    TempDir into;
    cli::Options options =
        cli::parseOptions({"--unattended", "--list", utf8Of(folder.path() / pathOf("notas de dezembro ção.txt")), "1",
                           into.folderText()});
    EXPECT_EQ(cli::runWithOptions(options, settingsFor(server), captured(out, err)), 0);
    EXPECT_EQ(into.entries(), std::vector<std::string>{keyOf(5, 0) + ".xml"});
}

// Two hosts' imports at once, half their documents the same: every file ends whole, none is lost, nothing
// partial is left.
TEST_F(ListRunTest, TwoListsAtOnceWithOverlappingKeys) {
    // The first list gets indexes 0 to 39 and the second 20 to 59, so 20 to 39 are in both. Kinds
    // alternate between 0 and 1, so every document can be saved, half of them only after a query.
    std::string first, second;
    for (int i = 0; i < 60; ++i) {
        (i < 40 ? first : second) += keyOf(i, i % 2) + "\n";
        if (i >= 20 && i < 40) second += keyOf(i, i % 2) + "\n";
    }
    std::string out2, err2;
    int status1 = -1, status2 = -1;
    // Does what runList does, but with its own output strings, because the other run is writing to
    // the fixture's at the same time.
    std::thread other([&] {
        cli::Options options = cli::parseOptions({"--unattended", "--list", "-", "1", folder.folderText()});
        status2 = cli::runWithOptions(options, settingsFor(server), captured(out2, err2, second));
    });
    status1 = runList(server, first, folder);
    // Must come before status2 is read, as the thread writes it.
    other.join();
    EXPECT_EQ(status1, 0);
    EXPECT_EQ(status2, 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i)
        expected.push_back(keyOf(i, i % 2) + ".xml");
    ASSERT_EQ(folder.entries(), expected);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(readFile(folder.path() / expected[i]), ListServer::documentOf(keyOf(i, i % 2)));
}

} // namespace
