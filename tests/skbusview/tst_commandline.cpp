// SPDX-License-Identifier: Apache-2.0
// skbusview's command line without a display: help, version and wrong usage are answered on
// the terminal, never by the window's toolkit failing to find a screen.
#include <QProcess>
#include <QtTest>

// Runs the built program as a child process once for each data row, with every setting that could
// give it a display removed, and checks how it ended, its exit code and a piece of its output.
// Requests for help or the version exit with 0, wrong usage with 2.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void answeredWithoutADisplay_data();
    void answeredWithoutADisplay();
};

void TestCommandLine::answeredWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: ";
    QTest::newRow("help with the toolkit's options") << QStringList{"--help-all"} << 0
                                                     << "--max-rows <N>";
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QStringLiteral("skbusview " PROJECT_VERSION "\n");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2
                                    << "skbusview: Unknown option 'bogus'.";
    QTest::newRow("card name with a dot") << QStringList{"--card", "a.tap"} << 2
                                          << "card name \"a.tap\" is not allowed: a card name "
                                             "is 1 to 32 letters, digits, '_' and '-'";
    // Every character is allowed here, so only the length, 120 against a limit of 32, can cause
    // the refusal.
    QTest::newRow("card name too long") << QStringList{"--card", QString(120, 'a')} << 2
                                        << "is not allowed";
    QTest::newRow("rows out of range") << QStringList{"--max-rows", "5"} << 2
                                       << "--max-rows takes a number from 1000 to 10000000";
}

void TestCommandLine::answeredWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcess view;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, since a value such as offscreen would let the toolkit start
    // without a screen.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    view.setProcessEnvironment(environment);
    view.start(QStringLiteral(SKBUSVIEW), arguments);
    QVERIFY(view.waitForFinished(20000));
    // Both streams are joined, so a row does not say which of them carries its text.
    const QString printed =
        QString::fromUtf8(view.readAllStandardOutput() + view.readAllStandardError());
    // Checked before the exit code, which is valid only after a normal exit.
    QCOMPARE(view.exitStatus(), QProcess::NormalExit);
    QCOMPARE(view.exitCode(), exitCode);
    QVERIFY2(printed.contains(output), qPrintable(printed));
}

// Needs no display for the test program itself either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
