// A group of files committed together: each under its own name with its own bytes, an older file of that name
// replaced, no temporary file left, and nothing named before the group commits it.
#include "TempFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// The index is part of the bytes, 3 giving n="3", so a file committed under another one's name
// fails the comparison of contents.
std::string documentOf(int index) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\" n=\"" + std::to_string(index) + "\"/>";
}

struct GroupCase {
    const char* name;
    int files;
    bool olderFiles; // each destination already holds a file, which the group replaces
    // Rows that leave this out use unnamedFirst; only the last row asks for namedOnly.
    retrieval::TempFile::Naming naming = retrieval::TempFile::Naming::unnamedFirst;
};

void PrintTo(const GroupCase& row, std::ostream* out) {
    *out << row.name;
}

class CommitGroupTest : public testing::TestWithParam<GroupCase> {};

TEST_P(CommitGroupTest, EachFileUnderItsNameOnlyOnceCommitted) {
    const GroupCase& row = GetParam();
    TempDir folder;
    const auto destination = [&](int index) { return folder.folderText() + "doc" + std::to_string(index) + ".xml"; };
    std::vector<std::string> names;
    for (int i = 0; i < row.files; ++i) {
        names.push_back("doc" + std::to_string(i) + ".xml");
        if (row.olderFiles) writeFile(pathOf(destination(i)), "<older/>");
    }
    // The folder listing is compared element by element, so the names must be in text order, not
    // number order: doc1.xml, doc10.xml, doc11.xml, doc2.xml.
    std::sort(names.begin(), names.end());
    // The group is made from the first destination alone; the other destinations lie in the same
    // folder.
    retrieval::CommitGroup group(destination(0));
    // Held by pointer because committed keeps raw addresses, which must stay valid while this
    // vector grows.
    std::vector<std::unique_ptr<retrieval::TempFile>> files;
    std::vector<retrieval::TempFile*> committed;
    for (int i = 0; i < row.files; ++i) {
        files.push_back(std::make_unique<retrieval::TempFile>(destination(i), row.naming));
        ASSERT_TRUE(files.back()->isOpen()) << files.back()->failure();
        if (row.naming == retrieval::TempFile::Naming::namedOnly) EXPECT_TRUE(files.back()->named());
        ASSERT_TRUE(files.back()->write(documentOf(i)));
        ASSERT_TRUE(group.prepare(*files.back())) << files.back()->failure();
        committed.push_back(files.back().get());
    }
    // By now every file is written and prepared, so this shows that prepare alone neither names a
    // file nor replaces an older one.
    for (int i = 0; i < row.files; ++i) {
        if (row.olderFiles)
            EXPECT_EQ(readFile(pathOf(destination(i))), "<older/>") << "replaced before its commit";
        else
            EXPECT_FALSE(std::filesystem::exists(pathOf(destination(i)))) << "named before its commit";
    }
    // The outcome is read from each file afterwards: an empty failure() and its own bytes at its
    // destination.
    group.commit(committed);
    for (int i = 0; i < row.files; ++i) {
        EXPECT_EQ(files[i]->failure(), "");
        EXPECT_EQ(readFile(pathOf(destination(i))), documentOf(i));
    }
    // The files are destroyed before the folder is listed, so the listing shows what remains once
    // their owners are gone: the destination names and nothing else.
    files.clear();
    EXPECT_EQ(folder.entries(), names);
}

INSTANTIATE_TEST_SUITE_P(Groups, CommitGroupTest,
                         testing::Values(GroupCase{"OneFile", 1, false}, GroupCase{"SeveralFiles", 12, false},
                                         GroupCase{"SeveralReplacingOlderOnes", 12, true},
                                         GroupCase{"SeveralNamedUntilCommitted", 12, true,
                                                   retrieval::TempFile::Naming::namedOnly}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
