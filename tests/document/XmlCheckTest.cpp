/*
 * Holds the threaded checker to the verdict of the plain one: the same body is fed to
 * BackgroundXmlCheck in chunks and to XmlCheck in one piece, and the answers must agree. Two
 * further tests cover how a fault reaches the feeding side and what happens when the checker is
 * destroyed before finish().
 */
#include "XmlCheck.h"

#include <gtest/gtest.h>

using namespace retrieval;

namespace {

// The size is a lower limit: whole elements are added until it is reached, and the closing tag
// comes on top.
std::string largeDocument(size_t bytes) {
    std::string body = "<?xml version=\"1.0\"?><nfeProc>";
    while (body.size() < bytes)
        body += "<det nItem=\"1\"><prod><xProd>PARAFUSO</xProd></prod></det>";
    return body + "</nfeProc>";
}

// An empty body is never fed, so finish() alone decides. A refused chunk ends the run at once with
// false, without calling finish().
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
    // Small chunks split tags at arbitrary places; the last size exceeds the queue's bound with a
    // single chunk, which must still get through.
    for (size_t chunkSize : {size_t(1), size_t(7), size_t(16 * 1024), BackgroundXmlCheck::maxQueuedBytes + 1}) {
        if (chunkSize == 1 && body.size() > 100000) continue;
        EXPECT_EQ(checkedBeside(body, chunkSize), checkedWhole(body)) << "chunks of " << chunkSize;
    }
}

// No verdicts are listed, since XmlCheck supplies the expected one. The cut-short document loses
// "oc>" from its closing tag, so nothing is malformed until the input ends and only finish() can
// tell.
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
        // Past the bytes checked at once, this call may still return true because the other thread
        // has not reached the fault yet. Hence the repeated feeding, with a limit so that a
        // checker that never refuses fails the test instead of hanging it.
        bool refused = !check.feed("<<");
        for (int i = 0; i < 1000000 && !refused; ++i)
            refused = !check.feed("<b/>");
        EXPECT_TRUE(refused) << before;
        EXPECT_FALSE(check.finish()) << before;
    }
}

TEST(BackgroundXmlCheck, AnUnfinishedCheckEndsWithItsOwner) {
    auto check = std::make_unique<BackgroundXmlCheck>();
    // Fills the queue up to its bound, so the checker may well be busy when it is destroyed.
    ASSERT_TRUE(check->feed(large.substr(0, BackgroundXmlCheck::maxQueuedBytes)));
    check.reset(); // must not wait for a finish() that never comes
}

} // namespace
