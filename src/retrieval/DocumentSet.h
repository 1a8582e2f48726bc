#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace retrieval {

// The documents a list has named, for its fetched-once rule: a document is the same when its CNPJ's digits and
// letters and its key are. Exact, never a hash that two documents could share: a document with a key of 44 digits
// and a CNPJ of at most 14 digits and letters (every real one) takes 32 bytes, kept sorted, past a table of the last
// few thousand; anything else is kept as its text. A list of a million takes about 32 MB here, and nothing else of
// its documents is kept.
class DocumentSet {
public:
    DocumentSet() = default;
    DocumentSet(const DocumentSet&) = delete;
    DocumentSet& operator=(const DocumentSet&) = delete;

    // True when the document was not in the set, which now holds it. cnpj: as cnpjForAddress gives it.
    bool insert(std::string_view cnpj, std::string_view key);
    size_t size() const { return m_size; }

private:
    using Packed = std::array<std::uint64_t, 4>;
    struct PackedHash {
        size_t operator()(const Packed& packed) const;
    };
    struct Free {
        void operator()(Packed* block) const { std::free(block); }
    };
    // The recent ones, in a small table; once it is full they are merged into the sorted block.
    void mergeRecent();

    std::unique_ptr<Packed[], Free> m_sorted; // grown with realloc, which moves a large block's pages, not its bytes
    size_t m_sortedCount = 0;
    std::unordered_set<Packed, PackedHash> m_recent;
    std::vector<Packed> m_merging; // the recent ones, sorted for a merge; kept, its size that of the table
    std::set<std::string> m_unusual; // "cnpj\nkey" of the rest
    size_t m_size = 0;
};

} // namespace retrieval
