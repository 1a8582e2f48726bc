/*
 * Builds a run's addresses, save path and wait text from its fields. The key is percent-encoded in
 * addresses but enters the path unchanged, which is what keyIsSafeFileName() is for.
 */
#include "Composition.h"

#include "Text.h"

namespace retrieval {

RunTargets composeRun(std::string_view serverHost, std::string_view cnpj, std::string_view key,
                      std::string_view folder) {
    RunTargets targets;
    targets.sUrlBase = "https://" + std::string(serverHost) + "/_lib/file/doc/xml/" + cnpjForAddress(cnpj) + "/" +
                       percentEncode(key) + ".xml";
    // The folder must bring its own separator: "out/" and "42" give "out/42.xml".
    targets.sCaminhoSalvarArq = std::string(folder) + std::string(key) + ".xml";
    targets.waitText = "\r\n\r\nConsultado Chave: \r\n" + std::string(key);
    return targets;
}

std::string composeQueryUrl(std::string_view serverHost, std::string_view cnpj, std::string_view key) {
    return "https://" + std::string(serverHost) + "/ConsultaDistDFe.php?cnpj=" + cnpjForAddress(cnpj) +
           "&chave=" + percentEncode(key);
}

bool keyIsSafeFileName(std::string_view key) {
#ifdef _WIN32
    // The explicit length keeps the NUL in the set; a plain literal would end before it.
    constexpr std::string_view forbidden("/\\\0", 3);
#else
    constexpr std::string_view forbidden("/\0", 2);
#endif
    return key.find_first_of(forbidden) == std::string_view::npos;
}

} // namespace retrieval
