// The windows while a transfer is held up at the server: they repaint, and input waits for the transfer.
#include "GuiSupport.h"
#include "OutsideDamage.h"
#include "ufprincipal.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <QApplication>
#include <QImage>
#include <QInputDevice>
#include <QPointingDevice>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const char* const key = "35240612345678000195550010000000011000000019";
// The document of the key: it names it in its signed part's Id.
const std::string document = std::string("<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe") +
                             key + "\"/></NFe></nfeProc>";

// Holds the requests that reach it until the test opens it. Every wait is bounded, so that a program whose
// windows stay frozen fails the test instead of hanging it.
class Gate {
public:
    void holdHere() {
        std::unique_lock lock(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 60s, [this] { return m_open; });
    }
    bool waitForArrival() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [this] { return m_arrived; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// Waits, up to a bound, for a flag the window thread sets.
bool becomes(const std::atomic<bool>& flag) {
    for (auto waited = 0ms; waited < 20s; waited += 10ms) {
        if (flag) return true;
        std::this_thread::sleep_for(10ms);
    }
    return flag;
}

retrieval::RetrievalSettings settingsFor(const TlsServer& server, int* runs) {
    retrieval::RetrievalSettings settings;
    settings.serverHost = server.host();
    settings.caBundle = localhostIdentity().caFile;
    settings.download = {5, 90, 1024 * 1024}; // a held request is no stall
    settings.query = {5, 90, 64 * 1024};
    settings.connected = [runs] {
        ++*runs;
        return true;
    };
    return settings;
}

int maroonPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == QColor(128, 0, 0);
    return count;
}

// Notes, on the window thread, the wait window when it is shown.
class WaitWindowEvents : public QObject {
public:
    WaitWindowEvents() { qApp->installEventFilter(this); }
    ~WaitWindowEvents() override { qApp->removeEventFilter(this); }

    std::atomic<QWindow*> shown = nullptr;
    std::atomic<WId> shownId = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->objectName() == QStringLiteral("frmAguarde") && event->type() == QEvent::Show) {
            shownId = widget->winId();
            shown = widget->windowHandle();
        }
        return QObject::eventFilter(watched, event);
    }
};

// Notes, on the window thread, when a window-system event reaches the main window.
class ExposeMarker : public QObject {
public:
    explicit ExposeMarker(QWindow* window) { window->installEventFilter(this); }
    std::atomic<bool> seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) seen = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TransferTest : public QObject {
    Q_OBJECT

private slots:
    void theWaitWindowRepaintsWhileTheServerHoldsTheDownload();
    void inputWhileTheServerHoldsTheDownloadIsHandledAfterIt();
    void aDocumentAlreadyThereEndsTheRunAsSaved();
};

void TransferTest::theWaitWindowRepaintsWhileTheServerHoldsTheDownload() {
    Gate gate;
    TlsServer server(localhostIdentity().certificate, [&gate](const std::string&) {
        gate.holdHere();
        return Reply::http(200, document);
    });
    TempDir folder;
    int runs = 0;
    TFPrincipal window({"1", key, folder.folderText()}, settingsFor(server, &runs));
    QSignalSpy ends(&window, &TFPrincipal::terminateRequested);

    // From outside, while the download is held: the wait window's pixels are spoiled, then grabbed from the
    // screen until they show the window again. A grab is made on the window thread, so only while it is live.
    WaitWindowEvents events;
    std::atomic<bool> restored = false;
    std::thread outside([&] {
        if (gate.waitForArrival() && events.shown) {
            damageFromOutside(events.shown.load(), events.shownId.load());
            for (int attempt = 0; attempt < 200 && !restored; ++attempt) {
                auto grabbed = std::make_shared<std::atomic<bool>>(false); // outlives a wait given up
                QMetaObject::invokeMethod(qApp, [&restored, grabbed] {
                    if (QWidget* wait = topLevel("frmAguarde"))
                        restored = maroonPixels(wait->screen()->grabWindow(wait->winId()).toImage()) > 1000;
                    *grabbed = true;
                });
                if (!becomes(*grabbed)) break;
                std::this_thread::sleep_for(100ms);
            }
        }
        gate.open();
    });
    window.show(); // the first run, held at the server
    outside.join();

    QVERIFY2(restored, "the wait window did not get its pixels back while the download was held");
    QCOMPARE(readFile(folder.path() / (std::string(key) + ".xml")), document);
    QCOMPARE(ends.count(), 1);
}

void TransferTest::inputWhileTheServerHoldsTheDownloadIsHandledAfterIt() {
    Gate gate;
    std::atomic<bool> holdNextDocument = false;
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) return Reply::http(200, "{}");
        if (holdNextDocument.exchange(false)) gate.holdHere();
        return Reply::http(404, "");
    });
    TempDir folder;
    int runs = 0;
    TFPrincipal window({"1", key, folder.folderText()}, settingsFor(server, &runs));
    MessageBoxAnswerer answerer;
    window.show(); // the first run: not found, no success, no message; the window stays
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(runs, 1);

    auto* sair = window.findChild<QPushButton*>("btnSair");
    auto* executar = window.findChild<QPushButton*>("btnExecutar");
    auto* caminho = window.findChild<QLineEdit*>("edtCaminho");
    caminho->setFocus();
    const QString folderText = caminho->text();
    QWindow* handle = window.windowHandle();
    const QPoint sairAt = sair->mapTo(&window, sair->rect().center());
    const QPoint executarAt = executar->mapTo(&window, executar->rect().center());
    std::atomic<int> sairClicks = 0;
    connect(sair, &QPushButton::clicked, [&] { ++sairClicks; });
    ExposeMarker marker(handle);
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    auto globalOf = [origin](QPoint at) { return at + origin; };
    // The devices the events name are made here, on the window thread that owns them.
    QPointingDevice::primaryPointingDevice();
    QInputDevice::primaryKeyboard();

    // During the held download: a key typed into the folder's edit, a click on "Sair" and one on the run
    // button, then an event that is no input. Once that one has been handled, the input is still waiting.
    std::atomic<bool> markerHandled = false;
    std::atomic<int> sairClicksMeanwhile = -1;
    QString folderTextMeanwhile;
    std::mutex meanwhileMutex;
    std::atomic<bool> textRead = false;
    std::thread outside([&] {
        if (gate.waitForArrival()) {
            QWindowSystemInterface::handleKeyEvent(handle, QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
            QWindowSystemInterface::handleKeyEvent(handle, QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x");
            for (QPoint at : {sairAt, executarAt}) {
                QWindowSystemInterface::handleMouseEvent(handle, at, globalOf(at), Qt::LeftButton, Qt::LeftButton,
                                                         QEvent::MouseButtonPress);
                QWindowSystemInterface::handleMouseEvent(handle, at, globalOf(at), Qt::NoButton, Qt::LeftButton,
                                                         QEvent::MouseButtonRelease);
            }
            QWindowSystemInterface::handleExposeEvent(handle, QRect(QPoint(), handle->size()));
            markerHandled = becomes(marker.seen);
            sairClicksMeanwhile = sairClicks.load();
            QMetaObject::invokeMethod(caminho, [&] {
                std::lock_guard lock(meanwhileMutex);
                folderTextMeanwhile = caminho->text();
                textRead = true;
            });
            becomes(textRead);
        }
        gate.open();
    });
    QSignalSpy ends(&window, &TFPrincipal::terminateRequested);
    holdNextDocument = true;
    window.btnExecutarClick();
    outside.join();

    QVERIFY2(markerHandled, "the main window handled no window event while the download was held");
    QCOMPARE(sairClicksMeanwhile.load(), 0);
    {
        std::lock_guard lock(meanwhileMutex);
        QCOMPARE(folderTextMeanwhile, folderText);
    }
    // Handled when the run closed the wait window: the exit, the key; the run button's click started no run.
    QCOMPARE(sairClicks.load(), 1);
    QCOMPARE(ends.count(), 1);
    QCOMPARE(caminho->text(), folderText + "x");
    QCOMPARE(runs, 2);
    QVERIFY(answerer.boxes.empty());
}

// With --skip-existing a document already in its file ends the run as a saved one does: no message, the program
// asked to end; nothing is asked of the server, not even the connectivity check's answer.
void TransferTest::aDocumentAlreadyThereEndsTheRunAsSaved() {
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(500, ""); });
    TempDir folder;
    writeFile(folder.path() / (std::string(key) + ".xml"), document);
    int runs = 0;
    retrieval::RetrievalSettings settings = settingsFor(server, &runs);
    settings.skipExisting = true;
    MessageBoxAnswerer answerer;
    TFPrincipal window({"1", key, folder.folderText()}, settings);
    QSignalSpy ends(&window, &TFPrincipal::terminateRequested);
    window.show();
    QCOMPARE(ends.count(), 1);
    QVERIFY(answerer.boxes.empty());
    QCOMPARE(runs, 0);
    QVERIFY(server.requests().empty());
    QCOMPARE(readFile(folder.path() / (std::string(key) + ".xml")), document);
}

QTEST_MAIN(TransferTest)
#include "TransferTest.moc"
