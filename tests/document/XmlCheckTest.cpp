#include "XmlCheck.h"

#include <gtest/gtest.h>

using namespace retrieval;

namespace {

std::string largeDocument(size_t bytes) {
    std::string body = "<?xml version=\"1.0\"?><nfeProc>";
    while (body.size() < bytes)
        body += "<det nItem=\"1\"><prod><xProd>PARAFUSO</xProd></prod></det>";
    return body + "</nfeProc>";
}

bool checkedBeside(const std::string& body, size_t chunkSize) {
    BackgroundXmlCheck check;
    for (size_t at = 0; at < body.size(); at += chunkSize)
        if (!check.feed(std::string_view(body).substr(at, chunkSize))) return false;
    return check.finish();
}

bool checkedWhole(const std::string& body) {
    XmlCheck check;
    return check.feed(body) && check.finish();
}

struct Body {
    const char* name;
    std::string bytes;
};

class BackgroundXmlCheckVerdict : public testing::TestWithParam<Body> {};

// Several times the queue's bound, so that feeding waits for the checker.
const std::string large = largeDocument(4 * BackgroundXmlCheck::maxQueuedBytes);

TEST_P(BackgroundXmlCheckVerdict, IsTheVerdictOfTheCheckOnTheWholeBody) {
    const std::string& body = GetParam().bytes;
    for (size_t chunkSize : {size_t(1), size_t(7), size_t(16 * 1024), BackgroundXmlCheck::maxQueuedBytes + 1}) {
        if (chunkSize == 1 && body.size() > 100000) continue;
        EXPECT_EQ(checkedBeside(body, chunkSize), checkedWhole(body)) << "chunks of " << chunkSize;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundXmlCheckVerdict,
    testing::Values(Body{"Document", "<?xml version=\"1.0\"?><nfeProc><NFe/></nfeProc>"},
                    Body{"LargeDocument", large}, Body{"LargeDocumentCutShort", large.substr(0, large.size() - 3)},
                    Body{"LargeDocumentBrokenInTheMiddle", large.substr(0, large.size() / 2) + "<<" +
                                                               large.substr(large.size() / 2)},
                    Body{"HtmlPage", "<html><body>Erro</body></html>"}, Body{"Empty", ""},
                    Body{"TwoRoots", "<a/><b/>"}),
    [](const auto& info) { return std::string(info.param.name); });

// At the start, where the bytes are checked as they come, and past it, where the checker finds the fault on its
// own thread: from then on every chunk is refused.
TEST(BackgroundXmlCheck, RefusesFurtherBytesSoonAfterAFault) {
    for (const size_t before : {size_t(0), BackgroundXmlCheck::checkedAtOnce}) {
        BackgroundXmlCheck check;
        ASSERT_TRUE(check.feed("<a>" + std::string(before, ' ')));
        bool refused = !check.feed("<<");
        for (int i = 0; i < 1000000 && !refused; ++i)
            refused = !check.feed("<b/>");
        EXPECT_TRUE(refused) << before;
        EXPECT_FALSE(check.finish()) << before;
    }
}

TEST(BackgroundXmlCheck, AnUnfinishedCheckEndsWithItsOwner) {
    auto check = std::make_unique<BackgroundXmlCheck>();
    ASSERT_TRUE(check->feed(large.substr(0, BackgroundXmlCheck::maxQueuedBytes)));
    check.reset(); // must not wait for a finish() that never comes
}

} // namespace

namespace {

const std::string key = "35261211222333000181550010000001241876543211";
const std::string other = "35261211222333000181550010000001231000000001";

struct KeyCase {
    const char* name;
    std::string body;
    bool named;              // the body is the key's document
    std::string failure{};   // what it is told as, when it is not
};

void PrintTo(const KeyCase& row, std::ostream* out) {
    *out << row.name;
}

class KeyNamed : public testing::TestWithParam<KeyCase> {};

// A document names its key, or it is not the key's document: checked whole and as it streams, in pieces that cut
// the key in two.
TEST_P(KeyNamed, OrTheBodyIsAnotherDocument) {
    const KeyCase& row = GetParam();
    for (size_t piece : {row.body.size(), size_t(5)}) {
        BackgroundXmlCheck check;
        check.expectKey(key);
        bool fed = true;
        for (size_t at = 0; at < row.body.size(); at += piece)
            fed = fed && check.feed(std::string_view(row.body).substr(at, piece));
        EXPECT_EQ(fed && check.finish(), row.named) << "pieces of " << piece;
        EXPECT_EQ(check.isOtherDocument(), !row.named);
        if (!row.named) {
            EXPECT_EQ(check.failure(), row.failure);
        }
    }
}

const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

INSTANTIATE_TEST_SUITE_P(
    Bodies, KeyNamed,
    testing::Values(
        KeyCase{"AnNfeById", xml + "<nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>",
                true},
        KeyCase{"ACteById", xml + "<cteProc><CTe><infCte Id=\"CTe" + key + "\" versao=\"4.00\"/></CTe></cteProc>", true},
        KeyCase{"AnMdfeById", xml + "<mdfeProc><MDFe><infMDFe Id=\"MDFe" + key + "\"/></MDFe></mdfeProc>", true},
        KeyCase{"AnEventOnlyByItsChNFe",
                xml + "<procEventoNFe><evento><infEvento Id=\"ID110111" + key + "01\"><chNFe>" + key +
                    "</chNFe></infEvento></evento></procEventoNFe>",
                true},
        KeyCase{"ASummaryResNFe", xml + "<resNFe versao=\"1.01\"><chNFe>\n  " + key + "\n</chNFe></resNFe>", true},
        KeyCase{"AProtocolWithAPrefixedName", "<nfe:nfeProc xmlns:nfe=\"x\"><nfe:protNFe><nfe:chNFe>" + key +
                                                  "</nfe:chNFe></nfe:protNFe></nfe:nfeProc>",
                true},
        KeyCase{"AnotherKeysDocument",
                xml + "<nfeProc><NFe><infNFe Id=\"NFe" + other + "\"/></NFe><protNFe><chNFe>" + other +
                    "</chNFe></protNFe></nfeProc>",
                false, "o documento de outra chave (" + other + ")"},
        KeyCase{"AnErrorDocument", xml + "<retorno><erro>Documento inexistente</erro></retorno>", false,
                "um XML que não nomeia a chave nem outra (elemento raiz retorno)"},
        KeyCase{"TheKeyOnlyInAComment", xml + "<nfeProc><!-- " + key + " --><NFe/></nfeProc>", false,
                "um XML que não nomeia a chave nem outra (elemento raiz nfeProc)"},
        KeyCase{"TheKeyInTextThatIsNoChElement", xml + "<nfeProc><obs>" + key + "</obs></nfeProc>", false,
                "um XML que não nomeia a chave nem outra (elemento raiz nfeProc)"},
        KeyCase{"TheKeyAsThePrefixOfALongerNumber",
                xml + "<nfeProc><NFe><infNFe Id=\"NFe" + key + "1\"/></NFe><chNFe>" + key + "7</chNFe></nfeProc>",
                false, "um XML que não nomeia a chave nem outra (elemento raiz nfeProc)"},
        KeyCase{"AChElementWithAnElementInside", xml + "<nfeProc><chNFe><b>" + key + "</b></chNFe></nfeProc>", false,
                "um XML que não nomeia a chave nem outra (elemento raiz nfeProc)"}),
    [](const auto& info) { return std::string(info.param.name); });

// No key asked for, or one that no document can name (not 44 digits): only the XML is judged.
TEST(KeyNamed, IsLookedForOnlyWhereAKeyCanBeNamed) {
    for (const std::string& asked : {std::string(), std::string("3526"), key + "9"}) {
        XmlCheck check;
        check.expectKey(asked);
        EXPECT_TRUE(check.feed(xml + "<retorno/>") && check.finish()) << asked;
    }
    XmlCheck punctuated; // the key as a person types it, its punctuation aside
    punctuated.expectKey("3526 1211 2223 3300 0181 5500 1000 0001 2418 7654 3211");
    EXPECT_TRUE(punctuated.feed(xml + "<resNFe><chNFe>" + key + "</chNFe></resNFe>") && punctuated.finish());
}

} // namespace
