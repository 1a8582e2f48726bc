// The fetched-once rule's memory of a list: exact for every document (never two taken for one), across the merges
// of its recent ones into the sorted block, for real keys and for anything else a list may hold.
#include "DocumentSet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using retrieval::DocumentSet;

namespace {

std::string keyOf(unsigned long long n) {
    char text[64];
    std::snprintf(text, sizeof text, "3526121122233300018155001%019llu", n);
    return text;
}

const std::string key = keyOf(7);

struct SameCase {
    const char* name;
    std::string cnpj, key, otherCnpj, otherKey;
    bool same;
};

void PrintTo(const SameCase& row, std::ostream* out) {
    *out << row.name;
}

class DocumentSetSame : public testing::TestWithParam<SameCase> {};

TEST_P(DocumentSetSame, TellsDocumentsApartExactly) {
    DocumentSet set;
    EXPECT_TRUE(set.insert(GetParam().cnpj, GetParam().key));
    EXPECT_EQ(set.insert(GetParam().otherCnpj, GetParam().otherKey), !GetParam().same);
    EXPECT_FALSE(set.insert(GetParam().cnpj, GetParam().key));
    EXPECT_EQ(set.size(), GetParam().same ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, DocumentSetSame,
    testing::Values(SameCase{"TheSame", "11222333000181", key, "11222333000181", key, true},
                    SameCase{"AnotherKey", "11222333000181", key, "11222333000181", keyOf(8), false},
                    SameCase{"AnotherCompany", "11222333000181", key, "11222333000182", key, false},
                    // Shorter CNPJs are not padded into longer ones.
                    SameCase{"AShorterCnpj", "1", key, "10", key, false},
                    SameCase{"ALeadingZero", "1", key, "01", key, false},
                    SameCase{"AlphanumericCnpjs", "12ABC34501DE35", key, "12ABC34501DE36", key, false},
                    SameCase{"TheLastTwoCharacters", "1122233300018A", key, "1122233300018B", key, false},
                    // A key that is not 44 digits, or a CNPJ past 14 characters, is kept as its text.
                    SameCase{"AnUnusualKey", "1", "35/26", "1", "35/26", true},
                    SameCase{"UnusualKeysApart", "1", "35/26", "1", "35/27", false},
                    SameCase{"AKeyOf45Digits", "1", key + "0", "1", key, false},
                    SameCase{"ALongCnpj", "112223330001811", key, "112223330001811", key, true},
                    SameCase{"ALongCnpjIsNoShortOne", "112223330001811", key, "11222333000181", key, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Far past the recent table's size, so that most lookups are in the sorted block: each document once, in any order.
TEST(DocumentSetMany, EachOnceAcrossMerges) {
    DocumentSet set;
    constexpr unsigned long long count = 200'000;
    for (unsigned long long i = 0; i < count; ++i)
        ASSERT_TRUE(set.insert("11222333000181", keyOf((i * 7919) % count))) << i;
    for (unsigned long long i = 0; i < count; i += 997)
        ASSERT_FALSE(set.insert("11222333000181", keyOf(i))) << i;
    for (unsigned long long i = 0; i < count; i += 997)
        ASSERT_TRUE(set.insert("11222333000182", keyOf(i))) << i;
    EXPECT_FALSE(set.insert("11222333000181", keyOf(count - 1)));
    EXPECT_TRUE(set.insert("11222333000181", keyOf(count)));
}

} // namespace
