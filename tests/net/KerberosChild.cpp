// One document's run, or the check-up, behind a proxy the user's Internet settings name, as the Windows program
// makes them: the Linux Kerberos tests start it under Wine, whose SSPI signs in with the Kerberos ticket of the
// environment they give it (KRB5CCNAME, KRB5_CONFIG).
//
//   kerberos_child run PROXY HOST CA FOLDER KEY RESULT   the run against HOST, trusting CA too, saving into FOLDER;
//                                                        RESULT gets the outcome's kind, class and detail, a line each
//   kerberos_child checkup PROXY HOST CA FOLDER RESULT   the check-up; RESULT gets its download tunnel's mark and
//                                                        finding, a line each
//
// PROXY ("proxy.empresa.example:3128") becomes the manual proxy of the prefix's Internet settings for the run.
#include "Checkup.h"
#include "ListRun.h"

#include "InternetSettingsBlob.h"

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

bool useManualProxy(const std::string& proxy) {
    const std::vector<BYTE> blob = internetSettingsBlob(2, proxy, "", ""); // a manual proxy, no detection, no script
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0, nullptr, 0,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool written = RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                                        static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const bool run = argc == 8 && args[1] == "run", checkup = argc == 7 && args[1] == "checkup";
    if ((!run && !checkup) || !useManualProxy(args[2])) return 2;
    retrieval::RetrievalSettings settings;
    settings.serverHost = args[3];
    settings.caBundle = args[4];
    settings.download = {5, 60, 1024 * 1024};
    settings.query = {3, 60, 64 * 1024};
    settings.connected = [] { return true; };
    std::ofstream result(args.back(), std::ios::binary);
    if (run) {
        const retrieval::RunOutcome outcome = retrieval::runWithoutWindows({"1", args[6], args[5]}, settings);
        result << static_cast<int>(outcome.kind) << '\n'
               << retrieval::causeWord(outcome.causeClass) << '\n'
               << outcome.detail << '\n';
    } else {
        for (const retrieval::Check& check : retrieval::runCheckup(settings, args[5], {}, nullptr))
            if (check.caminho == "download" && check.etapa == "tunel")
                result << retrieval::markOf(check.mark) << '\n' << check.achado << '\n';
    }
    return result.good() ? 0 : 1;
}
