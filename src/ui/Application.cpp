#include "Application.h"

#include "CurlLibrary.h"
#include "Resources.h"
#include "ufprincipal.h"

#include <QApplication>
#include <QWindow>

namespace ui {

Application::Application(retrieval::RetrievalSettings settings) : m_settings(std::move(settings)) {
    // The first run's connection needs set-up that takes long on some systems: it is done while the windows are
    // being made, as the windows' pictures are decoded (m_pictures).
    retrieval::prepareTransfers();
}

// A run that ended at once leaves the set-up begun above still under way: the program ends after it.
Application::~Application() {
    retrieval::awaitTransferPreparation();
}

void Application::terminate() {
    m_terminated = true;
    if (m_inEventLoop) QCoreApplication::exit(0);
}

int Application::run(const std::vector<std::string>& arguments) {
    m_terminated = false;
    TFPrincipal FPrincipal(arguments, m_settings);
    // The icon, from the pictures decoded while the window was made, before its native window is.
    m_pictures.wait();
    loadResources();
    QObject::connect(&FPrincipal, &TFPrincipal::terminateRequested, [this, &FPrincipal] {
        // Asked for during the first run, inside show(): the window is not on the screen yet, and an end that
        // follows at once leaves it off, where it would only flash.
        if (!m_inEventLoop) FPrincipal.setAttribute(Qt::WA_DontShowOnScreen);
        terminate();
    });
    // Made before it is shown: a window the system refuses would leave the first run waiting for message boxes
    // nobody sees.
    FPrincipal.winId();
    if (!FPrincipal.windowHandle() || !FPrincipal.windowHandle()->handle())
        throw WindowsUnavailable("o sistema não pôde criar a janela principal");
    // The first run happens inside show(), before the event loop exists; an end asked for there would be lost
    // by QCoreApplication::exit(), so it is honoured here. Nothing is left to handle by then.
    // The window is not on the screen until show() returns: it is painted then, if it stays, and not during the
    // run for nobody (the wait window's closing would paint it).
    FPrincipal.setUpdatesEnabled(false);
    FPrincipal.show();
    if (m_terminated) return 0;
    FPrincipal.setUpdatesEnabled(true);
    m_inEventLoop = true;
    QApplication::exec();
    m_inEventLoop = false;
    return 0;
}

} // namespace ui
