#include "Text.h"

#include <algorithm>

namespace retrieval {

namespace {

bool isBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool CharIsNum(char c) {
    return c >= '0' && c <= '9';
}

std::string SomenteNumeros(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (CharIsNum(c)) digits += c;
    return digits;
}

std::string cnpjForAddress(std::string_view cnpj) {
    std::string result;
    for (char c : cnpj) {
        if (CharIsNum(c))
            result += c;
        else if (isAsciiLetter(c))
            result += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    }
    return result;
}

std::string percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    for (char c : text) {
        if (CharIsNum(c) || isAsciiLetter(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            result += c;
        } else {
            auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        }
    }
    return result;
}

size_t utf8SequenceAt(std::string_view text, size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    char32_t codePoint = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF) return 0;
    return length;
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8SequenceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string shown(std::string_view text, size_t max) {
    std::string out;
    out.reserve(std::min(text.size(), max) + 1);
    size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) { // the plain run most text is
            if (out.size() == max) break;
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        const size_t length = utf8SequenceAt(text, at);
        const std::string_view sequence = text.substr(at, length);
        const bool breaks = length == 0 || c < 0x20 || c == 0x7F ||
                            (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) ||
                            sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
        const std::string_view replacement = length == 0 ? "\xEF\xBF\xBD" : breaks ? " " : sequence;
        if (out.size() + replacement.size() > max) break;
        out += replacement;
        at += length == 0 ? 1 : length;
    }
    if (at < text.size()) out += "… (mais " + std::to_string(text.size() - at) + " bytes)";
    return out;
}

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = commandLine.size();
    auto isSeparator = [](char c) {
        auto code = static_cast<unsigned char>(c);
        return code >= 1 && code <= 32;
    };
    while (true) {
        while (i < n && isSeparator(commandLine[i]))
            ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || !isSeparator(commandLine[i]))) {
            if (commandLine[i] == '"') {
                if (i + 1 < n && commandLine[i + 1] == '"')
                    ++i;
                else
                    quoted = !quoted;
            } else {
                argument += commandLine[i];
            }
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

} // namespace retrieval
