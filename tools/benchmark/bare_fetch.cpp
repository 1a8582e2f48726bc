// The least a windowed download can cost: a Qt window with a line of text shown, one libcurl fetch into a file,
// exit. The text makes it load a font, as the program's windows do.
//
//   bench-bare-fetch URL FILE CA-FILE [system | wait | hold]
//
// "system" also trusts the system's roots the way libcurl offers it on Windows (its root store copied into
// OpenSSL), as a program that verifies servers the system's way must read them. "wait" also shows a second
// window with a line of text while it fetches, as the program's wait window is, and flushes the file and its
// folder to the disk before exit, as the program commits a document. "hold" shows the window and stays until
// it is ended, a display's other client.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The file's data and then its folder, as a commit flushes them.
bool flushed(FILE* file, const char* path) {
#ifdef _WIN32
    (void)file;
    (void)path;
    return true;
#else
    if (std::fflush(file) != 0 || ::fsync(fileno(file)) != 0) return false;
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
#endif
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc == 5 ? argv[4] : "";
    if ((argc != 4 && argc != 5) ||
        (argc == 5 && std::strcmp(mode, "system") && std::strcmp(mode, "wait") && std::strcmp(mode, "hold"))) {
        std::fprintf(stderr, "usage: bench-bare-fetch URL FILE CA-FILE [system | wait | hold]\n");
        return 2;
    }
    QApplication application(argc, argv);
    QLineEdit window(QString::fromLocal8Bit(argv[1]));
    window.resize(600, 30);
    window.show();
    QApplication::processEvents();
    if (!std::strcmp(mode, "hold")) return QApplication::exec();
    std::optional<QLabel> waiting;
    if (!std::strcmp(mode, "wait")) {
        waiting.emplace(QString::fromLocal8Bit(argv[1]));
        waiting->resize(400, 60);
        waiting->show();
        QApplication::processEvents();
    }

    FILE* file = std::fopen(argv[2], "wb");
    CURL* curl = curl_easy_init();
    if (!file || !curl) return 1;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_CAINFO, argv[3]);
    if (!std::strcmp(mode, "system"))
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    const bool kept = !waiting || flushed(file, argv[2]);
    std::fclose(file);
    waiting.reset();
    return result == CURLE_OK && kept ? 0 : 1;
}
