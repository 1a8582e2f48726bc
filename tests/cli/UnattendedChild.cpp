// The unattended face as the program starts it (the process's streams, an end asked for by a signal cancels
// the run), against a test server: the interruption tests end it from outside.
//
//   unattended_child HOST CA-FILE OPTION... ARGUMENT...
//   unattended_child HOST CA-FILE --windowless ARGUMENT...   (a windowed start where no window can be shown)
//   unattended_child HOST CA-FILE --limits SECONDS OPTION... ARGUMENT...   (each transfer's connection and stall
//                                                                          bounds, the download's and the query's)
#include "Console.h"
#include "Unattended.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    cli::reserveStandardStreams();
    if (argc < 4) return 2;
    retrieval::RetrievalSettings settings;
    settings.serverHost = argv[1];
    settings.caBundle = argv[2];
    settings.download = {5, 60, 1024 * 1024};
    settings.connected = [] { return true; };
    if (std::string(argv[3]) == "--limits" && argc > 4) {
        const long seconds = std::stol(argv[4]);
        settings.download = {seconds, seconds, 1024 * 1024};
        settings.query = {seconds, seconds, 1024 * 1024};
        argv += 2;
        argc -= 2;
    }
    if (std::string(argv[3]) == "--windowless") return cli::runWithoutADisplay({argv + 4, argv + argc}, settings);
    return cli::runFromCommandLine(cli::parseOptions({argv + 3, argv + argc}), settings);
}
