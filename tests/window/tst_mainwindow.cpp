// SPDX-License-Identifier: Apache-2.0
// The window's form, its initial state, the close guard and its fixed geometry.
#include "mainwindow.h"
#include "messageboxcatcher.h"
#include "windowdriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

namespace {

// Records every lookup the toolkit makes and translates nothing.
class RecordingTranslator : public QTranslator
{
public:
    // A translator that has loaded no file counts as empty. Answering false makes the application
    // install this one as a translator with content.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        // Lookups from the toolkit's own classes are skipped, so the list holds only the window's
        // strings, in the order they are asked for. A plain lookup has no disambiguation and
        // passes -1 as its count; anything else raises the flag.
        if (qstrcmp(context, "MainWindow") == 0) {
            lookups << QString::fromUtf8(sourceText);
            if (disambiguation || n != -1)
                unexpectedArguments = true;
        }
        // A null string means "not found", so the toolkit falls back to the source text and the
        // window looks untranslated.
        return {};
    }
    // Mutable because translate() is const in the base class and still has to record.
    mutable QStringList lookups;
    mutable bool unexpectedArguments = false;
};

// Reduces a widget to one string that a table row can hold: the items of a combo box joined by
// "|", the caption of a button, label or group box, or the content of an edit. Other kinds, such
// as the menu bar, give an empty string.
QString widgetText(QWidget *widget)
{
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    // The common base class covers push buttons, radio buttons and check boxes.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return line->text();
    if (auto *edit = qobject_cast<QTextEdit *>(widget))
        return edit->toPlainText();
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        return group->title();
    return {};
}

// Lists direct children only, in the order the parent holds them, which is creation order as long
// as no child is raised or lowered. Children that are not widgets are skipped.
QStringList childNames(const QObject *parent)
{
    QStringList names;
    for (const QObject *child : parent->children())
        if (child->isWidgetType())
            names << child->objectName();
    return names;
}

// The numbers 0 to 31 as text, used both for the content of the combo box and for the order of its
// translations.
QStringList ldnItems()
{
    QStringList items;
    for (int i = 0; i < 32; ++i)
        items << QString::number(i);
    return items;
}

} // namespace

// Each test builds its own window and reaches the controls by object name, so renaming a widget in
// the form breaks these tests even if nothing visible changes.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void widgets_data();
    void widgets();
    void creationOrder();
    void retranslation();
    void window();
    void idleState();
    void closeGuard_data();
    void closeGuard();
    void geometryIgnoresResize();
};

// Qt Test calls this before each test function and again for each data row, so the check is armed
// anew every time.
void TestMainWindow::init()
{
    failOnLostSlots();
}

void TestMainWindow::widgets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    const QString central = QStringLiteral("centralwidget");
    const QString window = QStringLiteral("MainWindow");
    // The row name doubles as the object name that widgets() looks up, so it must match the form
    // exactly. Geometry is relative to the parent: radioButton_BusA at 6,3 inside groupBox at
    // 160,60 lies at 166,63 in the central widget.
    auto row = [](const char *name, const char *kind, const QString &parent, QRect geometry,
                  const QString &text) {
        QTest::newRow(name) << QString::fromLatin1(kind) << parent << geometry << text;
    };
    row("label", "QLabel", central, {20, 24, 41, 20}, "LDN");
    row("comboBox_LDN", "QComboBox", central, {60, 21, 75, 25}, ldnItems().join('|'));
    row("pushButton_InitBC", "QPushButton", central, {160, 20, 93, 29}, "Initialize BC");
    row("pushButton_StartBC", "QPushButton", central, {260, 20, 81, 29}, "Start BC");
    row("pushButton_StopBC", "QPushButton", central, {350, 20, 81, 29}, "Stop BC");
    row("pushButton_FreeChannel", "QPushButton", central, {440, 20, 101, 29}, "Free Channel");
    row("groupBox", "QGroupBox", central, {160, 60, 161, 31}, "");
    row("radioButton_BusA", "QRadioButton", "groupBox", {6, 3, 61, 24}, "Bus A");
    row("radioButton_BusB", "QRadioButton", "groupBox", {90, 3, 61, 24}, "Bus B");
    row("checkBox_Retry", "QCheckBox", central, {410, 62, 121, 24}, "Message Retry");
    row("textEdit_Msg1", "QTextEdit", central, {20, 121, 441, 161}, "");
    row("label_2", "QLabel", central, {22, 94, 121, 20}, "Msg 1 (BC to RT)");
    row("label_3", "QLabel", central, {22, 301, 121, 20}, "Msg 3 (BC to RT)");
    row("textEdit_Msg3", "QTextEdit", central, {20, 329, 441, 171}, "");
    row("label_4", "QLabel", central, {492, 94, 121, 20}, "Msg 2 (RT to BC)");
    row("textEdit_Msg2", "QTextEdit", central, {490, 121, 441, 161}, "");
    row("textEdit_Msg4", "QTextEdit", central, {488, 328, 441, 171}, "");
    row("label_5", "QLabel", central, {490, 300, 121, 20}, "Msg 4 (RT to BC)");
    row("pushButton_Close", "QPushButton", central, {850, 510, 81, 29}, "Close");
    row("groupBox_2", "QGroupBox", central, {599, 20, 331, 61}, "");
    row("label_6", "QLabel", "groupBox_2", {12, 0, 91, 20}, "Msg To Write");
    row("comboBox_MsgSelect", "QComboBox", "groupBox_2", {12, 26, 91, 25}, "Msg1|Msg3");
    row("label_7", "QLabel", "groupBox_2", {127, 0, 111, 20}, "Data(all words)");
    row("lineEdit_DataToWrite", "QLineEdit", "groupBox_2", {127, 26, 81, 25}, "0");
    row("pushButton_Write", "QPushButton", "groupBox_2", {250, 23, 71, 29}, "Write");
    row("menubar", "QMenuBar", window, {0, 0, 954, 21}, "");
}

void TestMainWindow::widgets()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    // The window is never shown here, so the rectangles compared are those it has straight after
    // construction.
    MainWindow window;
    auto *widget = window.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    // Compares the exact class name, so replacing a widget by a subclass with its own meta-object
    // fails the row even though a cast would still succeed.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widgetText(widget), text);
}

// Sibling order matters beyond the names: later widgets are stacked above earlier ones, and the
// default tab order follows creation. A widget added to the form must be added to these lists at
// the same position.
void TestMainWindow::creationOrder()
{
    MainWindow window;
    const QStringList central = {
        "label", "comboBox_LDN", "pushButton_InitBC", "pushButton_StartBC", "pushButton_StopBC",
        "pushButton_FreeChannel", "groupBox", "checkBox_Retry", "textEdit_Msg1", "label_2",
        "label_3", "textEdit_Msg3", "label_4", "textEdit_Msg2", "textEdit_Msg4", "label_5",
        "pushButton_Close", "groupBox_2"};
    QCOMPARE(childNames(window.centralWidget()), central);
    QCOMPARE(childNames(window.findChild<QGroupBox *>("groupBox")),
             QStringList({"radioButton_BusA", "radioButton_BusB"}));
    QCOMPARE(childNames(window.findChild<QGroupBox *>("groupBox_2")),
             QStringList({"label_6", "comboBox_MsgSelect", "label_7", "lineEdit_DataToWrite",
                          "pushButton_Write"}));
    QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("centralwidget"));
    // statusBar() and menuBar() create a bar when the window has none, so a non-null result would
    // prove nothing. The object name shows that the bar is the form's own.
    QCOMPARE(window.statusBar()->objectName(), QStringLiteral("statusbar"));
    QCOMPARE(window.menuBar()->objectName(), QStringLiteral("menubar"));
}

// Checks which strings the window looks up while it is constructed, and in which order. Since the
// whole list is compared, a string looked up twice, left out or moved fails the test.
void TestMainWindow::retranslation()
{
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // Drops anything recorded during installation, so that only the constructor's lookups are
    // compared.
    translator.lookups.clear();
    {
        // The inner scope destroys the window before the translator is removed. Removal announces
        // a language change, and a window still alive could react to it with further lookups.
        MainWindow window;
    }
    QCoreApplication::removeTranslator(&translator);

    QStringList expected = {"Orvantis - skarnel GUI sample using Qt", "LDN"};
    // The 32 combo box items are looked up one by one, directly after the label "LDN".
    expected << ldnItems();
    expected << QStringList{"Initialize BC", "Start BC", "Stop BC", "Free Channel", "Bus A",
                            "Bus B", "Message Retry", "Msg 1 (BC to RT)", "Msg 3 (BC to RT)",
                            "Msg 2 (RT to BC)", "Msg 4 (RT to BC)", "Close", "Msg To Write",
                            "Msg1", "Msg3", "Data(all words)", "0", "Write"};
    QCOMPARE(translator.lookups, expected);
    QVERIFY(!translator.unexpectedArguments);
}

void TestMainWindow::window()
{
    MainWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Orvantis - skarnel GUI sample using Qt"));
    QCOMPARE(window.size(), QSize(954, 585));
    // Without a layout nothing moves the controls when the window changes size, which
    // geometryIgnoresResize() relies on.
    QVERIFY(!window.centralWidget()->layout());
    QVERIFY(window.menuBar()->actions().isEmpty());
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
    // A minimum of 0 by 0 and the toolkit's largest size as maximum mean that no limit is set, so
    // the operator can resize the window freely.
    QCOMPARE(window.minimumSize(), QSize(0, 0));
    QCOMPARE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// With no channel in use, initialising is the only channel action on offer: Start, Stop, Free and
// Write stay disabled, while the settings and the read-out panes are enabled.
void TestMainWindow::idleState()
{
    MainWindow window;
    const QList<std::pair<const char *, bool>> controls = {
        {"pushButton_InitBC", true},     {"pushButton_StartBC", false},
        {"pushButton_StopBC", false},    {"pushButton_FreeChannel", false},
        {"pushButton_Write", false},     {"radioButton_BusA", true},
        {"radioButton_BusB", true},      {"checkBox_Retry", true},
        {"comboBox_LDN", true},          {"comboBox_MsgSelect", true},
        {"lineEdit_DataToWrite", true},  {"pushButton_Close", true},
        {"textEdit_Msg1", true},         {"textEdit_Msg2", true},
        {"textEdit_Msg3", true},         {"textEdit_Msg4", true}};
    for (const auto &[name, enabled] : controls) {
        auto *control = window.findChild<QWidget *>(name);
        // Checked before use, with the name as message, because the loop would otherwise not tell
        // which control failed.
        QVERIFY2(control, name);
        QVERIFY2(control->isEnabled() == enabled, name);
    }
    QVERIFY(window.findChild<QRadioButton *>("radioButton_BusA")->isChecked());
    QVERIFY(!window.findChild<QRadioButton *>("radioButton_BusB")->isChecked());
    QVERIFY(!window.findChild<QCheckBox *>("checkBox_Retry")->isChecked());
    QCOMPARE(window.findChild<QComboBox *>("comboBox_LDN")->currentIndex(), 0);
    QCOMPARE(window.findChild<QComboBox *>("comboBox_MsgSelect")->currentIndex(), 0);
}

// Covers both ways to close, by button and by window request, each with the channel free and held,
// since the guard has to answer both alike.
void TestMainWindow::closeGuard_data()
{
    QTest::addColumn<bool>("channelHeld");
    QTest::addColumn<bool>("byButton");

    QTest::newRow("free, Close button") << false << true;
    QTest::newRow("free, close request") << false << false;
    QTest::newRow("held, Close button") << true << true;
    QTest::newRow("held, close request") << true << false;
}

void TestMainWindow::closeGuard()
{
    QFETCH(bool, channelHeld);
    QFETCH(bool, byButton);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window keeps its state nowhere but in the enabled flags of its controls.
    window.findChild<QPushButton *>("pushButton_InitBC")->setEnabled(!channelHeld);

    // Has to exist before the close attempt, so that a box raised during the attempt is recorded.
    MessageBoxCatcher boxes;
    if (byButton)
        QTest::mouseClick(window.findChild<QPushButton *>("pushButton_Close"), Qt::LeftButton);
    else
        window.close();

    // The window must stay open exactly when the channel is held.
    QCOMPARE(window.isVisible(), channelHeld);
    // A free channel closes without any question, so the checks of the box below apply only to the
    // held rows.
    if (!channelHeld) {
        QVERIFY(boxes.boxes().isEmpty());
        return;
    }
    // Exactly one box: a close path that ran the guard twice would show two.
    QCOMPARE(boxes.boxes().size(), 1);
    const CapturedBox &box = boxes.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Close"));
    QCOMPARE(box.text, QStringLiteral("Cannot close application while channel is in use. "
                                      "Free the channel and retry."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hasDefaultButton);
    QCOMPARE(box.parent.data(), &window);
    QCOMPARE(box.modality, Qt::ApplicationModal);
}

void TestMainWindow::geometryIgnoresResize()
{
    MainWindow window;
    window.show();
    // Geometry is recorded only once the window is on screen, so adjustments made while it is
    // being shown do not count as changes.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The search is recursive, so it also covers the controls inside group boxes and the inner
    // parts of the text edits. The central widget itself is not included and may change size.
    const QList<QWidget *> widgets = window.centralWidget()->findChildren<QWidget *>();
    QList<QRect> before;
    for (QWidget *widget : widgets)
        before << widget->geometry();

    // One size is smaller than the initial 954 by 585 and one is larger. At 500 by 300 the Close
    // button, at x 850, lies outside the window and must still keep its place.
    for (const QSize size : {QSize(500, 300), QSize(1400, 900)}) {
        window.resize(size);
        // Lets pending layout and resize events run first; without this a late move could go
        // unnoticed.
        QCoreApplication::processEvents();
        QCOMPARE(window.size(), size);
        for (int i = 0; i < widgets.size(); ++i)
            QCOMPARE(widgets[i]->geometry(), before[i]);
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
