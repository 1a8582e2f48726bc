#include "Resources.h"

#include <QApplication>
#include <QIcon>
#include <QImage>

#include <map>
#include <mutex>
#include <system_error>

static void registerPictures() {
    Q_INIT_RESOURCE(resources);
}

namespace ui {

namespace {

void registerOnce() {
    static const bool registered = [] {
        registerPictures();
        return true;
    }();
    (void)registered;
}

QString iconPath(int size) {
    return QStringLiteral(":/images/icon-%1.png").arg(size);
}

const QString logoPath = QStringLiteral(":/images/logo.png");

// Every size the artwork is drawn at: the title bar and the taskbar take the one that matches their scale (20 pixels
// at 125 %, 24 at 150 %, 32 at 200 %) instead of a smaller copy of the largest. An X11 window is sent every size
// offered, each decoded and sent again for each window, and the window switchers there take their large icon from
// the installed icon theme: X11 is offered the bar's sizes.
std::vector<int> iconSizes() {
    const bool everySizeSent = QGuiApplication::platformName() == QLatin1String("xcb");
    std::vector<int> sizes;
    for (int size : {16, 20, 24, 32, 40, 48, 128, 256})
        if (size <= 48 || !everySizeSent) sizes.push_back(size);
    return sizes;
}

// Pictures decoded ahead (PicturesDecoded), by path.
std::mutex decodedInUse;
std::map<QString, QImage>& decoded() {
    static std::map<QString, QImage> pictures;
    return pictures;
}

// The picture decoded ahead, or else decoded now.
QImage picture(const QString& path) {
    {
        std::lock_guard lock(decodedInUse);
        const auto found = decoded().find(path);
        if (found != decoded().end()) return found->second;
    }
    return QImage(path);
}

} // namespace

PicturesDecoded::PicturesDecoded() {
    registerOnce();
    if (!picturesDecodedBeside()) return;
    QStringList paths{logoPath};
    for (int size : iconSizes())
        paths << iconPath(size);
    try {
        m_thread = std::jthread([paths] {
            for (const QString& path : paths) {
                QImage image(path);
                std::lock_guard lock(decodedInUse);
                decoded().emplace(path, std::move(image));
            }
        });
    } catch (const std::system_error&) {
        // each picture is decoded when it is needed
    }
}

void PicturesDecoded::wait() {
    if (m_thread.joinable()) m_thread.join();
}

void loadResources() {
    registerOnce();
    if (qApp && QApplication::windowIcon().isNull()) {
        QIcon icon;
        for (int size : iconSizes())
            icon.addPixmap(QPixmap::fromImage(picture(iconPath(size))));
        QApplication::setWindowIcon(icon);
    }
}

QPixmap logoFor(qreal devicePixelRatio) {
    loadResources();
    if (devicePixelRatio <= 1) return QPixmap::fromImage(picture(logoPath));
    const QImage large(QStringLiteral(":/images/logo@2x.png"));
    const QSize pixels = (QSizeF(226, 135) * devicePixelRatio).toSize();
    QPixmap logo = QPixmap::fromImage(
        pixels == large.size() ? large : large.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    logo.setDevicePixelRatio(devicePixelRatio);
    return logo;
}

} // namespace ui
