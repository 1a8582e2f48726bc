#include "Report.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cli::Report;
using cli::Result;

// One report with both of its renderings. The expected strings include the closing line feed,
// which is part of what the two functions return.
struct ReportCase {
    const char* name;
    // Filled by position: CNPJ, key, result, file, message and, last, the cause. Most rows leave
    // the cause out, and it then appears as null in the JSON.
    Report report;
    // The third column is the file for a saved document and the message otherwise, and its tab
    // stays even when both are empty. Each control character becomes one space: CR, LF and tab in
    // a row give three.
    std::string text;
    std::string json;
};

// Keeps a failure readable by naming the row; the report's bytes would say little.
void PrintTo(const ReportCase& row, std::ostream* out) {
    *out << row.name;
}

class ReportTest : public testing::TestWithParam<ReportCase> {};

// Renders the same report both ways, so a row fails if either form changes by a single byte.
TEST_P(ReportTest, RendersTheExactLine) {
    EXPECT_EQ(cli::textLine(GetParam().report), GetParam().text);
    EXPECT_EQ(cli::jsonLine(GetParam().report), GetParam().json);
}

// The text line keeps its three columns and its one line whatever a server sent; JSON keeps every byte that is
// UTF-8 and says where one was not.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReportTest,
    testing::Values(
        ReportCase{"Saved",
                   {"11.222.333/0001-81", "3526", Result::saved, "/srv/xml/3526.xml", ""},
                   "3526\tsalvo\t/srv/xml/3526.xml\n",
                   "{\"cnpj\":\"11.222.333/0001-81\",\"chave\":\"3526\",\"resultado\":\"salvo\","
                   "\"arquivo\":\"/srv/xml/3526.xml\",\"mensagem\":null,\"detalhe\":null,\"causa\":null}\n"},
        ReportCase{"WithoutMessage",
                   {"1", "3526", Result::queryWithoutSuccess, "", ""},
                   "3526\tconsulta_sem_sucesso\t\n",
                   "{\"cnpj\":\"1\",\"chave\":\"3526\",\"resultado\":\"consulta_sem_sucesso\",\"arquivo\":null,"
                   "\"mensagem\":null,\"detalhe\":null,\"causa\":\"pendente\"}\n"},
        ReportCase{"MessageWithTheServersLinesAndQuotes",
                   {"1", "3526", Result::queryFailed, "",
                    "Sem Json: C\xC3\xB3"
                    "digo - {\"a\":\r\n\t1}\\"},
                   "3526\tconsulta_falhou\tSem Json: C\xC3\xB3"
                   "digo - {\"a\":   1}\\\n",
                   "{\"cnpj\":\"1\",\"chave\":\"3526\",\"resultado\":\"consulta_falhou\",\"arquivo\":null,"
                   "\"mensagem\":\"Sem Json: C\\u00f3digo - {\\\"a\\\":\\r\\n\\t1}\\\\\",\"detalhe\":null,\"causa\":\"erro_interno\"}\n"},
        ReportCase{"OtherControlCharacters",
                   {"1",
                    "35\x01"
                    "26",
                    Result::keyRefused, "", "x\x7fy"},
                   "35 26\tchave_invalida\tx y\n",
                   "{\"cnpj\":\"1\",\"chave\":\"35\\u000126\",\"resultado\":\"chave_invalida\",\"arquivo\":null,"
                   "\"mensagem\":\"x\\u007fy\",\"detalhe\":null,\"causa\":\"chave_invalida\"}\n"},
        ReportCase{"BytesThatAreNoUtf8",
                   {"\xff", "3526", Result::queryFailed, "", "a\xC3(\xED\xA0\x80z"},
                   "3526\tconsulta_falhou\ta\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\n",
                   "{\"cnpj\":\"\\ufffd\",\"chave\":\"3526\",\"resultado\":\"consulta_falhou\",\"arquivo\":null,"
                   "\"mensagem\":\"a\\ufffd(\\ufffd\\ufffd\\ufffdz\",\"detalhe\":null,\"causa\":\"erro_interno\"}\n"},
        // A terminal acts on C1 controls (U+009B is CSI) and line readers end lines at U+0085, U+2028 and U+2029.
        ReportCase{"C1ControlsAndSeparators",
                   {"1", "3526", Result::queryFailed, "",
                    "x\xC2\x9B"
                    "2Jz\xC2\x85n\xE2\x80\xA8l\xE2\x80\xA9p\xC2\xA0"},
                   "3526\tconsulta_falhou\tx 2Jz n l p\xC2\xA0\n",
                   "{\"cnpj\":\"1\",\"chave\":\"3526\",\"resultado\":\"consulta_falhou\",\"arquivo\":null,"
                   "\"mensagem\":\"x\\u009b2Jz\\u0085n\\u2028l\\u2029p\\u00a0\",\"detalhe\":null,\"causa\":\"erro_interno\"}\n"},
        // The cause goes into the JSON line only: the tab line keeps its three fields.
        ReportCase{"WithItsCause",
                   {"1", "3526", Result::queryFailed, "", "Erro retorno: Connect to h:443 failed.",
                    "download: TLS: certificado do servidor recusado (SSL certificate problem: \"x\")\tfim",
                    retrieval::Cause::certificadoNaoConfiavel},
                   "3526\tconsulta_falhou\tErro retorno: Connect to h:443 failed.\n",
                   "{\"cnpj\":\"1\",\"chave\":\"3526\",\"resultado\":\"consulta_falhou\",\"arquivo\":null,"
                   "\"mensagem\":\"Erro retorno: Connect to h:443 failed.\",\"detalhe\":\"download: TLS: certificado do "
                   "servidor recusado (SSL certificate problem: \\\"x\\\")\\tfim\",\"causa\":\"certificado_nao_confiavel\"}\n"},
        // Read in any code page, the JSON line says the same: accents and a folder outside ASCII are escaped, a
        // character past U+FFFF as its surrogate pair.
        ReportCase{
            "AccentsAndAPathOutsideAscii",
            {"1", "3526", Result::saved, "C:\\Notas\\Importa\xC3\xA7\xC3\xA3o \xF0\x9F\x93\x84\\3526.xml", ""},
            "3526\tsalvo\tC:\\Notas\\Importa\xC3\xA7\xC3\xA3o \xF0\x9F\x93\x84\\3526.xml\n",
            "{\"cnpj\":\"1\",\"chave\":\"3526\",\"resultado\":\"salvo\","
            "\"arquivo\":\"C:\\\\Notas\\\\Importa\\u00e7\\u00e3o \\ud83d\\udcc4\\\\3526.xml\",\"mensagem\":null,\"detalhe\":null,\"causa\":null}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A field cut at its bound is cut between characters: bytes that are no UTF-8 are shown as U+FFFD, three bytes
// each, and the cut never falls inside one (a list's line of 350 such bytes showed it).
TEST(ReportCut, NeverInsideACharacter) {
    for (const size_t length : {342u, 343u, 344u, 700u, 2000u}) {
        const Report report{"1", std::string(length, '\xFF'), Result::argumentsRefused, "", std::string(length, '\xF4')};
        const std::string line = cli::textLine(report);
        EXPECT_TRUE(retrieval::isValidUtf8(line)) << length;
        EXPECT_NE(line.find("(mais "), std::string::npos) << length;
    }
}

TEST(ResultTest, EachResultHasItsOwnWordAndExitStatus) {
    const Result all[] = {Result::saved,    Result::internalError, Result::argumentsRefused,    Result::noConnection,
                          Result::notFound, Result::queryFailed,   Result::queryWithoutSuccess, Result::keyRefused,
                          Result::cancelled, Result::writeFailed, Result::notTried, Result::alreadyThere};
    const char* words[] = {"salvo",
                           "erro",
                           "argumentos_invalidos",
                           "sem_conexao",
                           "nao_localizado",
                           "consulta_falhou",
                           "consulta_sem_sucesso",
                           "chave_invalida",
                           "cancelado",
                           "falha_ao_gravar",
                           "nao_tentado",
                           "ja_existente"};
    const int statuses[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 0}; // 9: a list's, some of its documents not saved
    for (size_t i = 0; i < std::size(all); ++i) {
        EXPECT_STREQ(cli::resultWord(all[i]), words[i]);
        EXPECT_EQ(cli::exitStatusOf(all[i]), statuses[i]) << words[i];
    }
}

} // namespace
