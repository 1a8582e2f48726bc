/*
 * Builds the addresses and the save path of one run, and tells whether a key can serve as a file
 * name. The addresses carry the key percent-encoded, but the path takes it unchanged, which is why
 * the key has its own checks. These look at the key alone, before ".xml" is added.
 */
#include "Composition.h"

#include "Text.h"

#include <cctype>
#include <set>
#include <string>

namespace retrieval {

RunTargets composeRun(std::string_view serverHost, std::string_view cnpj, std::string_view key,
                      std::string_view folder) {
    RunTargets targets;
    targets.sUrlBase = "https://" + std::string(serverHost) + "/_lib/file/doc/xml/" + cnpjForAddress(cnpj) + "/" +
                       percentEncode(key) + ".xml";
    // The folder text must bring its own final separator: "/data/" and "12" give "/data/12.xml".
    targets.sCaminhoSalvarArq = std::string(folder) + std::string(key) + ".xml";
    targets.waitText = "\r\n\r\nConsultado Chave: \r\n" + std::string(key);
    return targets;
}

std::string composeQueryUrl(std::string_view serverHost, std::string_view cnpj, std::string_view key) {
    return "https://" + std::string(serverHost) + "/ConsultaDistDFe.php?cnpj=" + cnpjForAddress(cnpj) +
           "&chave=" + percentEncode(key);
}

bool keyIsSafePosixFileName(std::string_view key) {
    // The explicit length 2 keeps the NUL in the searched set; without it the literal would end
    // after the slash.
    return key.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool keyIsSafeWindowsFileName(std::string_view key) {
    // Read as unsigned, the bytes of non-ASCII UTF-8 text stay above 31 instead of turning
    // negative where char is signed.
    for (unsigned char c : key)
        if (c < 32 || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    if (!key.empty() && (key.back() == '.' || key.back() == ' ')) return false;
    // A device name stays a device whatever extension follows it ("NUL.xml", "com1 .xml").
    std::string stem(key.substr(0, key.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Upper case makes the lookup ignore case: "com1 .a" is cut to "com1 ", trimmed to "com1" and
    // found as "COM1".
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::set<std::string> devices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                  "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                  "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    return devices.count(stem) == 0;
}

} // namespace retrieval
