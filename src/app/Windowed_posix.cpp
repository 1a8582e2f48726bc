#include "Windowed.h"

#include "Display.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The module is looked for beside the program (a build tree) and where the program's package puts it, both found
// from the program's own file, never from the environment or the working folder.
void* loadModule(std::string& error) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        error = "o arquivo do próprio programa não foi encontrado";
        return nullptr;
    }
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    for (const char* place : {"baixar-xml-gui.so", BAIXARXML_GUI_MODULE}) {
        if (void* module = dlopen((folder + place).c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        error = dlerror();
    }
    return nullptr;
}

// The module, loaded once: while the display is asked, or else when the windows start.
void* module = nullptr;
std::string moduleError;
bool moduleTried = false;

void* windowsModule() {
    if (!moduleTried) {
        moduleTried = true;
        module = loadModule(moduleError);
    }
    return module;
}

} // namespace

// While an X server answers: the module, then the libraries of Qt's X11 platform, which its plugin would load at
// Qt's start. An X server that has just reset itself takes as long to answer as they take to load.
bool windowsCanBeShownLoadingThem() {
    return cli::windowsCanBeShown([] {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        const bool x11 = !platform || !*platform || std::string_view(platform).starts_with("xcb");
        if (windowsModule() && x11) dlopen("libQt6XcbQpa.so.6", RTLD_NOW | RTLD_LOCAL); // kept, as Qt keeps it
    });
}

int startWithWindows(int argc, char** argv) {
    void* module = windowsModule();
    const std::string& error = moduleError;
    using Entry = int (*)(int, char**);
    auto entry = module ? reinterpret_cast<Entry>(dlsym(module, "baixarXmlWithWindows")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "baixar-xml: as janelas não podem ser mostradas: %s\n", module ? dlerror() : error.c_str());
        return 1;
    }
    // Never unloaded: Qt's own clean-up at exit still runs code of the module.
    return entry(argc, argv);
}
