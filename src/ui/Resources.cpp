#include "Resources.h"

#include <QApplication>
#include <QIcon>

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
    if (qApp && QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));
}

} // namespace ui
