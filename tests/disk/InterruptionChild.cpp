// The process the interruption tests end from outside. It is started afresh, never forked from a test process
// whose other threads might hold a lock at the moment of the fork.
//
//   interruption_child download URL FILE CA-FILE   downloads URL into FILE
//   interruption_child named FILE...               writes part of a document into a named temporary file beside
//                                                  each FILE, prints "ready" and waits
#include "Download.h"
#include "TempFile.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "download" && argc == 5) {
        retrieval::BaixarArquivo(argv[2], argv[3], argv[4], {5, 60, 1024 * 1024});
        return 0;
    }
    if (mode == "named" && argc >= 3) {
        std::vector<std::unique_ptr<retrieval::TempFile>> partial;
        for (int i = 2; i < argc; ++i) {
            partial.push_back(std::make_unique<retrieval::TempFile>(argv[i], retrieval::TempFile::Naming::namedOnly));
            if (!partial.back()->isOpen() ||
                !partial.back()->write("<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe>"))
                return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    return 2;
}
