// The program's start as far as what it reads and loads by itself: its library search, then one download (whose
// first transfer starts libcurl and OpenSSL), then a library loaded by name, as Qt and the system's libraries load
// theirs. The planted tests start it in a folder where a library and an OpenSSL configuration were planted.
//
//   planted_child URL FILE CA-FILE [--sem-busca-segura | --lendo-configuracao]
//
// Prints "salvo" or "não salvo", then "carregou" or "não carregou". --sem-busca-segura leaves the system's search
// as it is and --lendo-configuracao has OpenSSL read its configuration first: the controls, which show that what
// was planted would act.
#include "Download.h"
#include "LibrarySearch.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <string>

#include <windows.h>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string control = argc > 4 ? argv[4] : "";
    if (control != "--sem-busca-segura") searchLibrariesSafely();
    if (control == "--lendo-configuracao") OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    retrieval::DownloadFault fault;
    const bool saved = retrieval::BaixarArquivo(argv[1], argv[2], argv[3], {5, 5, 1024 * 1024}, nullptr, &fault);
    const bool loaded = LoadLibraryW(L"baixarxml-plantada.dll") != nullptr;
    std::printf("%s\n%s\n%s\n", saved ? "salvo" : "não salvo", loaded ? "carregou" : "não carregou",
                fault.cause.c_str());
    return 0;
}
