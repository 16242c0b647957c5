// SPDX-License-Identifier: Apache-2.0
// The window's font on Windows: every text of the form fits its widget in the face the program
// draws with, Windows' own dialog face or a stand-in. Under Wine it runs on the Windows platform,
// whose font mapper is what a fresh prefix without Tahoma gets wrong.
#include "mainwindow.h"
#include "windowdriver.h"
#include "windowfont.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <algorithm>

namespace {

QString shownText(QWidget *widget)
{
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return line->text();
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        return group->title();
    return {};
}

} // namespace

class TestWindowFont : public QObject
{
    Q_OBJECT

private slots:
    void init() { failOnLostSlots(); }
    void textsFitTheirWidgets();
};

void TestWindowFont::textsFitTheirWidgets()
{
    const QStringList faces = windowsDialogFaces + dialogFaceStandIns;
    if (std::none_of(faces.begin(), faces.end(), &QFontDatabase::hasFamily))
        QSKIP("neither a Windows dialog face nor a stand-in is installed");
    useInstalledDialogFont();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString face = QFontInfo(QApplication::font()).family();
    QVERIFY2(faces.contains(face), qPrintable(QStringLiteral("the window is drawn in ") + face));
    for (QWidget *widget : window.centralWidget()->findChildren<QWidget *>()) {
        const QString text = shownText(widget);
        if (text.isEmpty())
            continue;
        const QRect box = widget->fontMetrics().boundingRect(text);
        QVERIFY2(box.width() <= widget->width() && box.height() <= widget->height(),
                 qPrintable(QStringLiteral("%1 \"%2\" in %3 needs %4 x %5 of its %6 x %7")
                                .arg(widget->objectName(), text, face)
                                .arg(box.width()).arg(box.height())
                                .arg(widget->width()).arg(widget->height())));
    }
}

QTEST_MAIN(TestWindowFont)
#include "tst_windowfont.moc"
