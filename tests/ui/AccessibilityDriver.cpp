// The program's windows for a screen reader to read: one windowed run, begun at once as the program's is, against
// a test server that holds the run's first download until told, then finds the document missing after the query's
// success: the run ends on the message "Arquivo não localizado no servidor da Corvanta", and the program with it.
// Lines on standard input steer it:
//   release    the held download answers
//   say TEXT   the wait window, if it is open, shows TEXT (as a list's next document does)
#include "Application.h"
#include "TestSettings.h"
#include "TlsServer.h"
#include "ufrmaguarde.h"

#include <QApplication>
#include <QSocketNotifier>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace testing_support;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::mutex mutex;
    std::condition_variable released;
    bool releasedOnce = false;
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php"))
            return Reply::http(200, "{\"status\":\"success\"}");
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return releasedOnce; });
        return Reply::keptAlive(404, "not here");
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line == "release") {
                std::lock_guard lock(mutex);
                releasedOnce = true;
                released.notify_all();
            } else if (line.starts_with("say ")) {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* wait = qobject_cast<TfrmAguarde*>(window); wait && wait->isVisible())
                        wait->setMessage(QString::fromStdString(line.substr(4)));
            }
        }
    });

    ui::Application run(settingsFor(server));
    const int status = run.run({"11.222.333/0001-81", "35261211222333000181550010000001241876543211", "/tmp/"});
    std::fflush(stdout);
    return status;
}
