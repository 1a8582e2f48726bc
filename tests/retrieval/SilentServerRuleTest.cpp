// A list's judgement of a server that stopped answering, as a table of what the documents' roads heard: each road
// counted on its own, a saved document or an answer on the tripped road puts the list back to work, a document
// that took no road changes nothing, and the probes give up after about a minute.
#include "SilentServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace retrieval;

namespace {

constexpr Heard N = Heard::notAsked, A = Heard::answered, U = Heard::unanswered;

struct Step {
    Heard download, query;
    bool saved = false;
    bool probe = false;
    int second = 0; // since the list began
};

std::vector<Step> times(int n, Step step) {
    return std::vector<Step>(static_cast<size_t>(n), step);
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RuleCase {
    const char* name;
    std::vector<Step> steps;
    SilentServer::State state;
    std::string why = {}; // when given up, or probed: the words of whyGivenUp
};

void PrintTo(const RuleCase& row, std::ostream* out) {
    *out << row.name;
}

class SilentServerRule : public testing::TestWithParam<RuleCase> {};

TEST_P(SilentServerRule, JudgesEachRoadOnItsOwn) {
    const RuleCase& row = GetParam();
    SilentServer rule;
    const auto start = SilentServer::Clock::time_point{};
    for (const Step& step : row.steps)
        rule.ended({step.download, step.query}, step.saved, step.probe, "causa " + std::to_string(step.second),
                   start + std::chrono::seconds(step.second));
    EXPECT_EQ(rule.state(), row.state);
    if (!row.why.empty()) EXPECT_EQ(rule.whyGivenUp(), row.why);
}

using State = SilentServer::State;

INSTANTIATE_TEST_SUITE_P(
    Sequences, SilentServerRule,
    testing::Values(
        // A proxy that swallows every download while the query, straight, answers.
        RuleCase{"SilentDownloadsWhileTheQueryAnswers", times(8, {U, A}), State::probed,
                 "o download de 8 documentos seguidos não teve resposta"},
        RuleCase{"SilentQueriesAfterDownloadsAnswered", times(8, {A, U}), State::probed,
                 "a consulta de 8 documentos seguidos não teve resposta"},
        RuleCase{"SevenAreNotEnough", times(7, {U, U}), State::answering},
        RuleCase{"AnAnswerOnTheRoadStartsItsCountAgain", times(7, {U, A}) + times(1, {A, A}) + times(7, {U, A}),
                 State::answering},
        // The query answering is no answer of the download's.
        RuleCase{"TheOtherRoadsAnswerDoesNot", times(4, {U, A}) + times(4, {U, A}), State::probed},
        RuleCase{"ASavedDocumentStartsBothAgain", times(7, {A, U}) + times(1, {A, N, true}) + times(7, {A, U}),
                 State::answering},
        // A key refused, a folder that refuses the file: no road taken.
        RuleCase{"ADocumentThatTookNoRoadChangesNothing", times(7, {U, U}) + times(5, {N, N}) + times(1, {U, U}),
                 State::probed},
        RuleCase{"AProbeAnsweredOnTheTrippedRoad",
                 times(8, {U, A}) + std::vector<Step>{{A, A, false, true, 5}}, State::answering},
        RuleCase{"AProbeAnsweredOnTheOtherRoadOnly",
                 times(8, {U, A}) + std::vector<Step>{{U, A, false, true, 5}}, State::probed},
        // Probes after 5, 10 and 20 s, each of them silent: past a minute of probing the list gives up.
        RuleCase{"ProbesGiveUpAfterAboutAMinute",
                 times(8, {U, U}) + std::vector<Step>{{U, U, false, true, 8}, {U, U, false, true, 21},
                                                      {U, U, false, true, 44}},
                 State::givenUp, "o download de 11 documentos seguidos não teve resposta"},
        RuleCase{"AnswersDoNotReviveAListGivenUp",
                 times(8, {U, U}) + std::vector<Step>{{U, U, false, true, 8}, {U, U, false, true, 21},
                                                      {U, U, false, true, 44}, {A, A, true, false, 45}},
                 State::givenUp}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SilentServerRule, TellsTheLastCauseSeen) {
    SilentServer rule;
    rule.ended({U, A}, false, false, "proxy: o túnel foi recusado com HTTP 407");
    rule.ended({A, A}, false, false, "download: HTTP/1.1 404 Not Found");
    EXPECT_EQ(rule.lastCause(), "proxy: o túnel foi recusado com HTTP 407");
}

} // namespace
