// SPDX-License-Identifier: Apache-2.0
// The real-time engine: pacing against the monotonic clock, stop and restart, and callers on
// several threads while it runs. Waits are bounded; no assertion depends on how fast this
// machine is.
#include "demoschedule.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

uint64_t monotonicNs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Reads one record, polling until `deadline`; false when none came.
bool readOne(int16_t dev, MSGSTRUCT &record, const QDeadlineTimer &deadline)
{
    do {
        uint32_t count = 0;
        uint32_t lost = 0;
        if (skBCGetHBufMsgDecoded(dev, &record, &count, &lost, 0) == SK_OK && count > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (!deadline.hasExpired());
    return false;
}

int16_t setUpRealTimeDemo(uint32_t frameTime)
{
    sksimReset();
    if (int16_t status = skInitialize(0, 0, SK_MODE_BC, 0, 0, 0))
        return status;
    return createDemoSchedule(0, SK_MSG_BUS_A, frameTime);
}

} // namespace

class TestRealTime : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void transfersArriveWhenTheyEnd();
    void stopAndRestart();
    void callersOnOtherThreadsWhileRunning();
};

void TestRealTime::cleanup()
{
    sksimReset();
}

void TestRealTime::transfersArriveWhenTheyEnd()
{
    QCOMPARE(setUpRealTimeDemo(1000), SK_OK);
    QCOMPARE(skBCStart(0, 100, 3), SK_OK);
    uint64_t startNs = 0;
    QCOMPARE(sksimGetStartTime(0, &startNs), SK_OK);

    // Pass p, transfer i ends at p * 100 ms + i * (transfer + gap) + transfer; it must not be
    // readable before that moment on the monotonic clock.
    QDeadlineTimer deadline(30000);
    for (int n = 0; n < 12; ++n) {
        MSGSTRUCT record;
        QVERIFY2(readOne(0, record, deadline), "transfer missing");
        const uint64_t readNs = monotonicNs();
        const int pass = n / 4;
        const int position = n % 4;
        const uint64_t endUs =
            uint64_t(pass) * 100000 + position * (kTransferUs + kGapUs) + kTransferUs;
        QCOMPARE(record.timeTag, uint16_t((endUs - kTransferUs) / 2));
        QVERIFY2(readNs >= startNs + endUs * 1000,
                 qPrintable(QStringLiteral("transfer %1 read %2 us early")
                                .arg(n)
                                .arg(double(startNs + endUs * 1000 - readNs) / 1000)));
    }
    // The three passes end the run by itself: it can then be started again without a stop.
    int16_t status;
    while ((status = skBCStart(0, 100, -1)) == SK_ERR_RUNNING && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(status, SK_OK);
    QCOMPARE(skBCStop(0), SK_OK);
}

void TestRealTime::stopAndRestart()
{
    QCOMPARE(setUpRealTimeDemo(1000), SK_OK);
    for (int run = 0; run < 3; ++run) {
        QCOMPARE(skBCStart(0, 100, -1), SK_OK);
        MSGSTRUCT record;
        QVERIFY(readOne(0, record, QDeadlineTimer(30000)));
        // Every start begins a new virtual time.
        QCOMPARE(record.timeTag, uint16_t(0));
        QCOMPARE(skBCStop(0), SK_OK);
        QCOMPARE(skBCStop(0), SK_ERR_NOT_RUNNING);
        readAll(0);
    }
    // A stopped channel is quiet: nothing executes any more.
    SKSIM_COUNTERS before;
    QCOMPARE(sksimGetCounters(0, &before), SK_OK);
    QCOMPARE(skFree(0), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    SKSIM_COUNTERS after;
    QCOMPARE(sksimGetCounters(0, &after), SK_OK);
    QCOMPARE(after.executed, 0u);
}

void TestRealTime::callersOnOtherThreadsWhileRunning()
{
    // Frame time 0: passes back to back, a transfer every 0.7 ms.
    QCOMPARE(setUpRealTimeDemo(0), SK_OK);
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);

    std::atomic<bool> stop {false};
    QStringList readerFailures;
    QStringList writerFailures;
    uint64_t recordsRead = 0;

    std::thread reader([&] {
        while (!stop.load()) {
            MSGSTRUCT record;
            uint32_t count = 0;
            uint32_t lost = 0;
            if (skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0) != SK_OK) {
                readerFailures.append("read failed");
                return;
            }
            if (count == 0)
                continue;
            ++recordsRead;
            if (record.blockStatus != SK_BSW_END_OF_MSG)
                readerFailures.append(QStringLiteral("block status %1").arg(record.blockStatus));
            // A BC-to-RT transfer sends one write whole: the first pattern or 32 equal words.
            if (record.cmdWord1 == kCmdMsg1 || record.cmdWord1 == kCmdMsg3) {
                const bool initial = record.dataWords[0] == (record.cmdWord1 == kCmdMsg1 ? 1 : 0);
                const bool uniform = std::all_of(record.dataWords, record.dataWords + 32,
                                                 [&](uint16_t w) { return w == record.dataWords[0]; });
                if (!initial && !uniform)
                    readerFailures.append("torn data block");
            }
        }
    });
    std::thread writer([&] {
        uint16_t value = 1000;
        while (!stop.load()) {
            uint16_t words[32];
            std::fill(std::begin(words), std::end(words), ++value);
            uint16_t rt, tr, sa, wc;
            char text[250];
            if (skBCDataBlkWrite(0, value % 2 ? 1 : 3, words, 32, 0) != SK_OK
                || skCmdWordParse(kCmdMsg2, &rt, &tr, &sa, &wc) != SK_OK || rt != 1 || tr != 1
                || !skGetMsgTypeText(SK_TYPE_RT_TO_BC)
                || !skGetBlkStatusText(SK_MODE_BC, SK_BSW_NO_RESPONSE)
                || skGetErrorText(SK_ERR_RUNNING, text, sizeof text) != SK_OK) {
                writerFailures.append("call failed");
                return;
            }
        }
    });

    SKSIM_COUNTERS counters {};
    QTRY_VERIFY_WITH_TIMEOUT((sksimGetCounters(0, &counters), counters.read >= 2000), 60000);
    stop.store(true);
    reader.join();
    writer.join();
    QCOMPARE(readerFailures, QStringList());
    QCOMPARE(writerFailures, QStringList());

    QCOMPARE(skBCStop(0), SK_OK);
    const uint64_t unread = uint64_t(readAll(0).size());
    QCOMPARE(sksimGetCounters(0, &counters), SK_OK);
    QCOMPARE(counters.read, recordsRead + unread);
    QCOMPARE(counters.stored, counters.executed);
    QCOMPARE(counters.stored, counters.read + counters.lost);
}

QTEST_GUILESS_MAIN(TestRealTime)
#include "tst_realtime.moc"
