#include "ufrmaguarde.h"

#include "Fonts.h"
#include "Resources.h"
#include "ui_ufrmaguarde.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

const QColor maroon(128, 0, 0);

} // namespace

TfrmAguarde::TfrmAguarde(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::TfrmAguarde>()) {
    ui::loadResources();
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(769, 181);
    setFont(ui::pixelFont({"MS Sans Serif", "Tahoma"}, 11));

    QFont title = ui::pixelFont({"Tahoma"}, 29);
    title.setBold(true);
    m_ui->Label1->setFont(title);
    m_ui->Label1->adjustSize();
    QFont message = ui::pixelFont({"Tahoma"}, 20);
    message.setBold(true);
    m_ui->lblMsg->setFont(message);
    for (QWidget* label : {static_cast<QWidget*>(m_ui->Label1), static_cast<QWidget*>(m_ui->lblMsg)}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, maroon);
        label->setPalette(palette);
    }

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmAguarde::~TfrmAguarde() = default;

void TfrmAguarde::setMessage(const QString& message) {
    QString lines = message;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_ui->lblMsg->setText(lines);
    m_ui->lblMsg->adjustSize();
}

QString TfrmAguarde::message() const {
    return m_ui->lblMsg->text();
}
