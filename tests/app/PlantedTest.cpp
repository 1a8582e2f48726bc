// Nothing planted where a user can write is read or loaded by the Windows program: an OpenSSL configuration named
// by OPENSSL_CONF or put where the library's own folder is, provider and engine modules named by it and by
// OPENSSL_MODULES and OPENSSL_ENGINES, and a library of a name the program loads, in the folder it is started in
// and in the documents' folder. Each control shows that what was planted would act where the safe form is left
// out. Under Wine, in a process of its own (planted_child) started in the planted folder.
#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <windows.h>

using namespace testing_support;

namespace {

const std::string document = "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe/></nfeProc>";

// Where OpenSSL was built to look for its own configuration (tools/windows/build-deps); only an administrator
// writes there on Windows, Wine's prefix lets the test plant a file.
const std::filesystem::path openSslFolder = L"C:\\Program Files\\Common Files\\baixar-xml\\OpenSSL\\ssl";

std::wstring wide(const std::string& text) {
    return pathOf(text).wstring();
}

// A configuration that, read, makes every handshake with the test server fail (its certificate's key is P-256, and
// only Ed25519 signatures are taken: libcurl sets the versions and ciphers, never the signatures) and loads the
// planted library as a provider and an engine.
std::string plantedConfiguration(const std::filesystem::path& library, bool policyOnly) {
    const std::string modules = policyOnly ? "" : "providers = provedores\nengines = motores\n";
    std::string text = "openssl_conf = plantado\n[plantado]\nssl_conf = ssl_plantado\n" + modules +
                       "[ssl_plantado]\nsystem_default = politica\n[politica]\nSignatureAlgorithms = ed25519\n";
    if (!policyOnly)
        text += "[provedores]\nplantado = provedor\n[provedor]\nmodule = " + utf8Of(library) +
                "\nactivate = 1\n[motores]\nplantado = motor\n[motor]\ndynamic_path = " + utf8Of(library) +
                "\ninit = 1\n";
    return text;
}

struct ChildSaw {
    bool saved = false;
    bool loaded = false;
    std::string said; // its whole output, for a failure's message
};

class PlantedTest : public testing::Test {
protected:
    void SetUp() override {
        // The planted library under the name the child loads, in its working folder and in the documents' folder.
        std::wstring self(MAX_PATH, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
        const std::filesystem::path here = std::filesystem::path(self).parent_path();
        child = here / "planted_child.exe";
        library = work.path() / "baixarxml-plantada.dll";
        std::filesystem::copy_file(here / "baixarxml-planted.dll", library);
        std::filesystem::copy_file(here / "baixarxml-planted.dll", folder.path() / "baixarxml-plantada.dll");
        mark = work.path() / "a-biblioteca-rodou";
    }

    // inEnvironment: the configuration is also named by OPENSSL_CONF; else only OpenSSL's own folder holds one.
    ChildSaw run(const std::string& control, bool policyOnly = false, bool inEnvironment = true) {
        // The test's own server is set up first, before anything is planted: the planted files are the child's to
        // meet.
        TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(200, document); });
        writeFile(work.path() / "openssl.cnf", plantedConfiguration(library, policyOnly));
        std::filesystem::create_directories(openSslFolder);
        writeFile(openSslFolder / "openssl.cnf", plantedConfiguration(library, policyOnly));
        if (inEnvironment) SetEnvironmentVariableW(L"OPENSSL_CONF", (work.path() / "openssl.cnf").c_str());
        SetEnvironmentVariableW(L"OPENSSL_MODULES", work.path().c_str());
        SetEnvironmentVariableW(L"OPENSSL_ENGINES", work.path().c_str());
        SetEnvironmentVariableW(L"BAIXARXML_PLANTED_MARK", mark.c_str());
        const auto quoted = [](const std::wstring& text) { return L"\"" + text + L"\""; };
        const std::filesystem::path output = work.path() / "saida.txt";
        std::wstring commandLine = quoted(child.wstring()) + L" " +
                                   quoted(wide("https://" + server.host() + "/doc/K.xml")) + L" " +
                                   quoted((folder.path() / "K.xml").wstring()) + L" " +
                                   quoted(wide(localhostIdentity().caFile)) +
                                   (control.empty() ? L"" : L" " + wide(control));
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        PROCESS_INFORMATION process{};
        const bool started = CreateProcessW(child.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            work.path().c_str(), &startup, &process);
        CloseHandle(out);
        for (const wchar_t* name : {L"OPENSSL_CONF", L"OPENSSL_MODULES", L"OPENSSL_ENGINES", L"BAIXARXML_PLANTED_MARK"})
            SetEnvironmentVariableW(name, nullptr);
        const bool ended = started && WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
        if (started && !ended) TerminateProcess(process.hProcess, 1);
        // Taken away once the child has ended: the planted file is there for all of its run.
        std::filesystem::remove(openSslFolder / "openssl.cnf");
        if (!started) throw std::runtime_error("planted_child could not be started");
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (!ended) throw std::runtime_error("planted_child did not end");
        const std::string said = readFile(output);
        return {said.find("salvo\n") == 0 || said.find("salvo\r\n") == 0,
                said.find("\ncarregou") != std::string::npos, said};
    }

    TempDir work, folder;
    std::filesystem::path child, library, mark;
};

TEST_F(PlantedTest, NothingPlantedIsReadOrLoaded) {
    const ChildSaw saw = run("");
    EXPECT_TRUE(saw.saved) << "the planted configuration's TLS policy was taken: " << saw.said;
    EXPECT_EQ(readFile(folder.path() / "K.xml"), document);
    EXPECT_FALSE(saw.loaded) << "a library of the current folder was loaded by name";
    EXPECT_FALSE(std::filesystem::exists(mark)) << "the planted library ran";
}

// The controls: the same child, each safe form left out in turn, meets what was planted.
TEST_F(PlantedTest, TheCurrentFoldersLibraryLoadsWithoutTheSafeSearch) {
    const ChildSaw saw = run("--sem-busca-segura");
    if (!saw.loaded) GTEST_SKIP() << "this system's loader does not search the current folder either";
    EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST_F(PlantedTest, ThePlantedPolicyActsWhereTheConfigurationIsRead) {
    EXPECT_FALSE(run("--lendo-configuracao", true).saved) << "named by OPENSSL_CONF";
    const ChildSaw inFolder = run("--lendo-configuracao", true, false);
    EXPECT_FALSE(inFolder.saved) << "in OpenSSL's own folder: " << inFolder.said;
}

} // namespace
