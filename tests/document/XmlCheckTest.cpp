/*
 * Checks that a body arriving in chunks gets the same verdict as one checked whole, and that a
 * body is told apart as the asked key's document, another document or an HTML page. The first part
 * feeds BackgroundXmlCheck, which checks past a certain size on its own thread behind a bounded
 * queue, and compares it with a plain XmlCheck. The second gives the check a key before the first
 * feed, streams the body in pieces, and reads finish(), isOtherDocument(), isHtmlPage() and
 * failure(). Feeding stops at the first refusal, and finish() is asked only where every chunk was
 * accepted, except where a test looks at finish() after a fault.
 */
#include "XmlCheck.h"

#include <gtest/gtest.h>

using namespace retrieval;

namespace {

// Whole 57-byte elements are added until the size is reached, so the result is well formed and
// somewhat longer than asked. For 100 bytes the 30-byte start grows to 87, then 144, and the
// closing tag makes it 154.
std::string largeDocument(size_t bytes) {
    std::string body = "<?xml version=\"1.0\"?><nfeProc>";
    while (body.size() < bytes)
        body += "<det nItem=\"1\"><prod><xProd>PARAFUSO</xProd></prod></det>";
    return body + "</nfeProc>";
}

// A refused chunk already is the verdict, so the rest is not fed. An empty body feeds nothing and
// leaves the verdict to finish(). The chunk size must be above zero, or the loop would not
// advance.
bool checkedBeside(const std::string& body, size_t chunkSize) {
    BackgroundXmlCheck check;
    // The last chunk may be shorter, since substr stops at the end of the body.
    for (size_t at = 0; at < body.size(); at += chunkSize)
        if (!check.feed(std::string_view(body).substr(at, chunkSize))) return false;
    return check.finish();
}

// In chunks of sizes taken in turn: small ones, which a waiting check is not woken for, then one too large for the
// room they leave in the queue.
bool checkedBesideInTurn(const std::string& body, const std::vector<size_t>& sizes) {
    BackgroundXmlCheck check;
    // The step runs after the loop's body, so the chunk fed and the advance past it use the same
    // turn; only then does the turn move on. Increasing it earlier would skip or repeat bytes.
    for (size_t at = 0, turn = 0; at < body.size(); at += sizes[turn++ % sizes.size()])
        if (!check.feed(std::string_view(body).substr(at, sizes[turn % sizes.size()]))) return false;
    return check.finish();
}

// The reference verdict: the whole body in one feed, with no queue and no second thread.
bool checkedWhole(const std::string& body) {
    XmlCheck check;
    return check.feed(body) && check.finish();
}

struct Body {
    const char* name;
    std::string bytes;
};

// The rows carry no expected verdict; checkedWhole supplies it for each body.
class BackgroundXmlCheckVerdict : public testing::TestWithParam<Body> {};

// Several times the queue's bound, so that feeding waits for the checker.
const std::string large = largeDocument(4 * BackgroundXmlCheck::maxQueuedBytes);

TEST_P(BackgroundXmlCheckVerdict, IsTheVerdictOfTheCheckOnTheWholeBody) {
    const std::string& body = GetParam().bytes;
    // The sizes run from single bytes, which cut every tag, to one byte more than the queue's
    // whole bound, a chunk that could not fit even into an empty queue.
    for (size_t chunkSize : {size_t(1), size_t(7), size_t(16 * 1024), BackgroundXmlCheck::maxQueuedBytes + 1}) {
        // One feed per byte is kept to bodies of at most 100000 bytes; larger ones start at chunks
        // of 7.
        if (chunkSize == 1 && body.size() > 100000) continue;
        EXPECT_EQ(checkedBeside(body, chunkSize), checkedWhole(body)) << "chunks of " << chunkSize;
    }
    // The large chunk is the bound less 10240 bytes, so it exactly fills the queue beside one
    // waiting small chunk. With two or three still waiting it exceeds the bound by 10240 or 20480
    // bytes.
    const size_t small = 10 * 1024, nearlyTheQueue = BackgroundXmlCheck::maxQueuedBytes - small;
    EXPECT_EQ(checkedBesideInTurn(body, {small, small, small, nearlyTheQueue}), checkedWhole(body));
}

// The faults sit in different places. The document cut short loses its last three bytes and ends
// in an open closing tag, which only the end of the body reveals, while the one broken in the
// middle has half its bytes still to come when the fault is met.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundXmlCheckVerdict,
    testing::Values(Body{"Document", "<?xml version=\"1.0\"?><nfeProc><NFe/></nfeProc>"},
                    Body{"LargeDocument", large}, Body{"LargeDocumentCutShort", large.substr(0, large.size() - 3)},
                    // Past the bytes checked at once by less than a batch: the check is woken by the end alone.
                    Body{"DocumentPastTheStartBySomeChunks",
                         largeDocument(BackgroundXmlCheck::checkedAtOnce + BackgroundXmlCheck::wakeAtBytes / 2)},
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
        // Well formed so far: an open element and blanks. With checkedAtOnce blanks, the three
        // bytes of the tag already carry the body past the part that is checked as it comes.
        ASSERT_TRUE(check.feed("<a>" + std::string(before, ' ')));
        // Past the start this chunk may still be accepted, because the checker's thread may not
        // have reached it yet.
        bool refused = !check.feed("<<");
        // Harmless chunks go in until the fault found on the other thread shows as a refusal. The
        // number of tries is bounded so that a refusal that never comes fails the test instead of
        // hanging it.
        for (int i = 0; i < 1000000 && !refused; ++i)
            refused = !check.feed("<b/>");
        EXPECT_TRUE(refused) << before;
        // The fault must also hold at the end, not only in the refused feed.
        EXPECT_FALSE(check.finish()) << before;
    }
}

TEST(BackgroundXmlCheck, AnUnfinishedCheckEndsWithItsOwner) {
    // Held by pointer so that the check can be destroyed at a chosen point, before the test ends.
    auto check = std::make_unique<BackgroundXmlCheck>();
    // About a quarter of the large document, so its root is still open and the check is in
    // mid-body when it is destroyed.
    ASSERT_TRUE(check->feed(large.substr(0, BackgroundXmlCheck::maxQueuedBytes)));
    check.reset(); // must not wait for a finish() that never comes
}

} // namespace

namespace {

// Its digits 21 and 22 are 55. The strings derived from it below are built at start-up in the
// order they stand, so it must stay above them.
const std::string key = "35261211222333000181550010000001241876543211";
// Shares its first 33 digits with the key above, so comparing only a beginning would take one for
// the other.
const std::string other = "35261211222333000181550010000001231000000001";

// The key of another model, as an access key carries it in its digits 21 and 22.
std::string keyOfModel(const char* model, const std::string& of = key) {
    // Replaces the characters at positions 20 and 21 and keeps the rest: "65" turns ...0181 55
    // 001... into ...0181 65 001.... The last digit is not computed anew, so these keys serve for
    // comparison, not for judging the check digit.
    return of.substr(0, 20) + model + of.substr(22);
}

// The complement has the same model as cte but comes from the other key, so the two differ only in
// their later digits.
const std::string nfce = keyOfModel("65"), cte = keyOfModel("57"), cteOs = keyOfModel("67"),
                  mdfe = keyOfModel("58"), bpe = keyOfModel("63"), nf3e = keyOfModel("66"), nfcom = keyOfModel("62"),
                  complement = keyOfModel("57", other);

struct KeyCase {
    const char* name;
    std::string body;
    bool named;              // the body is the key's document
    // Rows for another key that are named pass an empty text here, only to reach the field after
    // it.
    std::string failure{};   // what it is told as, when it is not
    std::string asked = key; // the key the run asks for
};

// What a well-formed body of no key's is told as.
std::string ofNoKey(const std::string& rootAndReason) {
    // The argument is everything after "elemento raiz": the root's name alone, as in "nfeProc", or
    // the name, a semicolon and the reason, as in "resNFe; chNFe ...".
    return "um XML que não é o documento de chave alguma (elemento raiz " + rootAndReason + ")";
}

void PrintTo(const KeyCase& row, std::ostream* out) {
    *out << row.name;
}

class KeyNamed : public testing::TestWithParam<KeyCase> {};

// A body is the key's document when its identity is the key: the Id of its signed part, else the identity
// element of an event, a summary or a protocol; keys elsewhere in it are other documents'. Checked whole and as it
// streams, in pieces that cut the key in two.
TEST_P(KeyNamed, OrTheBodyIsAnotherDocument) {
    const KeyCase& row = GetParam();
    // Five bytes is shorter than the key, so no single piece ever holds all of it and the check
    // must carry its state from one feed to the next.
    for (size_t piece : {row.body.size(), size_t(5)}) {
        BackgroundXmlCheck check;
        // The key is set before the first byte, since the identity may stand near the start of the
        // body.
        check.expectKey(row.asked);
        bool fed = true;
        for (size_t at = 0; at < row.body.size(); at += piece)
            fed = fed && check.feed(std::string_view(row.body).substr(at, piece));
        // Either a feed or finish() may be the one to refuse; the row says only whether the body
        // passes as a whole.
        EXPECT_EQ(fed && check.finish(), row.named) << "pieces of " << piece;
        // Every body here that is not the key's counts as another document, including error
        // answers that name no key at all.
        EXPECT_EQ(check.isOtherDocument(), !row.named);
        if (!row.named) {
            EXPECT_EQ(check.failure(), row.failure);
        }
    }
}

// Rows that need another encoding, a prefixed root straight away or no declaration write their own
// start instead.
const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The signed part's Id outranks keys found elsewhere: an MDF-e listing the asked NF-e is told as
// its own key's. The status answer repeating the key in chNFe is still no key's document. In the
// reasons cStat comes before xMotivo even where the body has them the other way round, numbers
// stand bare and other texts are quoted. In TheFirstTextsOfAnotherError the fourth text, hora, is
// left out. In ARefusalWithPrefixedNames the CR LF counts as one line end, which with the blank
// after it leaves two spaces after "Rejeicao:".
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
                false, "o documento é da chave " + other},
        KeyCase{"AnErrorDocument", xml + "<retorno><erro>Documento inexistente</erro></retorno>", false,
                "um XML que não é o documento de chave alguma (elemento raiz retorno; erro \"Documento inexistente\")"},
        KeyCase{"TheKeyOnlyInAComment", xml + "<nfeProc><!-- " + key + " --><NFe/></nfeProc>", false,
                "um XML que não é o documento de chave alguma (elemento raiz nfeProc)"},
        KeyCase{"TheKeyInTextThatIsNoChElement", xml + "<nfeProc><obs>" + key + "</obs></nfeProc>", false,
                "um XML que não é o documento de chave alguma (elemento raiz nfeProc; obs " + key + ")"},
        KeyCase{"TheKeyAsThePrefixOfALongerNumber",
                xml + "<nfeProc><NFe><infNFe Id=\"NFe" + key + "1\"/></NFe><chNFe>" + key + "7</chNFe></nfeProc>",
                false, "um XML que não é o documento de chave alguma (elemento raiz nfeProc; chNFe " + key + "7)"},
        KeyCase{"AChElementWithAnElementInside", xml + "<nfeProc><chNFe><b>" + key + "</b></chNFe></nfeProc>", false,
                "um XML que não é o documento de chave alguma (elemento raiz nfeProc; b " + key + ")"},
        // The server's own refusal says why in its status, whatever comes before it.
        KeyCase{"TheDistributionsRefusal",
                xml + "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><tpAmb>1</tpAmb>"
                      "<verAplic>1.0</verAplic><cStat>656</cStat><xMotivo>Rejeicao: Consumo Indevido</xMotivo>"
                      "<dhResp>2026-01-01T10:00:00-03:00</dhResp><ultNSU>000000000000000</ultNSU></retDistDFeInt>",
                false,
                "um XML que não é o documento de chave alguma (elemento raiz retDistDFeInt; cStat 656, xMotivo \"Rejeicao: "
                "Consumo Indevido\")"},
        KeyCase{"ARefusalWithPrefixedNames",
                "<ns2:retConsSitNFe xmlns:ns2=\"http://www.portalfiscal.inf.br/nfe\"><ns2:tpAmb>1</ns2:tpAmb>"
                "<ns2:xMotivo>\n  Rejeicao:\r\n Acesso &#224; base &lt;negado&gt; <![CDATA[hoje]]></ns2:xMotivo>"
                "<ns2:cStat> 217 </ns2:cStat></ns2:retConsSitNFe>",
                false,
                "um XML que não é o documento de chave alguma (elemento raiz ns2:retConsSitNFe; cStat 217, xMotivo "
                "\"Rejeicao:  Acesso à base <negado> hoje\")"},
        KeyCase{"AStatusAlone", xml + "<retorno><cStat>999</cStat><obs>x</obs></retorno>", false,
                "um XML que não é o documento de chave alguma (elemento raiz retorno; cStat 999)"},
        // Without a status, its first few texts: blank ones and those of elements with elements inside aside.
        KeyCase{"TheFirstTextsOfAnotherError",
                xml + "<erro>aviso<codigo>  </codigo><codigo>404</codigo><detalhes><mensagem>Documento não "
                      "encontrado</mensagem><servidor>a1</servidor></detalhes><hora>10:00</hora></erro>",
                false,
                "um XML que não é o documento de chave alguma (elemento raiz erro; codigo 404, mensagem \"Documento não "
                "encontrado\", servidor \"a1\")"},
        // A long text is cut short on a character's boundary, and never kept whole.
        KeyCase{"ALongReason",
                xml + "<retorno><xMotivo>a" + [] {
                    // Eighty two-byte characters after a single "a": the nth of them takes bytes
                    // 2n and 2n + 1, so the fiftieth lies across bytes 100 and 101.
                    std::string text;
                    for (int i = 0; i < 80; ++i)
                        text += "\xC3\xA7";
                    return text;
                }() + std::string(100000, 'x') + "  \n </xMotivo></retorno>",
                false,
                "um XML que não é o documento de chave alguma (elemento raiz retorno; xMotivo \"a" + [] {
                    // The part kept is "a" and 49 characters, 1 + 98 = 99 bytes; a hundredth byte
                    // would cut the next character in two. The text without its trailing blanks
                    // has 1 + 160 + 100000 = 100161 bytes, which leaves the 100062 told as
                    // missing.
                    std::string text;
                    for (int i = 0; i < 49; ++i)
                        text += "\xC3\xA7";
                    return text;
                }() + "… (mais 100062 bytes)\")"},
        // Each model's document, as it is saved: by the Id of its signed part, whatever it lists of others.
        KeyCase{"AnNfeWithItsProtocolAndSignature",
                xml + "<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe" + key +
                    "\" versao=\"4.00\"><ide><cUF>35</cUF><NFref><refNFe>" + other + "</refNFe></NFref></ide>"
                    "<exporta><chNFe>" + other + "</chNFe></exporta></infNFe><Signature "
                    "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference URI=\"#NFe" + key +
                    "\"><DigestValue>q2Xy=</DigestValue></Reference></SignedInfo><SignatureValue>AbC=</SignatureValue>"
                    "</Signature></NFe><protNFe versao=\"4.00\"><infProt Id=\"ID135260000000001\"><chNFe>" + key +
                    "</chNFe><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>"
                    "</nfeProc>",
                true},
        KeyCase{"AnNfeWithoutItsProtocol",
                xml + "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe" + key +
                    "\" versao=\"4.00\"><ide/></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></NFe>",
                true},
        KeyCase{"AnNfce",
                xml + "<nfeProc><NFe><infNFe Id=\"NFe" + nfce + "\"/><infNFeSupl><qrCode><![CDATA[https://x/?p=" + nfce +
                    "|2|1]]></qrCode></infNFeSupl></NFe><protNFe><infProt><chNFe>" + nfce +
                    "</chNFe></infProt></protNFe></nfeProc>",
                true, "", nfce},
        KeyCase{"ACteWithItsProtocol",
                xml + "<cteProc><CTe><infCte Id=\"CTe" + cte + "\"><infCTeNorm><infDoc><infNFe><chave>" + key +
                    "</chave></infNFe></infDoc></infCTeNorm></infCte></CTe><protCTe><infProt><chCTe>" + cte +
                    "</chCTe></infProt></protCTe></cteProc>",
                true, "", cte},
        KeyCase{"ACteOs", xml + "<cteOSProc><CTeOS><infCte Id=\"CTe" + cteOs + "\"/></CTeOS></cteOSProc>", true, "", cteOs},
        KeyCase{"AnMdfeListingItsNfes",
                xml + "<mdfeProc><MDFe><infMDFe Id=\"MDFe" + mdfe + "\"><infDoc><infMunDescarga><infNFe><chNFe>" + key +
                    "</chNFe></infNFe></infMunDescarga></infDoc></infMDFe></MDFe></mdfeProc>",
                true, "", mdfe},
        KeyCase{"ABpe", xml + "<bpeProc><BPe><infBPe Id=\"BPe" + bpe + "\"/></BPe></bpeProc>", true, "", bpe},
        KeyCase{"AnNf3e", xml + "<nf3eProc><NF3e><infNF3e Id=\"NF3e" + nf3e + "\"/></NF3e></nf3eProc>", true, "", nf3e},
        KeyCase{"AnNfcom", xml + "<nfcomProc><NFCom><infNFCom Id=\"NFCom" + nfcom + "\"/></NFCom></nfcomProc>", true,
                "", nfcom},
        // Of an event, a summary or a protocol alone, the identity element.
        KeyCase{"AnNfeEventWithItsAnswer",
                xml + "<procEventoNFe><evento><infEvento Id=\"ID110112" + key + "01\"><cOrgao>35</cOrgao><chNFe>" + key +
                    "</chNFe><detEvento><chNFeRef>" + other + "</chNFeRef></detEvento></infEvento></evento><retEvento>"
                    "<infEvento><chNFe>" + key + "</chNFe></infEvento></retEvento></procEventoNFe>",
                true},
        KeyCase{"ACteEvent",
                xml + "<procEventoCTe><eventoCTe><infEvento Id=\"ID110111" + cte + "01\"><chCTe>" + cte +
                    "</chCTe></infEvento></eventoCTe><retEventoCTe><infEvento><chCTe>" + cte +
                    "</chCTe></infEvento></retEventoCTe></procEventoCTe>",
                true, "", cte},
        KeyCase{"AnEventsSummary",
                xml + "<resEvento versao=\"1.01\"><cOrgao>35</cOrgao><chNFe>" + key +
                    "</chNFe><tpEvento>110111</tpEvento></resEvento>",
                true},
        KeyCase{"APrefixedDocument",
                "<nfe:nfeProc xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\"><nfe:NFe><nfe:infNFe Id=\"NFe" + key +
                    "\"/></nfe:NFe></nfe:nfeProc>",
                true},
        // The key's text as XML may carry it.
        KeyCase{"ABomAndCrLf",
                "\xEF\xBB\xBF" + xml + "\r\n<resNFe>\r\n  <chNFe>\r\n" + key + "\r\n  </chNFe>\r\n</resNFe>\r\n", true},
        KeyCase{"TheKeyInCdata", xml + "<resNFe><chNFe><![CDATA[ " + key.substr(0, 20) + "]]>" + key.substr(20) +
                                     "</chNFe></resNFe>",
                true},
        KeyCase{"TheKeyInCharacterReferences",
                xml + "<resNFe><chNFe>&#51;&#x35;" + key.substr(2) + "&#10;</chNFe></resNFe>", true},
        KeyCase{"TheKeyAfterALongRunOfBlanks",
                xml + "<resNFe><chNFe>" + std::string(89, '\n') + key + std::string(5000, ' ') + "</chNFe></resNFe>",
                true},
        KeyCase{"IsoLatin1",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><nfeProc><NFe><infNFe Id=\"NFe" + key +
                    "\"><emit><xNome>Padaria S\xE3o Jo\xE3o</xNome></emit></infNFe></NFe></nfeProc>",
                true},
        // What lists the key, or names it elsewhere, is another document.
        KeyCase{"AnMdfeListingTheKey",
                xml + "<mdfeProc><MDFe><infMDFe Id=\"MDFe" + mdfe + "\"><infDoc><infMunDescarga><infNFe><chNFe>" + key +
                    "</chNFe></infNFe></infMunDescarga></infDoc></infMDFe></MDFe><protMDFe><infProt><chMDFe>" + mdfe +
                    "</chMDFe></infProt></protMDFe></mdfeProc>",
                false, "o documento é da chave " + mdfe},
        KeyCase{"ACteListingTheKey",
                xml + "<cteProc><CTe><infCte Id=\"CTe" + cte + "\"><infCTeNorm><infDoc><infNFe><chave>" + key +
                    "</chave></infNFe></infDoc></infCTeNorm></infCte></CTe></cteProc>",
                false, "o documento é da chave " + cte},
        KeyCase{"ACteComplementNamingTheCte",
                xml + "<cteProc><CTe><infCte Id=\"CTe" + complement + "\"><infCteComp><chCTe>" + cte +
                    "</chCTe></infCteComp></infCte></CTe></cteProc>",
                false, "o documento é da chave " + complement, cte},
        KeyCase{"AnotherKeysNfeWhoseProtocolNamesTheKey",
                xml + "<nfeProc><NFe><infNFe Id=\"NFe" + other + "\"/></NFe><protNFe><infProt><chNFe>" + key +
                    "</chNFe></infProt></protNFe></nfeProc>",
                false, "o documento é da chave " + other},
        KeyCase{"AnotherKeysEventReferringToTheKey",
                xml + "<procEventoNFe><evento><infEvento Id=\"ID110112" + other + "01\"><chNFe>" + other +
                    "</chNFe><detEvento><chNFeRef>" + key + "</chNFeRef></detEvento></infEvento></evento>"
                    "</procEventoNFe>",
                false, "o documento é da chave " + other},
        KeyCase{"AStatusAnswerEchoingTheKey",
                xml + "<retConsSitNFe><tpAmb>1</tpAmb><cStat>217</cStat><xMotivo>Rejeicao: NF-e nao consta na base de "
                      "dados da SEFAZ</xMotivo><chNFe>" + key + "</chNFe></retConsSitNFe>",
                false, ofNoKey("retConsSitNFe; cStat 217, xMotivo \"Rejeicao: NF-e nao consta na base de dados da SEFAZ\"")},
        KeyCase{"TheKeyInTheIdOfNoSignedPart", xml + "<nfeProc><det Id=\"NFe" + key + "\"/></nfeProc>", false,
                ofNoKey("nfeProc")},
        KeyCase{"TheKeyInOtherText", xml + "<resNFe><chNFe>chave " + key + "</chNFe></resNFe>", false,
                ofNoKey("resNFe; chNFe \"chave " + key + "\"")},
        KeyCase{"TheKeyCutByABlank",
                xml + "<resNFe><chNFe>" + key.substr(0, 22) + " " + key.substr(22) + "</chNFe></resNFe>", false,
                ofNoKey("resNFe; chNFe \"" + key.substr(0, 22) + " " + key.substr(22) + "\"")}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageCase {
    const char* name;
    std::string body;
    // Whether the body is told as a page. False says nothing about its being the key's document.
    bool page;
};

void PrintTo(const PageCase& row, std::ostream* out) {
    *out << row.name;
}

class HtmlPage : public testing::TestWithParam<PageCase> {};

// A sign-in or error page is told as one from its first few KiB, however its bytes are cut: what may stand before
// its doctype or html element aside; anything else is no page, even where it says html further on.
TEST_P(HtmlPage, IsToldFromTheStartOfTheBody) {
    const PageCase& row = GetParam();
    // The free function judges the body in one look; the checks below must agree with it however
    // the bytes are cut.
    EXPECT_EQ(startsAsHtmlPage(row.body), row.page);
    // For the empty body the first piece size is 0, which does no harm because the loop is then
    // never entered.
    for (size_t piece : {row.body.size(), size_t(1), size_t(5)}) {
        XmlCheck check;
        // With a key asked, a page must be told as a page and not as an XML that is no key's
        // document.
        check.expectKey(key);
        bool fed = true;
        for (size_t at = 0; at < row.body.size(); at += piece)
            fed = fed && check.feed(std::string_view(row.body).substr(at, piece));
        const bool document = fed && check.finish();
        EXPECT_EQ(check.isHtmlPage(), row.page) << "pieces of " << piece;
        // Only pages have their verdict checked here, since the other rows mix the key's document
        // with bodies that are not.
        if (row.page) {
            EXPECT_FALSE(document) << "pieces of " << piece;
            // The same text is expected whether or not the page is also well-formed XML.
            EXPECT_EQ(check.failure(), "uma página HTML") << "pieces of " << piece;
        }
    }
}

// 5007 bytes in all, enough to put the doctype after it beyond the part that is looked at.
const std::string longComment = "<!--" + std::string(5000, '-') + "-->";

// Case does not matter, and a byte order mark, blanks, an XML declaration, comments and
// instructions may come first. A comment's content does not count: in ADocumentAfterComments the
// html element is only inside one, and in AnUnclosedComment the doctype never leaves it. The
// element's name must be html as a whole, so htmlDoc is no page, and so must the doctype's. Plain
// text before the doctype also rules a page out.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HtmlPage,
    testing::Values(
        PageCase{"ADoctype", "<!DOCTYPE html>\n<html><body>Erro</body></html>", true},
        PageCase{"AnHtmlElement", "<HTML lang=\"pt-BR\"><body>Entrar<br></body></HTML>", true},
        PageCase{"ALowerCaseDoctypeAfterAComment", "<!-- portal do provedor --><!doctype html><p>Entrar", true},
        PageCase{"AfterAnXmlDeclaration",
                 xml + "\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html><body><p>Entrar</body></html>",
                 true},
        PageCase{"AfterABomBlanksADeclarationCommentsAndAnInstruction",
                 "\xEF\xBB\xBF \r\n" + xml +
                     "<!-- a -->\t<?xml-stylesheet href=\"a.css\"?>\r\n<!-- <nfeProc> --><html/>",
                 true},
        PageCase{"ADocument", xml + "<nfeProc><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>", false},
        PageCase{"ADocumentAfterComments", xml + "<!-- html --><!--<html>--><nfeProc/>", false},
        PageCase{"AnElementWhoseNameBeginsWithHtml", "<htmlDoc><p>Entrar</p></htmlDoc>", false},
        PageCase{"ADoctypeOfAnotherName", "<!DOCTYPE nfeProc><nfeProc/>", false},
        PageCase{"TextBeforeThePage", "Erro <!doctype html><p>Entrar", false},
        PageCase{"AnUnclosedComment", "<!-- <!doctype html>", false},
        PageCase{"APagePastTheLook", longComment + "<!doctype html><p>Entrar", false},
        PageCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// No key asked for, or one that no document can name (not 44 digits): only the XML is judged.
TEST(KeyNamed, IsLookedForOnlyWhereAKeyCanBeNamed) {
    // No digits, 4 digits and 45 digits: none can be a key.
    for (const std::string& asked : {std::string(), std::string("3526"), key + "9"}) {
        XmlCheck check;
        check.expectKey(asked);
        // The body is well formed and names no key, so it passes only if the key asked for is not
        // looked for.
        EXPECT_TRUE(check.feed(xml + "<retorno/>") && check.finish()) << asked;
    }
    XmlCheck punctuated; // the key as a person types it, its punctuation aside
    punctuated.expectKey("3526 1211 2223 3300 0181 5500 1000 0001 2418 7654 3211");
    // The body carries the bare 44 digits, so it is accepted only if the punctuation was taken out
    // of the key asked for.
    EXPECT_TRUE(punctuated.feed(xml + "<resNFe><chNFe>" + key + "</chNFe></resNFe>") && punctuated.finish());
}

} // namespace
