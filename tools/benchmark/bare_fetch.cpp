// The least a windowed download can cost: a Qt window with a line of text shown, one libcurl fetch into a file,
// exit. The text makes it load a font, as the program's windows do.
//
//   bench-bare-fetch URL FILE CA-FILE [system]
//
// "system" also trusts the system's roots the way libcurl offers it on Windows (its root store copied into
// OpenSSL), as a program that verifies servers the system's way must read them.
#include <QApplication>
#include <QLineEdit>

#include <curl/curl.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench-bare-fetch URL FILE CA-FILE [system]\n");
        return 2;
    }
    QApplication application(argc, argv);
    QLineEdit window(QString::fromLocal8Bit(argv[1]));
    window.resize(600, 30);
    window.show();
    QApplication::processEvents();

    FILE* file = std::fopen(argv[2], "wb");
    CURL* curl = curl_easy_init();
    if (!file || !curl) return 1;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_CAINFO, argv[3]);
    if (argc == 5) curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(file);
    return result == CURLE_OK ? 0 : 1;
}
