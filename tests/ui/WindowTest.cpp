/*
 * Drives the application's two windows and its message boxes as real Qt widgets, then checks their
 * geometry, focus order, accessibility, colours and drawn pixels. A test that needs the main
 * window usually builds a CountedWindow, whose connectivity callback counts the runs and ends them
 * by answering false. Showing that window starts a run which ends in a message box, so a
 * MessageBoxAnswerer has to be alive before show() is called. The drawing checks grab widgets into
 * images and measure them with the pixel helpers at the top. Sizes are written in the window's
 * units and multiplied by the display's scale, taken from an environment variable, wherever
 * grabbed pixels are compared.
 */
#include "Contrast.h"
#include "GuiSupport.h"
#include "MessageBox.h"
#include "ufprincipal.h"
#include "ufrmaguarde.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTextEdit>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// WCAG 2.2's relative luminance and contrast ratio.
double luminance(QRgb pixel) {
    // Undoes the sRGB curve for one channel, so the weighted sum below works on light rather than
    // on stored values. A stored 128 is 0.502 of the range but gives only about 0.216; 0 stays 0
    // and 255 becomes 1.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so the result runs from 0 for black to 1 for white.
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

// The order of the two colours does not matter, because the lighter one is put on top. Equal
// colours give 1, and black on white gives 1.05 / 0.05 = 21, the largest value possible.
double contrastRatio(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// From a grab of the widget's text area: its background is the colour most of it has, its text the colour that
// stands out most (the glyphs' full strokes).
double textContrastOf(QWidget* widget, int inset) {
    // The inset is in the widget's units and is taken off on all four sides, which keeps borders
    // and button edges out of the count. The image itself is in the display's pixels.
    const QImage image = widget->grab(widget->rect().adjusted(inset, inset, -inset, -inset)).toImage();
    std::map<QRgb, int> counts;
    // Setting the alpha byte makes pixels that differ only in alpha count as one colour.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    // The comparison is on the counts, not the colours. It relies on the text covering less of the
    // area than what lies behind it.
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    // 1 is the lowest ratio there is, so an area of a single colour, with no text visible in it,
    // yields 1 and fails a 4.5 limit instead of passing unnoticed.
    double most = 1;
    for (const auto& [colour, count] : counts)
        most = std::max(most, contrastRatio(colour, background));
    return most;
}

// The display's scale its CTest entry sets up, given as dots per inch: 1 where it sets none.
qreal expectedScale() {
    // 96 dots per inch is scale 1, so 120 gives 1.25 and 192 gives 2.
    return qEnvironmentVariableIsSet("BAIXARXML_TEST_DPI") ? qEnvironmentVariable("BAIXARXML_TEST_DPI").toDouble() / 96
                                                           : 1.0;
}

// Sum of the channel differences, from 0 for the same colour to 765 between black and white; alpha
// is left out.
int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The pixels of a label's text that it cannot show: the same text drawn where nothing bounds it, and the pixels of
// it outside the label's rectangle that are more the text's colour than the background's (a glyph's faint
// anti-aliased fringe aside, which a label at a fractional scale may lose to its edge).
int inkOutside(QLabel* label) {
    // Everything is drawn at the label's own scale, so the glyphs fall on pixels as they do on the
    // display.
    const qreal scale = label->devicePixelRatioF();
    // Room on each side for text that runs past the label. Ink further out than this would fall
    // off the image and not be counted.
    constexpr int margin = 40;
    // With a label of 27 x 15 at scale 1.25, the image is (27 + 80) x (15 + 80) units, which
    // rounds to 134 x 119 pixels.
    QImage whole((QSizeF(label->size() + QSize(2 * margin, 2 * margin)) * scale).toSize(), QImage::Format_RGB32);
    whole.setDevicePixelRatio(scale);
    // Both colours come from the label's own palette roles, so the comparison below holds for
    // labels with colours of their own.
    const QRgb background = label->palette().color(label->backgroundRole()).rgb();
    const QRgb text = label->palette().color(label->foregroundRole()).rgb();
    whole.fill(background);
    QPainter painter(&whole);
    painter.setFont(label->font());
    // TextDontClip lets the text continue past the rectangle, while the label's alignment still
    // places it where the label would. Without the flag the overflow being looked for could be cut
    // away.
    label->style()->drawItemText(&painter, label->contentsRect().translated(margin, margin),
                                 int(label->alignment()) | Qt::TextDontClip, label->palette(), true, label->text(),
                                 label->foregroundRole());
    painter.end();
    // Back in pixels, rounded outwards so that a pixel the label covers in part belongs to the
    // label. At scale 1.25 a 27 x 15 label starts at pixel 50 and is 33.75 x 18.75 pixels, which
    // becomes 34 x 19.
    const QRect shown = QRectF(QPointF(margin, margin) * scale, QSizeF(label->size()) * scale).toAlignedRect();
    int outside = 0;
    // Each pixel adds 1 when it lies outside and is strictly nearer the text's colour. For black
    // text on white, a grey of 127 counts (381 against 384) and a grey of 128 does not.
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            outside +=
                !shown.contains(x, y) && distance(whole.pixel(x, y), text) < distance(whole.pixel(x, y), background);
    return outside;
}

const QString aKey = "35261211222333000181550010000001241876543211";

// A main window whose runs are counted and end at the connectivity check, so no run reaches a network.
struct CountedWindow {
    int runs = 0;
    // The control holding the focus when the latest run began, or null if the run began before the
    // window was stored.
    QWidget* focusAtRun = nullptr;
    // Declared last so that it is destroyed first: the callback given to the window writes to the
    // two fields above.
    std::unique_ptr<TFPrincipal> window;

    explicit CountedWindow(std::vector<std::string> arguments = {}) {
        retrieval::RetrievalSettings settings;
        settings.serverHost = "localhost:1";
        // The callback keeps a pointer to this object, so a CountedWindow has to stay where it was
        // built; moving it would leave the callback writing to the old place.
        settings.connected = [this] {
            ++runs;
            // The pointer is still empty while the TFPrincipal constructor runs, so a call made
            // from there must not go through it.
            focusAtRun = window ? window->focusWidget() : nullptr;
            return false;
        };
        window = std::make_unique<TFPrincipal>(std::move(arguments), settings);
    }
    // Searches all descendants by object name and gives null if none has both the name and the
    // type T. It does not find the window itself.
    template <typename T = QWidget> T* child(const char* name) const { return window->findChild<T*>(name); }
};

} // namespace

// Qt Test runs the private slots as tests in the order declared, and a slot ending in _data
// supplies the rows for the slot of the same name. The class has no fields, so each test builds
// the windows and answerers it needs, and their order does not matter.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void mainWindowLayout_data();
    void mainWindowLayout();
    void mainWindowProperties();
    void screenReadersNameEachControl_data();
    void screenReadersNameEachControl();
    void screenReadersReadMessageBoxes();
    void bothWindowsScaleWithTheDisplay();
    void noTextIsCut();
    void theLogoIsDrawnForTheDisplay();
    void movedToADisplayOfAnotherScale();
    void waitWindowLayout();
    void waitWindowShowsTheWholeMessage_data();
    void waitWindowShowsTheWholeMessage();
    void enterMovesTheFocus_data();
    void enterMovesTheFocus();
    void enterInsertsNothingInAnEdit();
    void mouseClickOnExecutarStartsARun();
    void sairAsksTheApplicationToEnd();
    void messageBoxFormat();
    void messageBoxDismissedByEscapeAndCloseBox();
    void messageBoxDetailsOpenByKeyboardAndAreRead();
    void aguardeStatuses();
    void aguardeDoesNotBlockTheMainWindow();
    void textsStandOutFromTheirBackground();
    void highContrastTakesTheSystemsColours();
};

void WindowTest::screenReadersNameEachControl_data() {
    QTest::addColumn<bool>("waitWindow");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // The type streamed into a row has to match its column: the role is cast to the int that its
    // column declares, and the C strings end up as QString.
    const auto row = [](const char* tag, bool wait, const char* control, QAccessible::Role role, const char* name,
                        const char* description = "") {
        QTest::newRow(tag) << wait << control << int(role) << QString(name) << QString(description);
    };
    row("main window", false, "FPrincipal", QAccessible::Client, "Baixar Arquivo XML");
    row("edtCNPJ", false, "edtCNPJ", QAccessible::EditableText, "CNPJ");
    row("edtChave", false, "edtChave", QAccessible::EditableText, "Chave");
    row("edtCaminho", false, "edtCaminho", QAccessible::EditableText, "Caminho pasta para salvar arquivo XML");
    row("btnExecutar", false, "btnExecutar", QAccessible::Button, "Executar");
    row("btnSair", false, "btnSair", QAccessible::Button, "Sair");
    // The description is the message on one line: the test sets it with line breaks before,
    // between and after the words, and they must be gone here.
    row("wait window", true, "frmAguarde", QAccessible::AlertMessage, "Aguarde...", "Consultado Chave: 3524");
    row("wait title", true, "Label1", QAccessible::StaticText, "Aguarde...");
    row("imgLogo", true, "imgLogo", QAccessible::Graphic, "Logotipo", "Uma folha de documento com uma seta para baixo");
    row("barProgresso", true, "barProgresso", QAccessible::ProgressBar, "Documentos da lista");
    row("btnCancelar", true, "btnCancelar", QAccessible::Button, "Cancelar");
}

// What a screen reader finds: each control by its role and name, and nothing it could reach unnamed.
void WindowTest::screenReadersNameEachControl() {
    QFETCH(bool, waitWindow);
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    // Neither window is shown; the accessibility interfaces are read from the widgets as built.
    TFPrincipal main({}, {});
    TfrmAguarde wait;
    // Puts the wait window in the state its rows describe, with a message for the description and
    // a list under way for the progress bar.
    wait.setMessage("\r\n\r\nConsultado Chave: \r\n3524");
    wait.showListProgress(1, 3);
    QWidget* window = waitWindow ? static_cast<QWidget*>(&wait) : &main;
    // findChild looks only below the window, so the rows that name the window itself are matched
    // here first.
    QWidget* widget = window->objectName() == control ? window : window->findChild<QWidget*>(control);
    QVERIFY(widget);
    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(readable);
    QCOMPARE(int(readable->role()), role);
    QCOMPARE(readable->text(QAccessible::Name), name);
    QCOMPARE(readable->text(QAccessible::Description), description);

    // A std::function, because the lambda has to call itself. A failed QVERIFY2 returns from the
    // current call only: the failure is recorded, that node's children are skipped, and the walk
    // goes on with its siblings.
    std::function<void(QAccessibleInterface*)> allNamed = [&](QAccessibleInterface* node) {
        // Just the roles a person acts on or reads need a name; containers and other nodes may be
        // unnamed, but their children are still visited.
        const QAccessible::Role role = node->role();
        if (role == QAccessible::Button || role == QAccessible::EditableText || role == QAccessible::Graphic ||
            role == QAccessible::ProgressBar || role == QAccessible::StaticText)
            QVERIFY2(!node->text(QAccessible::Name).isEmpty(), qPrintable(node->object()->objectName()));
        for (int i = 0; i < node->childCount(); ++i)
            allNamed(node->child(i));
    };
    allNamed(QAccessible::queryAccessibleInterface(window));
}

// A message box is read as an alert with its text.
void WindowTest::screenReadersReadMessageBoxes() {
    MessageBoxAnswerer answerer;
    QAccessible::Role role = QAccessible::NoRole;
    QString read;
    // Called while the box is open, inside showMessageBox, so what it reads is kept in the
    // variables outside and compared afterwards. A failing check in here would return before the
    // click and leave the box open.
    answerer.answer = [&](QMessageBox* box) {
        QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(box);
        role = readable->role();
        // The text may be exposed as the name or as the value; the two are joined so that either
        // satisfies the test.
        read = readable->text(QAccessible::Name) + "|" + readable->text(QAccessible::Value);
        box->buttons().first()->click();
    };
    ui::showMessageBox(QStringLiteral("Arquivo não localizado no servidor da Corvanta"));
    QCOMPARE(role, QAccessible::AlertMessage);
    QVERIFY2(read.contains("Arquivo não localizado no servidor da Corvanta"), qPrintable(read));
}

void WindowTest::mainWindowLayout_data() {
    QTest::addColumn<QString>("name");
    // For a label only the position is compared. Its width and height depend on the font and are
    // checked against its size hint instead.
    QTest::addColumn<QRect>("geometry");
    // The text of a label or button. Edits have no caption, and the test requires them to be
    // empty.
    QTest::addColumn<QString>("caption");
    QTest::newRow("Label1") << "Label1" << QRect(24, 8, 27, 15) << "CNPJ";
    QTest::newRow("edtCNPJ") << "edtCNPJ" << QRect(24, 24, 176, 23) << "";
    QTest::newRow("Label2") << "Label2" << QRect(24, 55, 33, 15) << "Chave";
    QTest::newRow("edtChave") << "edtChave" << QRect(24, 72, 672, 23) << "";
    QTest::newRow("btnSair") << "btnSair" << QRect(136, 168, 75, 25) << "Sair";
    QTest::newRow("btnExecutar") << "btnExecutar" << QRect(24, 168, 106, 25) << "Executar";
    QTest::newRow("Label3") << "Label3" << QRect(24, 106, 209, 15) << "Caminho pasta para salvar arquivo XML";
    QTest::newRow("edtCaminho") << "edtCaminho" << QRect(24, 124, 672, 23) << "";
}

void WindowTest::mainWindowLayout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    // Built without arguments, which is why the edits are expected to be empty.
    CountedWindow counted;
    QWidget* control = counted.window->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->pos(), geometry.topLeft());
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->size(), label->sizeHint()); // sized by its text, whatever the font
    } else {
        QCOMPARE(control->size(), geometry.size());
    }
    if (auto* button = qobject_cast<QPushButton*>(control))
        QCOMPARE(button->text(), caption);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        QVERIFY(edit->text().isEmpty());
}

void WindowTest::mainWindowProperties() {
    CountedWindow counted;
    TFPrincipal& w = *counted.window;
    QCOMPARE(w.objectName(), QString("FPrincipal"));
    QCOMPARE(w.windowTitle(), QString("Baixar Arquivo XML"));
    QCOMPARE(w.size(), QSize(735, 207));
    QCOMPARE(w.palette().color(QPalette::Window), QColor(192, 220, 192));
    // In a dialog, an auto-default or default button can be pressed by Enter from another control.
    // Enter moves the focus in this window, so neither property may be set.
    QVERIFY(!counted.child<QPushButton>("btnExecutar")->autoDefault());
    QVERIFY(!counted.child<QPushButton>("btnSair")->autoDefault());
    QVERIFY(!counted.child<QPushButton>("btnExecutar")->isDefault());

    // Controls keep their places when the window is resized.
    MessageBoxAnswerer answerer;
    // Showing the window starts a run, and the answerer above closes the box it ends in.
    w.show();
    w.resize(1000, 500);
    QCOMPARE(counted.child("edtChave")->geometry(), QRect(24, 72, 672, 23));
    QCOMPARE(counted.child("btnSair")->geometry(), QRect(136, 168, 75, 25));

    // Tab order as the window's focus chain holds it.
    QStringList chain;
    QWidget* next = counted.child("edtCNPJ");
    // The focus chain is a ring that also holds widgets Tab does not stop at, so those are passed
    // over. With fewer than five Tab stops the walk would come round and repeat a name, and the
    // comparison would fail.
    for (int i = 0; i < 5; ++i, next = next->nextInFocusChain()) {
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        chain << next->objectName();
    }
    QCOMPARE(chain, QStringList({"edtCNPJ", "edtChave", "edtCaminho", "btnExecutar", "btnSair"}));
}

// At 100, 125, 150 and 200 % (the entries of CTest set the scale; 1 in the plain run) both windows keep their
// layout in the window's units, so on the display every size and position is the scale times its own.
void WindowTest::bothWindowsScaleWithTheDisplay() {
    const qreal scale = expectedScale();
    CountedWindow counted;
    MessageBoxAnswerer answerer;
    TfrmAguarde wait;
    // Sizes in the window's units, the same at any scale.
    const std::vector<std::pair<QWidget*, QSize>> windows{{counted.window.get(), QSize(735, 207)},
                                                          {&wait, QSize(769, 181)}};
    for (const auto& [window, units] : windows) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->windowHandle()->devicePixelRatio(), scale);
        QCOMPARE(window->size(), units);
        // The grab is in display pixels, rounded: at 1.25, 735 x 207 units become 919 x 259.
        QCOMPARE(window->grab().toImage().size(), (QSizeF(units) * scale).toSize());
    }
    QCOMPARE(counted.child("edtChave")->geometry(), QRect(24, 72, 672, 23));
    QCOMPARE(wait.findChild<QLabel*>("imgLogo")->geometry(), QRect(520, 23, 251, 130));
}

// At every scale each caption, each button's text and the key show in full: no text runs to the edge of its
// control, and the key fits in its edit.
void WindowTest::noTextIsCut() {
    // The arguments fill the edits; the second one becomes the text of edtChave, as checked at the
    // end. A full-length key is used because it is the long text that has to fit.
    CountedWindow counted({"11.222.333/0001-81", aKey.toStdString(), "/srv/xml/"});
    MessageBoxAnswerer answerer;
    TfrmAguarde wait;
    wait.setMessage("\r\n\r\nConsultado Chave: \r\n" + aKey);
    for (QWidget* window : {static_cast<QWidget*>(counted.window.get()), static_cast<QWidget*>(&wait)}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Labels without text, such as one that holds a picture, have nothing to measure.
        for (QLabel* label : window->findChildren<QLabel*>())
            if (!label->text().isEmpty()) QVERIFY2(inkOutside(label) == 0, qPrintable(label->objectName()));
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (!button->isVisible()) continue;
            // What is left of the width once the style's margin is taken off both sides.
            const int room =
                button->width() - 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            // The ampersand marks the shortcut letter and takes no room when drawn. text() returns
            // a copy, so removing it there leaves the button's caption alone.
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text().remove('&')) <= room,
                     qPrintable(button->objectName()));
        }
    }
    auto* key = counted.child<QLineEdit>("edtChave");
    QCOMPARE(key->text(), aKey);
    // Leaves 8 units for the edit's frame and inner margins, so in an edit 672 wide the key must
    // take less than 664.
    QVERIFY(key->fontMetrics().horizontalAdvance(aKey) < key->width() - 8);
}

// The logo is drawn for the display's pixels: from the large artwork at 125 % and beyond, never a 100 % picture
// blown up.
void WindowTest::theLogoIsDrawnForTheDisplay() {
    const qreal scale = expectedScale();
    TfrmAguarde wait;
    wait.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wait));
    const QPixmap logo = wait.findChild<QLabel*>("imgLogo")->pixmap();
    QCOMPARE(logo.devicePixelRatio(), scale);
    // At 1.25, 226 x 135 units give 283 x 169 pixels after rounding.
    QCOMPARE(logo.size(), (QSizeF(226, 135) * scale).toSize());
    // QImage treats images of different formats as unequal, so both sides of the comparisons below
    // are brought to one format first.
    const QImage drawn = logo.toImage().convertToFormat(QImage::Format_ARGB32);
    // At 1 and 2 an image file of exactly the needed size exists, so the pixels must match it. At
    // scales between, only the size and the pixel ratio are checked.
    if (scale == 1) QCOMPARE(drawn, QImage(":/images/logo.png").convertToFormat(QImage::Format_ARGB32));
    if (scale == 2) QCOMPARE(drawn, QImage(":/images/logo@2x.png").convertToFormat(QImage::Format_ARGB32));

    // The window's icon holds the sizes the title bar and the taskbar ask for at this scale.
    for (int units : {16, 32}) {
        // At 1.25 this asks for 20 and 40 pixels, at 1.5 for 24 and 48. At 2 the 32-unit icon
        // would be 64 pixels, which is not in the list below, so only the 16-unit one is checked
        // there.
        const int pixels = qRound(units * scale);
        if (pixels == 20 || pixels == 24 || pixels == 40 || pixels == 48 || pixels == 16 || pixels == 32)
            QCOMPARE(QApplication::windowIcon().pixmap(QSize(units, units), scale).size(), QSize(pixels, pixels));
    }
}

// Two displays side by side, at 100 % and at 200 % (its own CTest entry): a window moved from one to the other is
// drawn again for the second, once, where it was put, at the same size in the window's units.
void WindowTest::movedToADisplayOfAnotherScale() {
    QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() != 2) QSKIP("runs with two displays (its own CTest entry)");
    // Sorted by scale, so that index 0 is the 100 % display and index 1 the 200 % one, whatever
    // order the platform lists them in.
    std::sort(screens.begin(), screens.end(),
              [](QScreen* a, QScreen* b) { return a->devicePixelRatio() < b->devicePixelRatio(); });
    QCOMPARE(screens[0]->devicePixelRatio(), 1.0);
    QCOMPARE(screens[1]->devicePixelRatio(), 2.0);
    TfrmAguarde wait;
    // Placed before it is shown, so the window first appears on the 100 % display and is drawn for
    // it.
    wait.move(screens[0]->geometry().topLeft() + QPoint(100, 100));
    wait.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wait));
    QCOMPARE(wait.windowHandle()->screen(), screens[0]);
    QCOMPARE(wait.findChild<QLabel*>("imgLogo")->pixmap().devicePixelRatio(), 1.0);

    int screenChanges = 0;
    // Connected after the window is exposed: windowHandle() is null until the native window
    // exists, and the first placement must not be counted.
    connect(wait.windowHandle(), &QWindow::screenChanged, &wait, [&] { ++screenChanges; });
    const QPoint there = screens[1]->geometry().topLeft() + QPoint(40, 30);
    wait.move(there);
    // The change of screen may arrive through the event loop, so this waits for it. The checks
    // after it depend on the move being complete.
    QTRY_COMPARE(wait.windowHandle()->screen(), screens[1]);
    // More than one change would mean that the window went back and forth between the displays,
    // for example through a resize during the move.
    QCOMPARE(screenChanges, 1);
    QCOMPARE(wait.windowHandle()->devicePixelRatio(), 2.0);
    QCOMPARE(wait.pos(), there);
    QCOMPARE(wait.size(), QSize(769, 181));
    const QPixmap logo = wait.findChild<QLabel*>("imgLogo")->pixmap();
    QCOMPARE(logo.devicePixelRatio(), 2.0);
    QCOMPARE(logo.toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(":/images/logo@2x.png").convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(wait.grab().toImage().size(), QSize(2 * 769, 2 * 181));
}

void WindowTest::waitWindowLayout() {
    TfrmAguarde wait;
    QCOMPARE(wait.objectName(), QString("frmAguarde"));
    QCOMPARE(wait.windowTitle(), QString("Aguarde..."));
    QCOMPARE(wait.size(), QSize(769, 181));
    // Equal minimum and maximum sizes are what keeps a person from resizing the window.
    QCOMPARE(wait.minimumSize(), wait.maximumSize());
    const Qt::WindowFlags flags = wait.windowFlags();
    QVERIFY(flags & Qt::WindowTitleHint);
    // The title bar shows its text and offers nothing to press: no menu, close, minimise, maximise
    // or help button.
    for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        QVERIFY(!(flags & button));
    // pixelSize() is -1 for a font sized in points, so this also proves that the font is set in
    // pixels, as do the font checks below.
    QCOMPARE(wait.font().pixelSize(), 11);

    auto* panel = wait.findChild<QFrame*>("Panel1");
    QCOMPARE(panel->geometry(), QRect(0, 0, 769, 181));
    QCOMPARE(panel->palette().color(QPalette::Window), QColor(255, 255, 255));
    QCOMPARE(panel->frameShadow(), QFrame::Sunken);

    auto* title = wait.findChild<QLabel*>("Label1");
    QCOMPARE(title->pos(), QPoint(15, 4));
    QCOMPARE(title->size(), title->sizeHint());
    QCOMPARE(title->text(), QString("Aguarde..."));
    QCOMPARE(title->font().pixelSize(), 29);
    QVERIFY(title->font().bold());
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(128, 0, 0));

    auto* message = wait.findChild<QLabel*>("lblMsg");
    // The size before a message is set: one line, 24 high. setMessage makes the label grow from
    // here.
    QCOMPARE(message->geometry(), QRect(15, 77, 66, 24));
    QCOMPARE(message->font().pixelSize(), 20);
    QVERIFY(message->font().bold());
    QCOMPARE(message->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    if (QGuiApplication::platformName() == "windows") // every Windows machine has Tahoma
        QCOMPARE(QFontInfo(message->font()).family(), QString("Tahoma"));

    auto* logo = wait.findChild<QLabel*>("imgLogo");
    QCOMPARE(logo->geometry(), QRect(520, 23, 251, 130));
    QVERIFY(!logo->hasScaledContents());
    const QPixmap picture = logo->pixmap();
    QCOMPARE(picture.size(), QSize(226, 135));
    QVERIFY(picture.hasAlphaChannel());
    // Unscaled and held to the top left, the picture starts at 520 and its 226 units end at 746,
    // inside the window's 769.
    QCOMPARE(logo->alignment(), Qt::AlignLeft | Qt::AlignTop);

    QCOMPARE(wait.findChild<QFrame*>("Shape1")->geometry(), QRect(3, 44, 513, 4));
}

void WindowTest::waitWindowShowsTheWholeMessage_data() {
    QTest::addColumn<QString>("message");
    const QString key = "35261211222333000181550010000001241876543211";
    // Four lines once split: two empty ones, the caption and the key.
    QTest::newRow("the run's message") << "\r\n\r\nConsultado Chave: \r\n" + key;
    QTest::newRow("more lines than the run's") << "\r\n\r\n\r\n\r\nConsultado Chave: \r\n" + key;
    // The 44 digits and their first 10 again, 54 characters, to test the width rather than the
    // height.
    QTest::newRow("a longer key") << "\r\n\r\nConsultado Chave: \r\n" + key + key.left(10);
}

// Whatever font the system gave the message, every line of it shows inside the window, the key (the last line)
// included: drawn in the window's pixels, not only laid out.
void WindowTest::waitWindowShowsTheWholeMessage() {
    QFETCH(QString, message);
    TfrmAguarde wait;
    wait.setMessage(message);
    wait.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wait));

    auto* label = wait.findChild<QLabel*>("lblMsg");
    // The area inside the panel's frame; text under the frame's border would not count as shown.
    const QRect room = wait.findChild<QFrame*>("Panel1")->contentsRect();
    QVERIFY2(room.contains(label->geometry()), "the message reaches past the window's edge");
    // The top left corner stays put, so a longer message has just the room to its right and below
    // it.
    QCOMPARE(label->pos(), QPoint(15, 77));
    const QStringList lines = label->text().split('\n');
    const QFontMetrics metrics(label->font());
    // The last line starts one line spacing down for each line before it and needs a full font
    // height of its own. QRect::bottom() is the last row inside, hence the + 1 for the edge.
    QVERIFY(label->y() + (lines.size() - 1) * metrics.lineSpacing() + metrics.height() <= room.bottom() + 1);
    for (const QString& line : lines)
        QVERIFY2(label->x() + metrics.horizontalAdvance(line) <= room.right() + 1, qPrintable(line));

    // The band of the last line, left of the logo.
    const QImage pixels = wait.grab().toImage();
    const qreal scale = pixels.devicePixelRatio(); // the grab is in the display's pixels
    const int top = label->y() + (lines.size() - 1) * metrics.lineSpacing();
    int maroon = 0;
    // Converts the band to pixels and stops at the image's last row. Sideways it runs from the
    // label's left edge to 520, where the logo begins; at scale 2 that is from pixel 30 up to
    // 1040.
    for (int y = qRound(top * scale); y < std::min(qRound((top + metrics.height()) * scale), pixels.height()); ++y)
        for (int x = qRound(label->x() * scale); x < qRound(520 * scale); ++x)
            maroon += pixels.pixelColor(x, y) == QColor(128, 0, 0);
    // Only pixels of the exact text colour were counted, so softened glyph edges do not help. Five
    // per character asks for 220 with a key of 44 digits, enough to tell a drawn line from one cut
    // off.
    QVERIFY2(maroon >= 5 * lines.last().size(), qPrintable(QString("%1 maroon pixels").arg(maroon)));
}

void WindowTest::enterMovesTheFocus_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QString>("disabled");
    QTest::addColumn<QString>("to");
    // Runs caused by the key alone; the one that showing the window starts is taken off before
    // comparing.
    QTest::addColumn<int>("runs");
    QTest::newRow("CnpjToChave") << "edtCNPJ" << false << ""
                                 << "edtChave" << 0;
    QTest::newRow("ChaveToCaminho") << "edtChave" << false << ""
                                    << "edtCaminho" << 0;
    // Arriving on the button must not press it: the same key both moves the focus and could
    // otherwise start a run.
    QTest::newRow("CaminhoToExecutarWithoutRun") << "edtCaminho" << false << ""
                                                 << "btnExecutar" << 0;
    QTest::newRow("ExecutarToSairWithRun") << "btnExecutar" << false << ""
                                           << "btnSair" << 1;
    QTest::newRow("SairWrapsToCnpj") << "btnSair" << false << ""
                                     << "edtCNPJ" << 0;
    QTest::newRow("ShiftCnpjWrapsToSair") << "edtCNPJ" << true << ""
                                          << "btnSair" << 0;
    // Shift reverses the direction of the move but the button is still pressed.
    QTest::newRow("ShiftExecutarToCaminhoWithRun") << "btnExecutar" << true << ""
                                                   << "edtCaminho" << 1;
    QTest::newRow("SkipsADisabledControl") << "edtCNPJ" << false << "edtChave"
                                           << "edtCaminho" << 0;
    QTest::newRow("ShiftSkipsADisabledControl") << "edtCaminho" << true << "edtChave"
                                                << "edtCNPJ" << 0;
}

void WindowTest::enterMovesTheFocus() {
    QFETCH(QString, from);
    QFETCH(bool, shift);
    QFETCH(QString, disabled);
    QFETCH(QString, to);
    QFETCH(int, runs);
    CountedWindow counted;
    MessageBoxAnswerer answerer;
    QSignalSpy ends(counted.window.get(), &TFPrincipal::terminateRequested);
    counted.window->show();
    QCOMPARE(counted.runs, 1); // the run at show
    // A widget becomes the application's focus widget only in the active window, so this has to
    // come before setFocus() and its check.
    QApplication::setActiveWindow(counted.window.get());
    QVERIFY(QTest::qWaitForWindowActive(counted.window.get()));
    // An empty name means that the row disables nothing.
    if (!disabled.isEmpty()) counted.window->findChild<QWidget*>(disabled)->setEnabled(false);
    QWidget* start = counted.window->findChild<QWidget*>(from);
    start->setFocus();
    QCOMPARE(QApplication::focusWidget(), start);
    // Requests to end made before the key press are left out of the comparison at the end.
    const int endsBefore = ends.count();

    QTest::keyClick(start, Qt::Key_Return, shift ? Qt::ShiftModifier : Qt::NoModifier);

    QCOMPARE(counted.window->focusWidget()->objectName(), to);
    QCOMPARE(counted.runs - 1, runs);
    // The window's handler saw the key first: the focus had moved on when the run began.
    if (runs > 0) QCOMPARE(counted.focusAtRun->objectName(), to);
    // Enter on btnSair moves the focus on without asking the application to end; a mouse click
    // does ask, as sairAsksTheApplicationToEnd shows.
    if (from == "btnSair") QCOMPARE(ends.count(), endsBefore);
}

void WindowTest::enterInsertsNothingInAnEdit() {
    CountedWindow counted({"123", "KEY", "/tmp/"});
    MessageBoxAnswerer answerer;
    counted.window->show();
    auto* edit = counted.child<QLineEdit>("edtChave");
    edit->setFocus();
    // The keypad key and the main one have different codes, so both are sent, one of them with
    // Shift. They go straight to the edit, even after the first has moved the focus away.
    QTest::keyClick(edit, Qt::Key_Enter);
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(edit->text(), QString("KEY"));
    // Just the run at show: Enter in an edit starts none.
    QCOMPARE(counted.runs, 1);
}

void WindowTest::mouseClickOnExecutarStartsARun() {
    CountedWindow counted;
    MessageBoxAnswerer answerer;
    counted.window->show();
    QTest::mouseClick(counted.child("btnExecutar"), Qt::LeftButton);
    // One run from show() and one from the click, each ending in its own box.
    QCOMPARE(counted.runs, 2);
    QCOMPARE(answerer.boxes.size(), size_t(2));
    QCOMPARE(answerer.boxes.back().text, QString("Erro: Sem conexão com a Internet. Verifique!"));
}

void WindowTest::sairAsksTheApplicationToEnd() {
    CountedWindow counted;
    MessageBoxAnswerer answerer;
    counted.window->show();
    // Created after show(), so it counts what the click causes and nothing earlier.
    QSignalSpy ends(counted.window.get(), &TFPrincipal::terminateRequested);
    QTest::mouseClick(counted.child("btnSair"), Qt::LeftButton);
    QCOMPARE(ends.count(), 1);
    QCOMPARE(counted.runs, 1);
}

void WindowTest::messageBoxFormat() {
    MessageBoxAnswerer answerer;
    // The text holds markup and a Windows line break, so any conversion on the way to the box
    // would change what is compared below.
    ui::showMessageBox(QStringLiteral("Sem Json: <b>não</b>\r\nlinha"));
    QCOMPARE(answerer.boxes.size(), size_t(1));
    const SeenBox& box = answerer.boxes.front();
    QCOMPARE(box.text, QString("Sem Json: <b>não</b>\r\nlinha"));
    QCOMPARE(box.title, QCoreApplication::applicationName());
    QCOMPARE(box.buttons, QStringList{"&OK"});
    QVERIFY(!box.hasIcon);
}

// The cause is there for support, not in the message: a person opens it with Alt+D (or Tab and Space), and a
// screen reader reads it by its name.
void WindowTest::messageBoxDetailsOpenByKeyboardAndAreRead() {
    const QString cause = QStringLiteral("download: HTTP/1.1 404 Not Found; consulta: TLS: certificado do servidor "
                                         "recusado (SSL certificate problem: certificate has expired)");
    MessageBoxAnswerer answerer;
    bool hiddenAtFirst = false, shownByKeyboard = false;
    QString readName, readText;
    answerer.answer = [&](QMessageBox* box) {
        // Null if the box has no details pane. The flags below then stay false and the test fails
        // on its checks instead of crashing here.
        auto* details = box->findChild<QTextEdit*>();
        hiddenAtFirst = details && !details->isVisible();
        QApplication::setActiveWindow(box); // as the desktop makes a new modal box: shortcuts go to it
        QTest::keyClick(box, Qt::Key_D, Qt::AltModifier);
        // A mnemonic presses its button as a click the eye can see: a moment later.
        shownByKeyboard = details && QTest::qWaitFor([details] { return details->isVisible(); }, 2000);
        // Read after the pane has been opened, since that is when a person would come to it.
        if (QAccessibleInterface* read = details ? QAccessible::queryAccessibleInterface(details) : nullptr) {
            readName = read->text(QAccessible::Name);
            readText = read->text(QAccessible::Value);
        }
        QTest::keyClick(box, Qt::Key_Return); // OK is still the default
    };
    ui::showMessageBox(QStringLiteral("Erro retorno: Connect to h:443 failed."), cause);
    QCOMPARE(answerer.boxes.size(), size_t(1));
    const SeenBox& box = answerer.boxes.front();
    QCOMPARE(box.text, QString("Erro retorno: Connect to h:443 failed."));
    QCOMPARE(box.details, cause);
    // The ampersand before the d is what makes Alt+D open the details.
    QCOMPARE(box.buttons, (QStringList{"&OK", "Mostrar &detalhes..."}));
    QVERIFY(hiddenAtFirst);
    QVERIFY(shownByKeyboard);
    QCOMPARE(readName, QString("Detalhes"));
    QCOMPARE(readText, cause);
}

void WindowTest::messageBoxDismissedByEscapeAndCloseBox() {
    MessageBoxAnswerer answerer;
    // Each way of closing is tried on a box of its own. What is tested is that showMessageBox
    // returns; if the box ignored the key or the close, the call would not come back.
    answerer.answer = [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); };
    ui::showMessageBox(QStringLiteral("Escape"));
    answerer.answer = [](QMessageBox* box) { box->close(); };
    ui::showMessageBox(QStringLiteral("Close box"));
    QCOMPARE(answerer.boxes.size(), size_t(2));
}

void WindowTest::aguardeStatuses() {
    CountedWindow counted;
    TFPrincipal& w = *counted.window;

    w.Aguarde("ignored", 2); // no wait window: only processes events
    QVERIFY(!w.frmAguarde());

    // Status 0 opens the wait window with the message. No answerer is needed, because the main
    // window is not shown and starts no run.
    w.Aguarde("\r\n\r\nConsultado Chave: \r\n3524", 0);
    QVERIFY(w.frmAguarde());
    QVERIFY(waitWindowVisible());
    // This label lives inside the wait window, so it may be used only until status 2 ends that
    // window.
    auto* message = w.frmAguarde()->findChild<QLabel*>("lblMsg");
    // Line breaks arrive as carriage return and line feed and are kept as a single line feed.
    QCOMPARE(message->text(), QString("\n\nConsultado Chave: \n3524"));
    QCOMPARE(message->text().split('\n').size(), 4);
    // One line is 24 high, so more than 72 shows that the label has room beyond three.
    QVERIFY(message->height() > 24 * 3); // grown downwards for four lines
    QCOMPARE(message->pos(), QPoint(15, 77));

    // Status 1 replaces the text of the window already open; an unknown status such as 7 leaves it
    // as it was.
    w.Aguarde("other", 1);
    QCOMPARE(message->text(), QString("other"));
    w.Aguarde("nothing", 7);
    QCOMPARE(message->text(), QString("other"));

    w.Aguarde("", 2);
    QVERIFY(!w.frmAguarde());
    QVERIFY(!topLevel("frmAguarde"));
    // Ending twice must do no harm: there is no window left to close and none may appear.
    w.Aguarde("", 2);
    QVERIFY(!topLevel("frmAguarde"));
}

void WindowTest::aguardeDoesNotBlockTheMainWindow() {
    CountedWindow counted;
    MessageBoxAnswerer answerer;
    counted.window->show();
    counted.window->Aguarde("x", 0);
    // A modal wait window would block input to the main one; it has to stay usable while the wait
    // window is up.
    QVERIFY(counted.window->isEnabled());
    QVERIFY(!QApplication::activeModalWidget());
    counted.window->Aguarde("", 2);
}

// Every text of both windows, as drawn, at least 4.5:1 against its background.
void WindowTest::textsStandOutFromTheirBackground() {
    // The edits are given text, since an empty one would have no glyphs to measure.
    CountedWindow counted({"11.222.333/0001-81", "3524", "/srv/xml/"});
    MessageBoxAnswerer answerer;
    TfrmAguarde wait;
    wait.setMessage("Consultado Chave: 3524");
    wait.showListProgress(1, 3);
    for (QWidget* window : {static_cast<QWidget*>(counted.window.get()), static_cast<QWidget*>(&wait)}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (QWidget* text : window->findChildren<QWidget*>()) {
            const bool hasText = (qobject_cast<QLabel*>(text) && !qobject_cast<QLabel*>(text)->text().isEmpty()) ||
                                 qobject_cast<QLineEdit*>(text) || qobject_cast<QPushButton*>(text);
            // Hidden widgets are skipped because a person cannot see them.
            if (!hasText || !text->isVisible()) continue;
            // Inside frames and button faces: only the text and what lies right behind it.
            const int inset = qobject_cast<QLabel*>(text) ? 0 : 4;
            // The wait window's dark red, 128, 0, 0, has a luminance of about 0.046, so on white
            // it reaches about 10.9, well above the limit.
            const double ratio = textContrastOf(text, inset);
            QVERIFY2(ratio >= 4.5, qPrintable(text->objectName() + ": " + QString::number(ratio, 'f', 2)));
        }
    }
}

// Where the system asks for high contrast (Windows' contrast themes; Wine never does, so the system's answer itself
// is not shown here), both windows drop their own colours for the system's.
void WindowTest::highContrastTakesTheSystemsColours() {
    CountedWindow counted;
    TfrmAguarde wait;
    for (QWidget* window : {static_cast<QWidget*>(counted.window.get()), static_cast<QWidget*>(&wait)}) {
        // findChildren leaves out the window itself, which has colours of its own and is added
        // below.
        QList<QWidget*> all = window->findChildren<QWidget*>();
        all.prepend(window);
        // A widget drawn from a style sheet shows the sheet's colours, whatever its palette says.
        const auto ownColours = [&] {
            // Counts the widgets that still differ from the system, looking at them afresh on each
            // call, so the same lambda serves before and after the switch.
            return std::count_if(all.begin(), all.end(), [](QWidget* widget) {
                // For a widget with a style sheet, a literal rgb( colour in the sheet counts as
                // its own, and the palette is not looked at.
                if (!widget->styleSheet().isEmpty()) return widget->styleSheet().contains("rgb(");
                // The palette the application would give a widget of this class, which is the
                // measure of what counts as the system's colours.
                const QPalette system = QApplication::palette(widget);
                return widget->palette().color(QPalette::Window) != system.color(QPalette::Window) ||
                       widget->palette().color(QPalette::WindowText) != system.color(QPalette::WindowText);
            });
        };
        ui::followContrastTheme(*window, false);
        // Shows first that there are colours to drop; without this, the zero below would also pass
        // for a window that had none.
        QVERIFY(ownColours() > 0);
        ui::followContrastTheme(*window, true);
        QCOMPARE(ownColours(), 0);
    }
}

// Supplies main() with the application object the widgets need. The generated include after it
// holds the meta-object code for WindowTest, needed because the class is declared in a source file
// rather than a header.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
