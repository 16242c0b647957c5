// SPDX-License-Identifier: Apache-2.0
// The monitor thread: which transfers reach which pane, and how it starts and stops.
#include "mainwindow.h"
#include "messageboxcatcher.h"
#include "skarnel_sim.h"
#include "windowdriver.h"

#include <QTextEdit>
#include <QtTest>


namespace {

constexpr int kWaitMs = 10000;

MSGSTRUCT transfer(uint16_t cmdWord1, uint16_t timeTag)
{
    MSGSTRUCT msg{};
    msg.msgType = SK_TYPE_BC_TO_RT;
    msg.blockStatus = SK_BSW_END_OF_MSG;
    msg.cmdWord1 = cmdWord1;
    msg.timeTag = timeTag;
    return msg;
}

// The command words of Msg 1 to Msg 4: RT 1 receive SA 1, RT 1 transmit SA 2, RT 3 receive
// SA 3, RT 3 transmit SA 4, all with word count 0.
constexpr uint16_t kScheduled[4] = {0x0820, 0x0C40, 0x1860, 0x1C80};

int countOf(const QStringList &entries, const QString &prefix)
{
    int count = 0;
    for (const QString &entry : entries)
        count += entry.startsWith(prefix);
    return count;
}

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void routing_data();
    void routing();
    void failingReadsStillStop();
    void stopBeforeStartCallsNothing();
};

void TestMonitor::init()
{
    failOnLostSlots();
    QCOMPARE(sksimReset(), int16_t(SK_OK));
}

void TestMonitor::routing_data()
{
    QTest::addColumn<uint16_t>("cmdWord");
    QTest::addColumn<int>("expectedPane");

    QTest::newRow("Msg 1") << kScheduled[0] << 0;
    QTest::newRow("Msg 2") << kScheduled[1] << 1;
    QTest::newRow("Msg 3") << kScheduled[2] << 2;
    QTest::newRow("Msg 4") << kScheduled[3] << 3;
    QTest::newRow("other RT") << uint16_t(0x1020) << -1;
    QTest::newRow("other word count") << uint16_t(0x0821) << -1;
    QTest::newRow("other direction") << uint16_t(0x0C20) << -1;
    QTest::newRow("other subaddress") << uint16_t(0x1880) << -1;
}

// The transfer under test is followed by a marker transfer for another pane: transfers are
// read and delivered in order, so once the marker shows, the first has been handled.
void TestMonitor::routing()
{
    QFETCH(uint16_t, cmdWord);
    QFETCH(int, expectedPane);

    MessageBoxCatcher boxes;
    MainWindow window;
    click(window, "pushButton_InitBC");
    QCOMPARE(sksimSetManualClock(0, 1), int16_t(SK_OK));
    click(window, "pushButton_StartBC");
    QCOMPARE(enabledControls(window), QStringLiteral("StopBC Write"));

    const int markerPane = (expectedPane + 1) % 4;
    MSGSTRUCT tested = transfer(cmdWord, 111);
    MSGSTRUCT marker = transfer(kScheduled[markerPane], 333);
    QCOMPARE(sksimInjectHBufMsg(0, &tested), int16_t(SK_OK));
    QCOMPARE(sksimInjectHBufMsg(0, &marker), int16_t(SK_OK));

    QTRY_VERIFY_WITH_TIMEOUT(pane(window, markerPane)->toPlainText().startsWith(
                                 QStringLiteral("TIME = 00000666us")),
                             kWaitMs);
    for (int msgNum = 0; msgNum < 4; ++msgNum) {
        if (msgNum == markerPane)
            continue;
        const QString text = pane(window, msgNum)->toPlainText();
        if (msgNum == expectedPane)
            QVERIFY2(text.startsWith(QStringLiteral("TIME = 00000222us")), qPrintable(text));
        else
            QVERIFY2(text.isEmpty(), qPrintable(text));
    }

    releaseChannel(window);
    QCOMPARE(enabledControls(window), QStringLiteral("InitBC BusA BusB Retry"));
    QVERIFY(boxes.boxes().isEmpty());
}

void TestMonitor::failingReadsStillStop()
{
    MainWindow window;  // supplies devNum 0 and the message definitions
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), int16_t(SK_OK));
    QCOMPARE(sksimFailCall(SKSIM_ORDINAL_skBCGetHBufMsgDecoded, SK_ERR_NO_HBUF, 0, 0),
             int16_t(SK_OK));
    QCOMPARE(sksimTraceStart(0), int16_t(SK_OK));

    DebugLog log;
    msgGetThread monitor;
    monitor.setMainWindow(&window);
    monitor.start();
    // Failed reads are repeated at once, so they pile up quickly.
    QTRY_VERIFY_WITH_TIMEOUT(countOf(traceEntries(), "skBCGetHBufMsgDecoded(") >= 100, kWaitMs);
    monitor.stopRequested = true;
    QVERIFY(monitor.wait(kWaitMs));
    QVERIFY(monitor.isStopped());
    QCOMPARE(log.lines(), QStringList({monitorStartLine, monitorQuitLine}));

    const QStringList entries = traceEntries();
    QCOMPARE(countOf(entries, "skCmdWordParse("), 0);
    QCOMPARE(skFree(0), int16_t(SK_OK));
}

void TestMonitor::stopBeforeStartCallsNothing()
{
    MainWindow window;
    QCOMPARE(sksimTraceStart(0), int16_t(SK_OK));

    DebugLog log;
    msgGetThread monitor;
    monitor.setMainWindow(&window);
    monitor.stopRequested = true;
    monitor.start();
    QVERIFY(monitor.wait(kWaitMs));
    QVERIFY(monitor.isStopped());
    QCOMPARE(traceEntries(), QStringList());
    QCOMPARE(log.lines(), QStringList({monitorStartLine, monitorQuitLine}));
}

QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
