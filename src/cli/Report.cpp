#include "Report.h"

#include "Text.h"

#include <cstdio>

namespace cli {

Result resultOf(retrieval::RunOutcome::Kind kind) {
    using Kind = retrieval::RunOutcome::Kind;
    switch (kind) {
    case Kind::saved:
        return Result::saved;
    case Kind::noConnection:
        return Result::noConnection;
    case Kind::notFound:
        return Result::notFound;
    case Kind::queryFailed:
        return Result::queryFailed;
    case Kind::queryWithoutSuccess:
        return Result::queryWithoutSuccess;
    case Kind::keyRefused:
        return Result::keyRefused;
    case Kind::cancelled:
        return Result::cancelled;
    case Kind::internalError:
        return Result::internalError;
    }
    return Result::internalError;
}

Report reportOf(const std::string& cnpj, const std::string& chave, const retrieval::RunOutcome& outcome) {
    return {cnpj, chave, resultOf(outcome.kind), outcome.file, outcome.message};
}

const char* resultWord(Result result) {
    switch (result) {
    case Result::saved:
        return "salvo";
    case Result::internalError:
        return "erro";
    case Result::argumentsRefused:
        return "argumentos_invalidos";
    case Result::noConnection:
        return "sem_conexao";
    case Result::notFound:
        return "nao_localizado";
    case Result::queryFailed:
        return "consulta_falhou";
    case Result::queryWithoutSuccess:
        return "consulta_sem_sucesso";
    case Result::keyRefused:
        return "chave_invalida";
    case Result::cancelled:
        return "cancelado";
    }
    return "erro";
}

int exitStatusOf(Result result) {
    return static_cast<int>(result);
}

namespace {

// The text with each byte that starts no UTF-8 sequence replaced by U+FFFD, so that the output is UTF-8 whatever a
// server sent.
std::string validUtf8(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = retrieval::utf8SequenceAt(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

// A field of the text line stays on its line and in its column.
std::string field(const std::string& text) {
    std::string out = validUtf8(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

} // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : validUtf8(text)) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (code < 0x20 || code == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string textLine(const Report& report) {
    return field(report.chave) + "\t" + resultWord(report.result) + "\t" +
           field(report.result == Result::saved ? report.file : report.message) + "\n";
}

std::string jsonLine(const Report& report) {
    const auto orNull = [](const std::string& text) { return text.empty() ? std::string("null") : jsonString(text); };
    return "{\"cnpj\":" + jsonString(report.cnpj) + ",\"chave\":" + jsonString(report.chave) + ",\"resultado\":\"" +
           resultWord(report.result) + "\",\"arquivo\":" + orNull(report.result == Result::saved ? report.file : "") +
           ",\"mensagem\":" + orNull(report.message) + "}\n";
}

} // namespace cli
