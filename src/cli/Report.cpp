#include "Report.h"

#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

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
    case Kind::writeFailed:
        return Result::writeFailed;
    case Kind::internalError:
        return Result::internalError;
    case Kind::notTried:
        return Result::notTried;
    case Kind::downloadFailed:
        return Result::downloadFailed;
    case Kind::alreadyThere:
        return Result::alreadyThere;
    }
    return Result::internalError;
}

bool inItsFile(Result result) {
    return result == Result::saved || result == Result::alreadyThere;
}

Report reportOf(const std::string& cnpj, const std::string& chave, const retrieval::RunOutcome& outcome) {
    return {cnpj, chave, resultOf(outcome.kind), outcome.file, outcome.message, outcome.detail, outcome.causeClass};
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
    case Result::writeFailed:
        return "falha_ao_gravar";
    case Result::notTried:
        return "nao_tentado";
    case Result::downloadFailed:
        return "download_falhou";
    case Result::alreadyThere:
        return "ja_existente";
    }
    return "erro";
}

int exitStatusOf(Result result) {
    // 9 is a list's, when some of its documents were not saved.
    if (result == Result::alreadyThere) return 0;
    if (result == Result::writeFailed) return 10;
    if (result == Result::notTried) return 11;
    // 12 is the check-up's.
    if (result == Result::downloadFailed) return 13;
    return static_cast<int>(result);
}

namespace {

// The code point of a valid UTF-8 sequence of length bytes.
char32_t codePointOf(std::string_view sequence) {
    const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// Calls plain(bytes) with each stretch of the text whose bytes isPlain takes (most text is one such stretch), and
// each(code point, bytes) with every other character, a byte that starts no UTF-8 sequence read as U+FFFD, so that
// the output is UTF-8 whatever a server sent. Each returns how many of the bytes it was handed it took; once one
// takes fewer, the rest is left. Returns how many bytes of the text were taken.
template <typename IsPlain, typename Plain, typename Each>
size_t forEachCharacter(const std::string& text, IsPlain isPlain, Plain plain, Each each) {
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        while (end < text.size() && isPlain(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > at) {
            const size_t taken = plain(std::string_view(text).substr(at, end - at));
            at += taken;
            if (at < end) return at;
            continue;
        }
        const size_t length = retrieval::utf8SequenceAt(text, at);
        const size_t sequenceLength = length == 0 ? 1 : length;
        const bool taken = length == 0 ? each(U'\uFFFD', std::string_view("\xEF\xBF\xBD"))
                                       : each(codePointOf(std::string_view(text).substr(at, length)),
                                              std::string_view(text).substr(at, length));
        if (!taken) return at;
        at += sequenceLength;
    }
    return text.size();
}

bool isPrintableAscii(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

// Control characters of either set (C0, DEL, C1) and the line and paragraph separators, which terminals act on
// and line readers take for line ends.
bool breaksTheLine(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The mark of a text cut short, and how many of its bytes were left out.
std::string cutMark(size_t leftOut) {
    return "… (mais " + std::to_string(leftOut) + " bytes)";
}

// Appends what fits of bytes to out, kept within max: how many it took.
size_t appendWithin(std::string& out, std::string_view bytes, size_t max) {
    const size_t room = out.size() < max ? max - out.size() : 0;
    const size_t taken = std::min(room, bytes.size());
    out.append(bytes.substr(0, taken));
    return taken;
}

// A field of the text line stays on its line and in its column, within max bytes.
std::string field(const std::string& text, size_t max = std::string::npos) {
    std::string out;
    const auto append = [&](std::string_view bytes) { return appendWithin(out, bytes, max); };
    const size_t taken = forEachCharacter(text, isPrintableAscii, append, [&](char32_t c, std::string_view sequence) {
        // A character goes in whole or not at all: half of one is no UTF-8.
        const std::string_view shown = breaksTheLine(c) ? std::string_view(" ") : sequence;
        if (max != std::string::npos && out.size() + shown.size() > max) return false;
        out.append(shown);
        return true;
    });
    if (taken < text.size()) out += cutMark(text.size() - taken);
    return out;
}

void appendEscape(std::string& out, unsigned unit) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", unit);
    out += escaped;
}

// The escaped form of one character that is not plain ASCII.
std::string escaped(char32_t c) {
    std::string out;
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c == '\t') {
        out += "\\t";
    } else if (c <= 0xFFFF) {
        appendEscape(out, c);
    } else {
        appendEscape(out, 0xD800 + ((c - 0x10000) >> 10));
        appendEscape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    return out;
}

// What each field of a line may take, so that a line stays within maxLineBytes whatever a server sent. The file is
// never cut: a host opens it, and a saved line carries no message.
constexpr size_t maxCnpjBytes = 1024;
constexpr size_t maxKeyBytes = 1024;
constexpr size_t maxMessageBytes = 2048;
constexpr size_t maxJsonDetailBytes = 3584;
static_assert(maxCnpjBytes + maxKeyBytes + maxMessageBytes + maxJsonDetailBytes + 256 <= retrieval::maxLineBytes);

} // namespace

// ASCII only: a host that reads the pipe in its own code page (cp850, cp1252) reads the same values.
std::string jsonString(const std::string& text, size_t max) {
    std::string out = "\"";
    const size_t limit = max == std::string::npos ? max : max + 1;
    const auto isPlain = [](unsigned char c) { return isPrintableAscii(c) && c != '"' && c != '\\'; };
    const auto append = [&](std::string_view bytes) { return appendWithin(out, bytes, limit); };
    const size_t taken = forEachCharacter(text, isPlain, append, [&](char32_t c, std::string_view) {
        const std::string escape = escaped(c);
        if (limit != std::string::npos && out.size() + escape.size() > limit) return false;
        out += escape;
        return true;
    });
    if (taken < text.size()) out += "\\u2026 (mais " + std::to_string(text.size() - taken) + " bytes)";
    return out + "\"";
}

std::string textLine(const Report& report) {
    return field(report.chave, maxKeyBytes) + "\t" + resultWord(report.result) + "\t" +
           (inItsFile(report.result) ? field(report.file) : field(report.message, maxMessageBytes)) + "\n";
}

namespace {

// A failure the run did not class (a line refused by the face itself) is classed by its result.
retrieval::Cause classOfResult(Result result) {
    using retrieval::Cause;
    switch (result) {
    case Result::argumentsRefused:
        return Cause::argumentosInvalidos;
    case Result::cancelled:
        return Cause::cancelado;
    case Result::notTried:
        return Cause::naoTentado;
    case Result::noConnection:
        return Cause::semConexao;
    case Result::keyRefused:
        return Cause::chaveInvalida;
    case Result::notFound:
        return Cause::naoLocalizado;
    case Result::queryWithoutSuccess:
        return Cause::pendente;
    default:
        return Cause::erroInterno;
    }
}

std::string causaOf(const Report& report) {
    if (inItsFile(report.result)) return "null";
    return "\"" + retrieval::causeWord(classOf(report)) + "\"";
}

} // namespace

retrieval::Cause classOf(const Report& report) {
    if (inItsFile(report.result)) return retrieval::Cause::none;
    return report.causeClass != retrieval::Cause::none ? report.causeClass : classOfResult(report.result);
}

std::string jsonLine(const Report& report) {
    const auto orNull = [](const std::string& text, size_t max = std::string::npos) {
        return text.empty() ? std::string("null") : jsonString(text, max);
    };
    return "{\"cnpj\":" + jsonString(report.cnpj, maxCnpjBytes) + ",\"chave\":" + jsonString(report.chave, maxKeyBytes) +
           ",\"resultado\":\"" + resultWord(report.result) +
           "\",\"arquivo\":" + orNull(inItsFile(report.result) ? report.file : "") +
           ",\"mensagem\":" + orNull(report.message, maxMessageBytes) +
           ",\"detalhe\":" + orNull(report.detail, maxJsonDetailBytes) + ",\"causa\":" + causaOf(report) + "}\n";
}

std::string checkLine(const retrieval::Check& check) {
    return field(retrieval::spokenLine(check), retrieval::maxLineBytes - 64) + "\n";
}

std::string checkJsonLine(const retrieval::Check& check) {
    const std::string word = retrieval::causeWord(check.causa);
    using Mark = retrieval::Check::Mark;
    // A check not made is neither passed nor failed; a warning passed, with its finding told.
    const std::string ok = check.mark == Mark::notChecked ? "null" : check.failed() ? "false" : "true";
    return "{\"etapa\":" + jsonString(check.etapa) + ",\"ok\":" + ok +
           ",\"achado\":" + jsonString(check.achado, maxMessageBytes + maxJsonDetailBytes) +
           ",\"causa\":" + (word.empty() ? std::string("null") : jsonString(word)) + ",\"ms\":" + std::to_string(check.ms) +
           ",\"caminho\":" + (check.caminho.empty() ? std::string("null") : jsonString(check.caminho)) +
           ",\"aviso\":" + (check.mark == Mark::warning ? "true" : "false") + "}\n";
}

} // namespace cli
