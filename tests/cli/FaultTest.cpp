// What the unattended face says when a system call of the commit road or of its output fails, or the process is
// killed at one: the old file intact or the new one complete, salvo only when the commit succeeded, no temporary
// file left for good, and the status and line the README promises. The real face in a process of its own, the
// fault shim preloaded.
#include "ChildProcess.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

const std::string previous = "<previous/>";
const std::string key = "35261211222333000181550010000001241876543211";

std::string documentOf(const std::string& key) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";
}

// The document is on the server; the query, which a good run never asks, would fail.
Reply published(const std::string& request) {
    const std::string target = requestTarget(request);
    if (target.starts_with("/ConsultaDistDFe.php")) return Reply::http(500, "");
    return Reply::keptAlive(200, documentOf(target.substr(target.rfind('/') + 1, 44)));
}

struct CommitCase {
    const char* name;
    const char* call;
    bool namedFiles;      // a folder without unnamed temporary files (a network share)
    bool afterTheRename;  // the new document already stands under its name when the call fails
    bool killLeavesAPart; // a kill there leaves a named temporary file, for the next run to remove
    bool firstFile = false; // no file stands under the name yet: an unnamed file is linked under it, not renamed
    int nth = 1;            // which call of its kind
};

void PrintTo(const CommitCase& row, std::ostream* out) {
    *out << row.name;
}

class CommitFault : public testing::TestWithParam<CommitCase> {
protected:
    std::vector<std::string> faults(const char* action) const {
        std::vector<std::string> entries = {
            "FAULT_DIR=" + utf8Of(folder.path()), std::string("FAULT_CALL=") + GetParam().call,
            std::string("FAULT_ACTION=") + action, "FAULT_NTH=" + std::to_string(GetParam().nth)};
        if (GetParam().namedFiles) entries.push_back("FAULT_NO_TMPFILE=1");
        return withShim(entries);
    }
    std::vector<std::string> arguments() const {
        return {server.host(), localhostIdentity().caFile, "--unattended", "--json", "1", key, folder.folderText()};
    }

    TlsServer server{localhostIdentity().certificate, published};
    TempDir folder;
    std::string file = folder.folderText() + key + ".xml";
};

// What stands in the folder once the call failed or the process was killed at it: the document's file, if any.
std::vector<std::string> namesLeft(const CommitCase& row) {
    if (row.firstFile && !row.afterTheRename) return {};
    return {key + ".xml"};
}

TEST_P(CommitFault, FailedCallIsTheDocumentsFailure) {
    if (!GetParam().firstFile) writeFile(file, previous);
    Child child(arguments(), faults("fail"));
    const ChildEnd ended = child.end();
    ASSERT_TRUE(ended.exited) << child.err;
    EXPECT_EQ(ended.status, 10) << child.out << child.err;
    EXPECT_TRUE(child.out.starts_with("{\"cnpj\":\"1\",\"chave\":\"" + key +
                                      "\",\"resultado\":\"falha_ao_gravar\",\"arquivo\":null,\"mensagem\":\"Erro: N"))
        << child.out;
    EXPECT_NE(child.out.find("Input/output error. Verifique!\",\"detalhe\":\"disco: "), std::string::npos) << child.out;
    EXPECT_TRUE(child.out.ends_with(": Input/output error\",\"causa\":\"erro_de_disco\"}\n")) << child.out;
    EXPECT_EQ(child.err, "");
    EXPECT_EQ(folder.entries(), namesLeft(GetParam())); // no temporary file left
    if (!namesLeft(GetParam()).empty())
        EXPECT_EQ(readFile(file), GetParam().afterTheRename ? documentOf(key) : previous);
    for (const std::string& request : server.requests())
        EXPECT_FALSE(requestTarget(request).starts_with("/ConsultaDistDFe.php")) << "a query was asked for";
}

// Killed at that call; a later run of the same key finds what it left and leaves nothing stale.
TEST_P(CommitFault, KilledAtTheCallThenRunAgain) {
    if (!GetParam().firstFile) writeFile(file, previous);
    {
        Child child(arguments(), faults("kill"));
        const ChildEnd ended = child.end();
        ASSERT_EQ(ended.signal, SIGKILL) << child.out << child.err;
    }
    EXPECT_EQ(folder.entries().size(), namesLeft(GetParam()).size() + (GetParam().killLeavesAPart ? 1u : 0u));
    if (!namesLeft(GetParam()).empty()) {
        const std::string left = readFile(file);
        EXPECT_TRUE(left == previous || left == documentOf(key)) << left;
    }
    Child again(arguments(), {});
    const ChildEnd ended = again.end();
    EXPECT_EQ(ended.status, 0) << again.out << again.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"});
    EXPECT_EQ(readFile(file), documentOf(key));
}

INSTANTIATE_TEST_SUITE_P(Calls, CommitFault,
                         testing::Values(CommitCase{"Open", "open", false, false, false},
                                         CommitCase{"Write", "write", false, false, false},
                                         CommitCase{"FileFlush", "fsync", false, false, false},
                                         CommitCase{"Link", "link", false, false, false},
                                         CommitCase{"Rename", "rename", false, false, true},
                                         CommitCase{"Close", "close", false, true, false},
                                         CommitCase{"FolderFlush", "fsync_folder", false, true, false},
                                         CommitCase{"NamedOpen", "open", true, false, false},
                                         CommitCase{"NamedWrite", "write", true, false, true},
                                         CommitCase{"NamedFileFlush", "fsync", true, false, true},
                                         CommitCase{"NamedRename", "rename", true, false, true},
                                         CommitCase{"NamedClose", "close", true, true, false},
                                         CommitCase{"NamedFolderFlush", "fsync_folder", true, true, false},
                                         CommitCase{"FirstFileFlush", "fsync", false, false, false, true},
                                         CommitCase{"FirstLink", "link", false, false, false, true},
                                         CommitCase{"FirstClose", "close", false, true, false, true},
                                         CommitCase{"FirstFolderFlush", "fsync_folder", false, true, false, true},
                                         // Over a file already there: the link under a temporary name, the first
                                         // call (under the destination's name) having found the file.
                                         CommitCase{"TemporaryLink", "link", false, false, false, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that keeps no locks (a network share without a lock manager) and has no unnamed files: the document
// is still saved, written unlocked, and nothing is left, run after run.
TEST(UnlockedFolder, SavesAndLeavesNothingRunAfterRun) {
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder;
    const std::vector<std::string> faults =
        withShim({"FAULT_DIR=" + utf8Of(folder.path()), "FAULT_NO_TMPFILE=1", "FAULT_NO_FLOCK=1"});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        Child child({server.host(), localhostIdentity().caFile, "--unattended", "1", key, folder.folderText()}, faults);
        const ChildEnd ended = child.end();
        EXPECT_EQ(ended.status, 0) << child.out << child.err;
        EXPECT_EQ(child.out, key + "\tsalvo\t" + folder.folderText() + key + ".xml\n");
        EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"});
        EXPECT_EQ(readFile(folder.folderText() + key + ".xml"), documentOf(key));
    }
}

// Where no lock tells a live writer's file from one left behind, only one nobody has written for a day is removed.
TEST(UnlockedFolder, OnlyATemporaryFileLeftForADayIsRemoved) {
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder;
    const std::string old = key + ".xml.0123abcd.part", recent = key + ".xml.89abcdef.part";
    writeFile(folder.path() / old, "<nfe");
    writeFile(folder.path() / recent, "<nfe");
    const auto dayAndAnHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(25);
    std::filesystem::last_write_time(folder.path() / old, dayAndAnHourAgo);
    Child child({server.host(), localhostIdentity().caFile, "--unattended", "1", key, folder.folderText()},
                withShim({"FAULT_DIR=" + utf8Of(folder.path()), "FAULT_NO_TMPFILE=1", "FAULT_NO_FLOCK=1"}));
    const ChildEnd ended = child.end();
    EXPECT_EQ(ended.status, 0) << child.out << child.err;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{key + ".xml", recent}));
}

// The check-up's folder check commits its probe as a document does, under its name and then over it: a call of
// either commit that fails fails the check, with the disk's class, and the probe is not left in the folder.
struct CheckupFolderCase {
    const char* name;
    const char* call;
    int nth;
};

void PrintTo(const CheckupFolderCase& row, std::ostream* out) {
    *out << row.name;
}

class CheckupFolderFault : public testing::TestWithParam<CheckupFolderCase> {};

TEST_P(CheckupFolderFault, FailsTheFolderCheckAndLeavesNoProbe) {
    const CheckupFolderCase& row = GetParam();
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder;
    Child child({server.host(), localhostIdentity().caFile, "--diagnostico", "--json", folder.folderText()},
                withShim({"FAULT_DIR=" + utf8Of(folder.path()), std::string("FAULT_CALL=") + row.call,
                          "FAULT_NTH=" + std::to_string(row.nth)}));
    child.end();
    const std::regex folderLine("\\{\"etapa\":\"pasta\",\"ok\":false,\"achado\":\"[^\n]*Input/output error[^\n]*\","
                                "\"causa\":\"erro_de_disco\"");
    EXPECT_TRUE(std::regex_search(child.out, folderLine)) << child.out;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Calls, CheckupFolderFault,
                         testing::Values(CheckupFolderCase{"FirstLink", "link", 1},
                                         CheckupFolderCase{"FirstFolderFlush", "fsync_folder", 1},
                                         CheckupFolderCase{"ReplacingLink", "link", 3},
                                         CheckupFolderCase{"ReplacingRename", "rename", 1},
                                         CheckupFolderCase{"ReplacingFolderFlush", "fsync_folder", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whose problem a folder's failure is, from the system's own error: the class a host keys on.
struct DiskClassCase {
    const char* name;
    const char* call;
    int error;
    const char* causa;
};

void PrintTo(const DiskClassCase& row, std::ostream* out) {
    *out << row.name;
}

class DiskClass : public testing::TestWithParam<DiskClassCase> {};

TEST_P(DiskClass, NamesTheFoldersFault) {
    const DiskClassCase& row = GetParam();
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder;
    Child child({server.host(), localhostIdentity().caFile, "--unattended", "--json", "1", key, folder.folderText()},
                withShim({"FAULT_DIR=" + utf8Of(folder.path()), std::string("FAULT_CALL=") + row.call,
                          "FAULT_ERRNO=" + std::to_string(row.error)}));
    EXPECT_EQ(child.end().status, 10) << child.out << child.err;
    EXPECT_TRUE(child.out.ends_with(std::string("\"causa\":\"") + row.causa + "\"}\n")) << child.out;
}

INSTANTIATE_TEST_SUITE_P(Errors, DiskClass,
                         testing::Values(DiskClassCase{"DiskFull", "write", ENOSPC, "disco_cheio"},
                                         DiskClassCase{"ReadOnly", "open", EROFS, "somente_leitura"},
                                         DiskClassCase{"Denied", "open", EACCES, "sem_permissao"},
                                         DiskClassCase{"FolderGone", "open", ENOENT, "pasta_inexistente"},
                                         DiskClassCase{"InputOutput", "fsync", EIO, "erro_de_disco"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On NFS an exclusive flock needs a descriptor open for writing: a temporary file nobody holds is still told from
// a live writer's, and removed.
TEST(NfsLocks, AStaleTemporaryFileIsRemoved) {
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder;
    writeFile(folder.path() / (key + ".xml.0123abcd.part"), "<nfe");
    Child child({server.host(), localhostIdentity().caFile, "--unattended", "1", key, folder.folderText()},
                withShim({"FAULT_DIR=" + utf8Of(folder.path()), "FAULT_FLOCK_NEEDS_WRITE=1"}));
    EXPECT_EQ(child.end().status, 0) << child.out << child.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{key + ".xml"});
}

std::string keyOf(int index) {
    std::string digits = std::to_string(index);
    return "352612112223330001815500100000012418765432" + std::string(2 - digits.size(), '0') + digits;
}

// A list's folder flush is shared by the documents committed meanwhile: when it fails, each of them is told not
// saved, and the list says some were not. The system tells a write-back error to one flush only, so the folder's
// later flushes, which succeed, are not trusted either: no document committed into it after that is told saved.
TEST(ListCommitFault, AFolderFlushThatFailsFailsItsDocumentsAndEveryLaterOne) {
    // The first two documents come at once, the rest after the first flush has begun.
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        const std::string target = requestTarget(request);
        if (!target.ends_with("00.xml") && !target.ends_with("01.xml"))
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return published(request);
    });
    TempDir folder, lists;
    std::string list;
    for (int i = 0; i < 12; ++i)
        list += keyOf(i) + "\n";
    writeFile(lists.path() / "notas.txt", list);
    Child child({server.host(), localhostIdentity().caFile, "--unattended", "--list",
                 utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()},
                withShim({"FAULT_DIR=" + utf8Of(folder.path()), "FAULT_CALL=fsync_folder"}));
    const ChildEnd ended = child.end();
    EXPECT_EQ(ended.status, 9) << child.out << child.err;
    size_t failed = 0, notTrusted = 0;
    const std::string failedStart = "\tfalha_ao_gravar\tErro: Não foi possível gravar o arquivo na pasta \"" +
                                    folder.folderText() + "\": fsync da pasta: ";
    for (int i = 0; i < 12; ++i) {
        const std::string failedLine = keyOf(i) + failedStart + "Input/output error. Verifique!\n";
        const std::string notTrustedLine = keyOf(i) + failedStart +
                                           "uma gravação anterior desta pasta no disco falhou (Input/output error); o "
                                           "sistema informa uma gravação que falhou uma só vez. Verifique!\n";
        if (child.out.find(failedLine) != std::string::npos) ++failed;
        if (child.out.find(notTrustedLine) != std::string::npos) ++notTrusted;
        EXPECT_EQ(readFile(folder.path() / (keyOf(i) + ".xml")), documentOf(keyOf(i)));
    }
    EXPECT_EQ(child.out.find("\tsalvo\t"), std::string::npos) << child.out;
    EXPECT_GE(failed, 1u) << child.out;
    EXPECT_GE(notTrusted, 1u) << child.out;
    EXPECT_EQ(failed + notTrusted, 12u) << child.out;
    EXPECT_EQ(folder.entries().size(), 12u);
}

// Documents found already in their files are told there only once their names are on the disk: a failed flush of
// the folder fails each of them, alone or in a list, and none is asked of the server.
TEST(StandingFault, AFolderFlushThatFailsFailsEveryDocumentFoundThere) {
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder, lists;
    std::string list;
    for (int i = 0; i < 6; ++i) {
        list += keyOf(i) + "\n";
        writeFile(folder.path() / (keyOf(i) + ".xml"), documentOf(keyOf(i)));
    }
    writeFile(lists.path() / "notas.txt", list);
    const std::vector<std::string> faults = withShim({"FAULT_DIR=" + utf8Of(folder.path()), "FAULT_CALL=fsync_folder"});
    const std::string failedStart = "\tfalha_ao_gravar\tErro: Não foi possível gravar o arquivo na pasta \"" +
                                    folder.folderText() + "\": fsync da pasta: ";
    {
        SCOPED_TRACE("one document");
        Child child({server.host(), localhostIdentity().caFile, "--unattended", "--skip-existing", "1", keyOf(0),
                     folder.folderText()},
                    faults);
        EXPECT_EQ(child.end().status, 10) << child.out << child.err;
        EXPECT_TRUE(child.out.starts_with(keyOf(0) + failedStart + "Input/output error")) << child.out;
    }
    {
        SCOPED_TRACE("a list");
        Child child({server.host(), localhostIdentity().caFile, "--unattended", "--skip-existing", "--list",
                     utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()},
                    faults);
        EXPECT_EQ(child.end().status, 9) << child.out << child.err;
        for (int i = 0; i < 6; ++i)
            EXPECT_NE(child.out.find(keyOf(i) + failedStart), std::string::npos) << child.out;
        EXPECT_EQ(child.out.find("ja_existente"), std::string::npos) << child.out;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(folder.entries().size(), 6u);
}

// A list commits the documents checked while its last group was being committed as one group: each file flushed by
// its own run, then their names, then the folder once. A file's own flush that fails is its document's alone. A failed
// flush of the folder comes after the names: the complete documents stand under them, their names perhaps not on the
// disk, and since the system tells a write-back error once, no later flush of that folder is trusted either.
struct GroupCase {
    const char* name;
    const char* call;
    const char* firstFailure; // the reason of the documents the failed flush covered
    bool coveredNamed;        // the failed flush came after their names
    bool othersSaved;         // the documents after them are saved (a flush of their own succeeded)
};

void PrintTo(const GroupCase& row, std::ostream* out) {
    *out << row.name;
}

class ListGroupFault : public testing::TestWithParam<GroupCase> {};

TEST_P(ListGroupFault, AFailedFlushIsEveryDocumentItCovered) {
    const GroupCase& row = GetParam();
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder, lists;
    std::string list;
    for (int i = 0; i < 40; ++i)
        list += keyOf(i) + "\n";
    writeFile(lists.path() / "notas.txt", list);
    Child child({server.host(), localhostIdentity().caFile, "--unattended", "--list",
                 utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()},
                withShim({"FAULT_DIR=" + utf8Of(folder.path()), std::string("FAULT_CALL=") + row.call}));
    const ChildEnd ended = child.end();
    ASSERT_TRUE(ended.exited) << child.err;
    EXPECT_EQ(ended.status, 9) << child.out << child.err;
    EXPECT_EQ(child.err, "");
    const std::string failedStart =
        "\tfalha_ao_gravar\tErro: Não foi possível gravar o arquivo na pasta \"" + folder.folderText() + "\": ";
    size_t covered = 0, notTrusted = 0, saved = 0;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(keyOf(i));
        const std::filesystem::path file = folder.path() / (keyOf(i) + ".xml");
        if (child.out.find(keyOf(i) + failedStart + row.firstFailure + "Input/output error. Verifique!\n") !=
            std::string::npos) {
            ++covered;
            if (row.coveredNamed)
                EXPECT_EQ(readFile(file), documentOf(keyOf(i)));
            else
                EXPECT_FALSE(std::filesystem::exists(file)) << "a document whose data may not be on the disk was named";
        } else if (child.out.find(keyOf(i) + failedStart +
                                  "fsync da pasta: uma gravação anterior desta pasta no disco "
                                  "falhou (Input/output error); o sistema informa uma gravação "
                                  "que falhou uma só vez. Verifique!\n") != std::string::npos) {
            ++notTrusted;
            EXPECT_EQ(readFile(file), documentOf(keyOf(i)));
        } else if (child.out.find(keyOf(i) + "\tsalvo\t" + utf8Of(file) + "\n") != std::string::npos) {
            ++saved;
            EXPECT_EQ(readFile(file), documentOf(keyOf(i)));
        } else {
            ADD_FAILURE() << "no line of its own in\n" << child.out;
        }
    }
    EXPECT_GE(covered, 1u) << child.out;
    if (row.othersSaved) {
        EXPECT_EQ(covered, 1u) << child.out;
        EXPECT_EQ(notTrusted, 0u) << child.out;
    } else {
        EXPECT_EQ(saved, 0u) << child.out;
    }
    EXPECT_EQ(covered + notTrusted + saved, 40u) << child.out;
    EXPECT_NE(child.out.find("# resumo: 40 documentos, " + std::to_string(saved) + " salvos, " +
                             std::to_string(40 - saved) + " não salvos"),
              std::string::npos)
        << child.out;
    for (const std::string& name : folder.entries())
        EXPECT_TRUE(name.ends_with(".xml")) << name << ": a temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, ListGroupFault,
    testing::Values(GroupCase{"AFilesOwnFlush", "fsync", "fsync: ", false, true},
                    GroupCase{"TheGroupsFolderFlush", "fsync_folder", "fsync da pasta: ", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A thread that cannot start, each in turn (the list's workers, libcurl's name look-ups): the
// list goes on with fewer, and ends with its lines and its summary, never an abort.
TEST(ListThreadFault, AThreadThatCannotStart) {
    TlsServer server(localhostIdentity().certificate, published);
    TempDir lists;
    std::string list;
    for (int i = 0; i < 12; ++i)
        list += keyOf(i) + "\n";
    writeFile(lists.path() / "notas.txt", list);
    for (int nth = 1; nth <= 12; ++nth) {
        SCOPED_TRACE("thread " + std::to_string(nth));
        TempDir folder;
        Child child({server.host(), localhostIdentity().caFile, "--unattended", "--list",
                     utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()},
                    withShim({"FAULT_CALL=thread", "FAULT_NTH=" + std::to_string(nth)}));
        const ChildEnd ended = child.end();
        ASSERT_TRUE(ended.exited) << child.err;
        EXPECT_TRUE(ended.status == 0 || ended.status == 9) << ended.status << child.out << child.err;
        EXPECT_NE(child.out.find("# resumo: 12 documentos, "), std::string::npos) << child.out;
        for (int i = 0; i < 12; ++i) {
            const bool saved = child.out.find(keyOf(i) + "\tsalvo\t") != std::string::npos;
            EXPECT_EQ(saved, std::filesystem::exists(folder.path() / (keyOf(i) + ".xml")));
            if (saved) {
                EXPECT_EQ(readFile(folder.path() / (keyOf(i) + ".xml")), documentOf(keyOf(i)));
            }
        }
    }
}

// A host's output that fails: the run ends with 1 and the reason, never with 0 and nothing written.
TEST(OutputFault, AFailedWriteEndsTheRunWithItsReason) {
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder;
    {
        Child child({server.host(), localhostIdentity().caFile, "--unattended", "1", key, folder.folderText()},
                    withShim({"FAULT_CALL=stdout"}));
        const ChildEnd ended = child.end();
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(child.out, "");
        EXPECT_EQ(child.err, "baixar-xml: a saída não pode ser gravada: Input/output error\n");
        EXPECT_EQ(readFile(folder.path() / (key + ".xml")), documentOf(key)); // saved, though the host was not told
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"},
          std::vector<std::string>{"--unattended", "--list", "-", "1", folder.folderText()}}) {
        std::vector<std::string> all = {server.host(), localhostIdentity().caFile};
        all.insert(all.end(), arguments.begin(), arguments.end());
        Child child(all, {}, false, "/dev/full");
        const ChildEnd ended = child.end();
        EXPECT_EQ(ended.status, 1) << arguments.front();
        EXPECT_EQ(child.err, "baixar-xml: a saída não pode ser gravada: No space left on device\n");
    }
}

} // namespace

namespace {

// Lines that name no document, each reported as it is met.
std::string malformedLines(size_t count) {
    std::string lines;
    for (size_t i = 0; i < count; ++i)
        lines += "1;2;3\n";
    return lines;
}

// A SIGTERM while a line waits for a slow reader: the write is resumed, every line arrives whole, and the run
// ends as cancelled.
TEST(OutputFault, ASignalWhileAWriteWaitsLosesNoLine) {
    TempDir lists, folder;
    writeFile(lists.path() / "notas.txt", malformedLines(3000));
    Child child({"localhost:1", localhostIdentity().caFile, "--unattended", "--list",
                 utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()},
                {});
    // The pipe is full (within its last page) and the child asleep: its next write waits for this test.
    const auto waitingToWrite = [&] {
        int queued = 0;
        ioctl(child.outputFd(), FIONREAD, &queued);
        std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return queued > 65536 - 4096 && state == "S";
    };
    for (int tries = 0; tries < 10000 && !waitingToWrite(); ++tries)
        usleep(1000);
    ASSERT_TRUE(waitingToWrite());
    kill(child.pid(), SIGTERM);
    const ChildEnd ended = child.end();
    EXPECT_EQ(ended.status, 8) << child.err;
    size_t lines = 0;
    for (size_t at = 0; (at = child.out.find("\targumentos_invalidos\tLinha ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 3000u);
    EXPECT_TRUE(
        child.out.ends_with("# resumo: 3000 documentos, 0 salvos, 3000 não salvos, 0 cancelados, 0 repetidos\n"));
}

// A SIGTERM while the list is still being read from a host's pipe: cancelled, not a list that cannot be read.
TEST(OutputFault, ASignalWhileTheListIsReadIsACancel) {
    TempDir folder;
    Child child({"localhost:1", localhostIdentity().caFile, "--unattended", "--list", "-", "1", folder.folderText()},
                {}, true);
    ASSERT_TRUE(child.write("1;2;3\n"));
    while (child.out.empty() && child.readSome()) { // reported as it is met: the list is being read
    }
    kill(child.pid(), SIGTERM);
    const ChildEnd ended = child.end();
    EXPECT_EQ(ended.status, 8) << child.err;
    EXPECT_EQ(child.err, "");
    EXPECT_TRUE(child.out.ends_with("# resumo: 1 documentos, 0 salvos, 1 não salvos, 0 cancelados, 0 repetidos\n"))
        << child.out;
}

// Standard streams a host closed or pointed at a full disk. Where the host asked for windows and none can be
// shown, the text on standard error is a courtesy: the document's outcome and status are its own. Unattended,
// a closed standard output ends the run with 1, and no line lands in a file the run opened meanwhile.
struct StreamCase {
    const char* name;
    bool windowless;
    int documents; // 0: a single run
    const char* stdoutFile;
    const char* stderrFile;
    int status;
};

void PrintTo(const StreamCase& row, std::ostream* out) {
    *out << row.name;
}

class StandardStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreams, ChangeNoDocument) {
    const StreamCase& row = GetParam();
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder, lists;
    std::vector<std::string> arguments = {server.host(), localhostIdentity().caFile,
                                          row.windowless ? "--windowless" : "--unattended"};
    if (row.documents > 0) {
        std::string list;
        for (int i = 0; i < row.documents; ++i)
            list += "35261211222333000181550010000001241876543" + std::to_string(100 + i) + "\n";
        writeFile(lists.path() / "notas.txt", list);
        arguments.insert(arguments.end(), {"--list", utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()});
    } else {
        arguments.insert(arguments.end(), {"1", key, folder.folderText()});
    }
    Child child(arguments, {}, false, row.stdoutFile, row.stderrFile);
    const ChildEnd ended = child.end();
    EXPECT_EQ(ended.status, row.status) << child.out << child.err;
    const std::vector<std::string> entries = folder.entries();
    if (row.status == 0) {
        EXPECT_EQ(entries.size(), static_cast<size_t>(std::max(row.documents, 1)));
    }
    for (const std::string& entry : entries) {
        ASSERT_TRUE(entry.ends_with(".xml")) << entry;
        EXPECT_EQ(readFile(folder.path() / entry), documentOf(entry.substr(0, 44)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StandardStreams,
    testing::Values(StreamCase{"WindowlessErrorClosed", true, 0, "", "closed", 0},
                    StreamCase{"WindowlessErrorOnAFullDisk", true, 0, "", "/dev/full", 0},
                    StreamCase{"WindowlessListErrorClosed", true, 300, "", "closed", 0},
                    StreamCase{"WindowlessListErrorOnAFullDisk", true, 300, "", "/dev/full", 0},
                    StreamCase{"UnattendedOutputClosed", false, 0, "closed", "", 1},
                    StreamCase{"UnattendedListOutputClosed", false, 300, "closed", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A standard error closed or full is a courtesy lost: an unattended start ends as it would have, with its status and
// its line on standard output.
struct ErrorStreamCase {
    const char* name;
    std::vector<std::string> arguments; // after the program's own
    int status;
    std::string out;
};

void PrintTo(const ErrorStreamCase& row, std::ostream* out) {
    *out << row.name;
}

class UnattendedErrorStream : public testing::TestWithParam<ErrorStreamCase> {};

TEST_P(UnattendedErrorStream, ChangesNoOutcome) {
    const ErrorStreamCase& row = GetParam();
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folder;
    std::vector<std::string> arguments = {server.host(), localhostIdentity().caFile};
    for (const std::string& argument : row.arguments)
        arguments.push_back(argument == "FOLDER" ? folder.folderText() : argument);
    for (const char* err : {"closed", "/dev/full"}) {
        SCOPED_TRACE(err);
        Child child(arguments, {}, false, "", err);
        EXPECT_EQ(child.end().status, row.status);
        EXPECT_EQ(child.out, row.out == "SAVED" ? key + "\tsalvo\t" + folder.folderText() + key + ".xml\n" : row.out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UnattendedErrorStream,
    testing::Values(ErrorStreamCase{"AnArgumentRefused", {"--unattended", "--json", "1"}, 2,
                                    "{\"cnpj\":\"1\",\"chave\":\"\",\"resultado\":\"argumentos_invalidos\",\"arquivo\":null,"
                                    "\"mensagem\":\"\\u00c9 obrigat\\u00f3rio executar esse aplicativo utilizando o "
                                    "sistema FULANO DE TAL.\",\"detalhe\":\"argumentos: esperados CNPJ CHAVE-DE-ACESSO "
                                    "PASTA-DE-DESTINO depois das op\\u00e7\\u00f5es, vieram 1 argumento(s)\","
                                    "\"causa\":\"argumentos_invalidos\"}\n"},
                    ErrorStreamCase{"AListThatCannotBeRead", {"--unattended", "--list", "/nenhuma/notas.txt", "1", "FOLDER"}, 2, ""},
                    ErrorStreamCase{"ADocumentSaved", {"--unattended", "1", key, "FOLDER"}, 0, "SAVED"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two runs at once appending to one trace (a host that starts several): every line stays whole.
TEST(TraceSharing, TwoProcessesAppendWholeLines) {
    TlsServer server(localhostIdentity().certificate, published);
    TempDir folders[2], lists;
    const std::string trace = utf8Of(lists.path() / "baixar-xml.log");
    std::string list;
    for (int i = 0; i < 60; ++i)
        list += "35261211222333000181550010000001241876543" + std::to_string(100 + i) + "\n";
    writeFile(lists.path() / "notas.txt", list);
    std::vector<std::unique_ptr<Child>> children;
    for (const TempDir& folder : folders)
        children.push_back(std::make_unique<Child>(
            std::vector<std::string>{server.host(), localhostIdentity().caFile, "--unattended", "--trace", trace,
                                     "--list", utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()},
            std::vector<std::string>{}));
    for (auto& child : children)
        EXPECT_EQ(child->end().status, 0) << child->out << child->err;
    const std::string text = readFile(trace);
    const std::regex stamp("\\+[0-9]+\\.[0-9]{3} s ");
    size_t lines = 0, ends = 0;
    for (size_t start = 0; start < text.size(); ++lines) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "a line cut short at the end";
        const std::string line = text.substr(start, end - start);
        // "+1.234 s " then one step: another line's stamp in the middle would be two lines run together.
        EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
        EXPECT_FALSE(std::regex_search(line.substr(1), stamp)) << line;
        if (line.ends_with(" fim: status 0")) ++ends;
        start = end + 1;
    }
    EXPECT_EQ(ends, 2u);
    EXPECT_GT(lines, 2u * 60 * 10);
}

// A list of any size is read in bounded memory: 20 MB of lines that name no document (3.5 million problems, which
// took 2 GB when each was kept), or one line of 100 MB.
TEST(ListMemory, ALongListInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's quarantine holds freed memory";
#endif
    for (const bool oneLine : {false, true}) {
        const size_t total = (oneLine ? 100 : 20) * 1024 * 1024;
        SCOPED_TRACE(oneLine ? "one line" : "many lines");
        TempDir folder;
        Child child(
            {"localhost:1", localhostIdentity().caFile, "--unattended", "--list", "-", "1", folder.folderText()}, {},
            true);
        const std::string piece = oneLine ? std::string(1 << 20, '7') : malformedLines((1 << 20) / 6);
        size_t written = 0, lines = 0;
        // Written as the child reads, and its lines read meanwhile so that it never waits on them.
        while (written < total && child.write(piece))
            written += piece.size();
        if (oneLine) child.write("\n");
        child.closeInput();
        const ChildEnd ended = child.end();
        lines = child.lines;
        EXPECT_EQ(ended.status, 9);
        EXPECT_EQ(lines, oneLine ? 2u : written / 6 + 1); // every problem, then the summary
        EXPECT_LT(child.peakKiB(), 60 * 1024);
        EXPECT_GT(child.peakKiB(), 0);
        if (oneLine) {
            EXPECT_TRUE(
                child.out.starts_with("\targumentos_invalidos\tLinha 1 da lista inválida: mais de 4096 bytes\n"))
                << child.out.substr(0, 200);
        }
    }
}

} // namespace
