// Draws both windows as they look at the display scale it runs at (QT_SCALE_FACTOR, or the display's own) into
// FOLDER/main-SUFFIX.png and FOLDER/wait-SUFFIX.png: the README's pictures, made by tools/make-screens.
//
//   baixar-xml-screens FOLDER SUFFIX
#include "ufprincipal.h"
#include "ufrmaguarde.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>

#include <iostream>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: baixar-xml-screens FOLDER SUFFIX\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]), suffix = QString::fromLocal8Bit(argv[2]);
    const QString key = QStringLiteral("35261211222333000181550010000001241876543211");

    // Never shown, so no run starts: the fields are filled as a run's start fills them.
    TFPrincipal main({}, {});
    main.findChild<QLineEdit*>("edtCNPJ")->setText(QStringLiteral("11.222.333/0001-81"));
    main.findChild<QLineEdit*>("edtChave")->setText(key);
    main.findChild<QLineEdit*>("edtCaminho")->setText(QStringLiteral("C:\\XML recebidos\\"));
    TfrmAguarde wait;
    wait.setMessage(QStringLiteral("\r\n\r\nConsultado Chave: \r\n") + key);

    bool saved = main.grab().save(folder + "/main-" + suffix + ".png");
    saved = wait.grab().save(folder + "/wait-" + suffix + ".png") && saved;
    if (!saved) std::cerr << "baixar-xml-screens: could not write into " << argv[1] << "\n";
    return saved ? 0 : 1;
}
