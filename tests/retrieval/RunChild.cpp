// One retrieval run in a process of its own, as the program's next start makes it: the system trust tests start
// it to see what a later process accepts in the same Wine prefix.
//
//   run_child HOST FOLDER KEY EVENTS-FILE   runs against HOST with the system's roots only, saving into FOLDER
//                                           (a separator is added), and writes what the run did to the main
//                                           window into EVENTS-FILE, a line each
#include "RecordingView.h"

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    retrieval::RetrievalSettings settings;
    settings.serverHost = argv[1];
    settings.download = {5, 5, 1024 * 1024};
    settings.query = {3, 5, 64 * 1024};
    settings.connected = [] { return true; };
    testing_support::RecordingView view;
    view.given = {"11222333000181", argv[3], std::string(argv[2]) + "\\"};
    retrieval::runRetrieval(view, settings);
    std::ofstream events(argv[4], std::ios::binary);
    for (const std::string& event : view.events)
        events << event << '\n';
    return events.good() ? 0 : 1;
}
