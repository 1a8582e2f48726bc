#include "Resources.h"

#include <QApplication>
#include <QIcon>
#include <QImage>

static void registerPictures() {
    Q_INIT_RESOURCE(resources);
}

namespace ui {

void loadResources() {
    static const bool loaded = [] {
        registerPictures();
        return true;
    }();
    (void)loaded;
    if (qApp && QApplication::windowIcon().isNull()) {
        // Every size the artwork is drawn at: the title bar and the taskbar take the one that matches their
        // scale (20 pixels at 125 %, 24 at 150 %, 32 at 200 %) instead of a smaller copy of the largest. An X11
        // window is sent every size offered, each decoded and sent again for each window, and the window
        // switchers there take their large icon from the installed icon theme: X11 is offered the bar's sizes.
        const bool everySizeSent = QGuiApplication::platformName() == QLatin1String("xcb");
        QIcon icon;
        for (int size : {16, 20, 24, 32, 40, 48, 128, 256})
            if (size <= 48 || !everySizeSent)
                icon.addFile(QStringLiteral(":/images/icon-%1.png").arg(size), QSize(size, size));
        QApplication::setWindowIcon(icon);
    }
}

QPixmap logoFor(qreal devicePixelRatio) {
    loadResources();
    if (devicePixelRatio <= 1) return QPixmap(QStringLiteral(":/images/logo.png"));
    const QImage large(QStringLiteral(":/images/logo@2x.png"));
    const QSize pixels = (QSizeF(226, 135) * devicePixelRatio).toSize();
    QPixmap logo = QPixmap::fromImage(
        pixels == large.size() ? large : large.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    logo.setDevicePixelRatio(devicePixelRatio);
    return logo;
}

} // namespace ui
