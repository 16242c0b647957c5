// SPDX-License-Identifier: Apache-2.0
// windowdriver.cpp - drives the program's window in its tests as an operator would.
#include "windowdriver.h"

#include "mainwindow.h"
#include "skarnel_sim.h"

#include <QMutex>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

// Finds the form's widgets by object name, clicks them through Qt and reads back their enabled
// state, their panes and the simulator's trace. DebugLog swaps in a process-wide message handler
// for its lifetime and keeps the lines in file-level variables behind a mutex, since other threads
// log too. Those variables are shared, so one DebugLog may exist at a time.
void failOnLostSlots()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("connectSlotsByName")));
}

void click(MainWindow &window, const char *buttonName)
{
    auto *button = window.findChild<QPushButton *>(QString::fromLatin1(buttonName));
    // QVERIFY2 returns from this helper only: the test is marked failed, but the calling function
    // carries on.
    QVERIFY2(button, buttonName);
    QTest::mouseClick(button, Qt::LeftButton);
}

QString enabledControls(const MainWindow &window)
{
    static const char *const controls[] = {
        "pushButton_InitBC", "pushButton_StartBC", "pushButton_StopBC", "pushButton_FreeChannel",
        "pushButton_Write",  "radioButton_BusA",   "radioButton_BusB",  "checkBox_Retry"};
    QStringList enabled;
    for (const char *name : controls) {
        const auto *control = window.findChild<QWidget *>(QString::fromLatin1(name));
        // A control that is not found is left out just like a disabled one.
        if (control && control->isEnabled())
            enabled << QString::fromLatin1(name).section(QLatin1Char('_'), 1);
    }
    return enabled.join(QLatin1Char(' '));
}

QTextEdit *pane(const MainWindow &window, int msgNum)
{
    return window.findChild<QTextEdit *>(QStringLiteral("textEdit_Msg%1").arg(msgNum + 1));
}

QStringList traceEntries()
{
    QStringList entries;
    const uint32_t count = sksimTraceCount();
    for (uint32_t i = 0; i < count; ++i) {
        char text[1024] = {};
        // The zeroed buffer and the byte held back keep the text terminated even when an entry
        // fills it.
        sksimTraceEntry(i, text, sizeof text - 1);
        entries << QString::fromUtf8(text);
    }
    return entries;
}

namespace {

QMutex debugLogMutex;
QStringList debugLogLines;
QtMessageHandler previousHandler = nullptr;

void collectDebugLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        QMutexLocker lock(&debugLogMutex);
        debugLogLines << message;
        return;
    }
    // Warnings still reach the test framework's handler, which failOnWarning depends on.
    previousHandler(type, context, message);
}

} // namespace

const QString monitorStartLine =
    QStringLiteral("\n++++++++++++++++ Started msgGetThread::run !!!!!!!!!!!!!!!\n");
const QString monitorQuitLine =
    QStringLiteral("\n++++++++++++++++ Quitting msgGetThread::run !!!!!!!!!!!!!!!\n");

DebugLog::DebugLog()
{
    QMutexLocker lock(&debugLogMutex);
    debugLogLines.clear();
    previousHandler = qInstallMessageHandler(collectDebugLine);
}

DebugLog::~DebugLog()
{
    qInstallMessageHandler(previousHandler);
}

QStringList DebugLog::lines() const
{
    QMutexLocker lock(&debugLogMutex);
    return debugLogLines;
}

void releaseChannel(MainWindow &window)
{
    // Injected faults go first, so that they cannot make the stop or the release fail.
    sksimClearFaults();
    for (const char *name : {"pushButton_StopBC", "pushButton_FreeChannel"}) {
        auto *button = window.findChild<QPushButton *>(QString::fromLatin1(name));
        // Checked after the previous click has run, so a Free Channel button that stopping enables
        // is pressed as well.
        if (button && button->isEnabled())
            button->click();
    }
}
