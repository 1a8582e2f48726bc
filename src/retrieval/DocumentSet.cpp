#include "DocumentSet.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

namespace retrieval {

namespace {

// Merged into the sorted block at this many: the table stays within half a megabyte, and the merge, which moves the
// whole block, costs a document about (list / 8,192) moves of 32 bytes: under a microsecond at a million.
constexpr size_t recentMost = 8 * 1024;

// n digits of text as a number (n at most 19).
std::uint64_t digitsOf(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// 0 for none, 1 to 10 for the digits, 11 to 36 for the capital letters.
std::optional<std::uint64_t> codeOf(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint64_t>(c - '0' + 1);
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint64_t>(c - 'A' + 11);
    return std::nullopt;
}

// A key of 44 digits in three numbers of 15, 15 and 14 digits (each under 2^50); a CNPJ of at most 14 characters,
// its first 12 in base 37 (under 2^63) and its last 2 (under 2^11) beside the key's last 14 digits (under 2^47).
std::optional<std::array<std::uint64_t, 4>> packed(std::string_view cnpj, std::string_view key) {
    if (key.size() != 44 || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        cnpj.size() > 14)
        return std::nullopt;
    std::uint64_t head = 0, tail = 0;
    for (size_t i = 0; i < 14; ++i) {
        const std::optional<std::uint64_t> code = i < cnpj.size() ? codeOf(cnpj[i]) : std::optional<std::uint64_t>(0);
        if (!code) return std::nullopt;
        if (i < 12)
            head = head * 37 + *code;
        else
            tail = tail * 37 + *code;
    }
    return std::array<std::uint64_t, 4>{digitsOf(key.substr(0, 15)), digitsOf(key.substr(15, 15)),
                                        digitsOf(key.substr(30, 14)) | (tail << 47), head};
}

} // namespace

size_t DocumentSet::PackedHash::operator()(const Packed& packed) const {
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t word : packed)
        hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
    return static_cast<size_t>(hash ^ (hash >> 32));
}

bool DocumentSet::insert(std::string_view cnpj, std::string_view key) {
    const std::optional<Packed> one = packed(cnpj, key);
    if (!one) {
        const bool added = m_unusual.insert(std::string(cnpj) + '\n' + std::string(key)).second;
        m_size += added ? 1 : 0;
        return added;
    }
    if (std::binary_search(m_sorted.get(), m_sorted.get() + m_sortedCount, *one)) return false;
    if (!m_recent.insert(*one).second) return false;
    ++m_size;
    if (m_recent.size() >= recentMost) mergeRecent();
    return true;
}

// The block grows by exactly what is merged, from its end backwards, so that no second block is ever held; the
// recent ones go through a buffer of their own size.
void DocumentSet::mergeRecent() {
    m_merging.assign(m_recent.begin(), m_recent.end());
    m_recent.clear(); // its buckets stay, for the next ones
    std::vector<Packed>& recent = m_merging;
    std::sort(recent.begin(), recent.end());
    auto* grown = static_cast<Packed*>(std::realloc(m_sorted.get(), (m_sortedCount + recent.size()) * sizeof(Packed)));
    if (!grown) throw std::bad_alloc();
    (void)m_sorted.release();
    m_sorted.reset(grown);
    size_t from = m_sortedCount, taken = recent.size(), to = m_sortedCount + recent.size();
    while (taken > 0) {
        if (from > 0 && grown[from - 1] > recent[taken - 1])
            grown[--to] = grown[--from];
        else
            grown[--to] = recent[--taken];
    }
    m_sortedCount += recent.size();
}

} // namespace retrieval
