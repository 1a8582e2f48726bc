// The file that already stands under a document's name, judged as a download judges a body before it commits one.
#include "Download.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace retrieval;
using namespace testing_support;

namespace {

// The two keys have 44 digits each and differ in only three of them, so a check that compared just
// the leading part would take one for the other.
const std::string key = "35240612345678000195550010000000011000000019";
const std::string otherKey = "35240612345678000195550010000000021000000024";

// The smallest document that passes for a key: the key stands once, behind "NFe" in the Id of
// infNFe. With a 44-digit key it is 127 bytes long.
std::string nfeOf(const std::string& of) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + of + "\"/></NFe></nfeProc>";
}

// A body the server could send, or a file could hold.
struct BodyCase {
    const char* name;
    std::string bytes;
    // One verdict serves both ways of judging: the check of the standing file and the download of
    // the same bytes must each come to it.
    bool isDocument;
    std::string why; // the start of what it is instead
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages.
// Without it a failure could dump the row's raw bytes, some 300 KiB for the largest.
void PrintTo(const BodyCase& row, std::ostream* out) {
    *out << row.name;
}

// Runs each body through both roads, first as a file on disk and then as a server's reply, with
// one set of limits and one key, so that a difference in verdict can only come from the code that
// judges.
class StandingBody : public testing::TestWithParam<BodyCase> {
protected:
    TempDir folder;
    TransferLimits limits{5, 5, 1024 * 1024};
};

TEST_P(StandingBody, IsJudgedAsItsDownloadWouldBe) {
    const std::string file = folder.folderText() + key + ".xml";
    writeFile(pathOf(file), GetParam().bytes);
    const StandingDocument standing = standingDocument(file, limits, key);
    EXPECT_EQ(standing.isDocument, GetParam().isDocument) << standing.why;
    // The size is expected for refused bodies too, so it must be filled in before or regardless of
    // the verdict.
    EXPECT_EQ(standing.bytes, static_cast<long long>(GetParam().bytes.size()));
    // Only the beginning is compared, since a parser's own words may follow. For the accepted rows
    // the expected text is empty, which every string starts with, so there this line asks nothing.
    EXPECT_TRUE(standing.why.starts_with(GetParam().why)) << standing.why;
    EXPECT_EQ(readFile(pathOf(file)), GetParam().bytes) << "the check changed the file";

    // The same bytes from the server, into another folder: the download commits exactly what stands.
    TempDir other;
    TlsServer server(localhostIdentity().certificate,
                     [&](const std::string&) { return Reply::http(200, GetParam().bytes); });
    // The target folder is new and empty, so nothing already standing there can influence the
    // result. The key goes in as the last argument; a body that is sound XML but belongs to
    // another key must make the download return false.
    EXPECT_EQ(BaixarArquivo("https://" + server.host() + "/doc.xml", other.folderText() + key + ".xml",
                            localhostIdentity().caFile, limits, nullptr, nullptr, key),
              GetParam().isDocument);
}

// Grows by lines of 60 bytes until it reaches 300 KiB, then closes its elements: 307276 bytes with
// this key. That is under the fixtures' 1 MiB and over the 100 KiB of the test that lowers the
// limit. The entity in each line can fall across the edge of two pieces.
std::string largeDocument() {
    std::string body = "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\">";
    while (body.size() < 300 * 1024)
        body += "<det><prod><xProd>PARAFUSO &amp; PORCA</xProd></prod></det>\n";
    return body + "</infNFe></NFe></nfeProc>\n";
}

// The refused rows fall into two groups by their reason. Bytes that do not parse are "não é um
// documento XML": the cut at 60 bytes ends right after "Id=", before the key. Sound XML that is
// not this key's gets the other reason. The key's mere presence is not enough: an event naming it
// in chNFe is accepted, an MDF-e listing it in chNFe is not. Row names become test names, so they
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StandingBody,
    testing::Values(
        BodyCase{"TheKeysDocument", nfeOf(key), true, ""},
        BodyCase{"WithAByteOrderMarkAndCrLf",
                 "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<NFe><infNFe Id=\"NFe" + key + "\"/></NFe>\r\n", true, ""},
        BodyCase{"AnEventOfTheKey",
                 "<procEventoNFe><evento><infEvento Id=\"ID1101113524\"><chNFe>" + key +
                     "</chNFe></infEvento></evento></procEventoNFe>",
                 true, ""},
        // Larger than the pieces it is read in, the key's Id in the first.
        BodyCase{"ManyPiecesLong", largeDocument(), true, ""},
        BodyCase{"CutShort", nfeOf(key).substr(0, 60), false, "o arquivo (60 bytes) não é um documento XML: "},
        BodyCase{"Empty", "", false, "o arquivo (0 bytes) não é um documento XML: "},
        BodyCase{"AnotherKeysDocument", nfeOf(otherKey), false,
                 "o arquivo (" + std::to_string(nfeOf(otherKey).size()) +
                     " bytes) não é o documento desta chave: o documento é da chave " + otherKey},
        BodyCase{"AnMdfeListingTheKey",
                 "<MDFe><infMDFe Id=\"MDFe" + otherKey + "\"><infDoc><infNFe><chNFe>" + key +
                     "</chNFe></infNFe></infDoc></infMDFe></MDFe>",
                 false, "o arquivo ("},
        BodyCase{"ASignInPage", "<!DOCTYPE html><html><body>Entrar</body></html>", false,
                 "o arquivo (47 bytes) não é um documento XML: "},
        BodyCase{"TheServersRefusal",
                 "<retDistDFeInt><cStat>656</cStat><xMotivo>Rejeicao: Consumo Indevido</xMotivo></retDistDFeInt>",
                 false, "o arquivo (94 bytes) não é o documento desta chave: "}),
    [](const auto& info) { return std::string(info.param.name); });

// What can stand under the name besides an ordinary readable file. A server's reply has no
// counterpart to most of these, so the check is run alone, without a download to compare.
class StandingFileKinds : public testing::Test {
protected:
    std::string file() const { return folder.folderText() + key + ".xml"; }
    TempDir folder;
    TransferLimits limits{5, 5, 1024 * 1024};
};

TEST_F(StandingFileKinds, NothingThere) {
    const StandingDocument standing = standingDocument(file(), limits, key);
    EXPECT_FALSE(standing.isDocument);
    EXPECT_EQ(standing.why, "nenhum arquivo");
}

// A missing folder is told in the same words as a missing file, not as an error of the system.
TEST_F(StandingFileKinds, InAFolderThatIsNotThere) {
    const std::string missing = folder.folderText() + "removida/" + key + ".xml";
    const StandingDocument standing = standingDocument(missing, limits, key);
    EXPECT_FALSE(standing.isDocument);
    EXPECT_EQ(standing.why, "nenhum arquivo");
}

TEST_F(StandingFileKinds, AFolderUnderTheName) {
    std::filesystem::create_directory(pathOf(file()));
    const StandingDocument standing = standingDocument(file(), limits, key);
    EXPECT_FALSE(standing.isDocument);
    // Only some reason is required here; its wording is left open.
    EXPECT_FALSE(standing.why.empty());
}

TEST_F(StandingFileKinds, LargerThanADownloadMayBe) {
    TransferLimits small = limits;
    small.maxBytes = 100 * 1024;
    writeFile(pathOf(file()), largeDocument());
    const StandingDocument standing = standingDocument(file(), small, key);
    EXPECT_FALSE(standing.isDocument);
    EXPECT_EQ(standing.why, "o arquivo passa de 102400 bytes");
    // The same file passes under the wider limit, which shows that its size alone caused the
    // refusal above.
    EXPECT_TRUE(standingDocument(file(), limits, key).isDocument);
}

TEST_F(StandingFileKinds, ACancelStopsTheReading) {
    writeFile(pathOf(file()), largeDocument());
    // Raised before the call, so the outcome does not hang on timing between threads. The document
    // itself is sound and within the limits; only the cancel can make the verdict false.
    std::atomic<bool> cancelled{true};
    TransferLimits cancelling = limits;
    cancelling.cancelled = &cancelled;
    EXPECT_FALSE(standingDocument(file(), cancelling, key).isDocument);
}

#ifndef _WIN32
// A link is not followed, however sound the document it points at: a link in a shared folder cannot make another
// file stand for the document.
TEST_F(StandingFileKinds, ASymbolicLinkToTheDocument) {
    TempDir elsewhere;
    // The target is a valid document of the right key, so following the link would give true and
    // fail the test.
    writeFile(elsewhere.path() / "doc.xml", nfeOf(key));
    std::filesystem::create_symlink(elsewhere.path() / "doc.xml", pathOf(file()));
    const StandingDocument standing = standingDocument(file(), limits, key);
    EXPECT_FALSE(standing.isDocument);
    EXPECT_EQ(standing.why, "um link simbólico, que não é seguido");
}

// A FIFO under the name is never waited on: no writer will ever come.
TEST_F(StandingFileKinds, AFifoUnderTheName) {
    // ASSERT, because without the FIFO the rest would be judging an empty place. A plain blocking
    // open for reading would wait for a writer, so a regression here shows as a test that hangs.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    const StandingDocument standing = standingDocument(file(), limits, key);
    EXPECT_FALSE(standing.isDocument);
    EXPECT_EQ(standing.why, "não é um arquivo comum");
}

TEST_F(StandingFileKinds, AFileThisUserCannotRead) {
    // Permission bits do not stop root, so the open would succeed and the expectation below would
    // fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    writeFile(pathOf(file()), nfeOf(key));
    ASSERT_EQ(::chmod(file().c_str(), 0), 0);
    const StandingDocument standing = standingDocument(file(), limits, key);
    EXPECT_FALSE(standing.isDocument);
    // A file that exists but cannot be opened must not be reported as "nenhum arquivo". The
    // system's own words after the prefix are not compared.
    EXPECT_TRUE(standing.why.starts_with("open: ")) << standing.why;
}
#endif

} // namespace
