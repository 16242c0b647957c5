// SPDX-License-Identifier: Apache-2.0
// What an RT model cannot do to the rest of the card: a stuck callback keeps no other caller
// of the channel out, a release waits for the one callback that runs, and a callback that
// throws fails its own answer and nothing else.
#include "demoschedule.h"

#include <QtTest>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint16_t kModelRt = 3;            // RT 3 of the demonstration schedule: Msg 3 and 4
constexpr int kBoundMs = 10000;             // what no call here may take, whatever the model does

// A model whose callbacks block, from the first on, until the test opens them: the first
// when `openFirst`, which then fails its answer if `failFirst`, all when `openAll`.
struct StuckModel {
    bool failFirst = false;
    std::atomic<int> calls {0};
    std::atomic<bool> openFirst {false};
    std::atomic<bool> openAll {false};

    static void call(void *user, const SKSIM_RT_COMMAND *, SKSIM_RT_REPLY *)
    {
        StuckModel &model = *static_cast<StuckModel *>(user);
        const int call = ++model.calls;
        waitFor([&] { return model.openAll || (call == 1 && model.openFirst); }, kBoundMs * 3);
        if (call == 1 && model.failFirst)
            throw std::runtime_error("no answer");
    }
};

// A thread that makes one call and says when it has returned, and with what.
class Caller {
public:
    explicit Caller(std::function<int16_t()> call)
        : thread([this, call] {
              tid = pid_t(syscall(SYS_gettid));
              result = call();
              done = true;
          })
    {
    }
    ~Caller() { thread.join(); }

    bool returned() const { return done; }
    int16_t status() const { return result; }
    // True once the thread sleeps in the call (state S in /proc), waiting for something.
    bool asleep() const
    {
        if (!tid)
            return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state == "S";
    }

private:
    std::atomic<bool> done {false};
    std::atomic<int16_t> result {SK_ERR_RESOURCE};
    std::atomic<pid_t> tid {0};
    std::thread thread;
};

// Channel 0 with the demonstration schedule, running in real time or run by a thread of its
// own on the manual clock, with `model` answering for RT 3.
int16_t startWithModel(SKSIM_RT_MODEL_FN model, void *user, bool manualClock,
                       uint32_t options = SK_MSG_BUS_A)
{
    const int16_t statuses[] = {
        sksimSetRtModel(0, kModelRt, model, user),
        sksimSetManualClock(0, manualClock),
        skInitialize(0, 0, SK_MODE_BC, 0, 0, 0),
        createDemoSchedule(0, options),
        skBCStart(0, 100, -1),
    };
    for (int16_t status : statuses)
        if (status != SK_OK)
            return status;
    return SK_OK;
}

} // namespace

class TestModelIsolation : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void stuckCallbackKeepsNoCallerOut_data();
    void stuckCallbackKeepsNoCallerOut();
    void releaseWaitsForTheRunningCallbackAlone();
    void callbackThatThrowsFailsItsAnswer_data();
    void callbackThatThrowsFailsItsAnswer();
};

void TestModelIsolation::cleanup()
{
    sksimReset();
}

void TestModelIsolation::stuckCallbackKeepsNoCallerOut_data()
{
    QTest::addColumn<bool>("manualClock");
    QTest::newRow("real time") << false;
    QTest::newRow("manual clock") << true;
}

void TestModelIsolation::stuckCallbackKeepsNoCallerOut()
{
    QFETCH(bool, manualClock);
    StuckModel model;
    QCOMPARE(startWithModel(&StuckModel::call, &model, manualClock), int16_t(SK_OK));
    std::optional<ManualRunner> runner;
    if (manualClock)
        runner.emplace(0);
    QVERIFY(waitFor([&] { return model.calls == 1; }));

    // While the callback is stuck in the transfer of Msg 3, every other call on the channel
    // answers: the host buffer holds Msg 1 and Msg 2 of the pass.
    Caller others([] {
        MSGSTRUCT record {};
        uint32_t count = 0, lost = 0;
        const uint16_t word = 0xABCD;
        SKSIM_COUNTERS counters {};
        const int16_t statuses[] = {
            skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0),
            skBCDataBlkWrite(0, 1, &word, 1, 0),
            sksimGetCounters(0, &counters),
            sksimSetRt(0, 1, SKSIM_RT_PRESENT),
            sksimSetResponseTime(0, 1, 8, 1),
        };
        for (int16_t status : statuses)
            if (status != SK_OK)
                return status;
        return count != 0 && record.cmdWord1 == kCmdMsg1 ? int16_t(SK_OK) : int16_t(-1);
    });
    const bool othersAnswered = waitFor([&] { return others.returned(); }, kBoundMs);
    QCOMPARE(model.calls.load(), 1);

    // A stop lets the transfer on the bus complete: it waits for the callback, and returns
    // once that has ended, though the next callback would never end.
    Caller stop([] { return skBCStop(0); });
    QVERIFY(waitFor([&] { return stop.asleep() || stop.returned(); }, kBoundMs));
    QVERIFY(!stop.returned());
    model.openFirst = true;
    const bool stopped = waitFor([&] { return stop.returned(); }, kBoundMs);
    model.openAll = true;
    QVERIFY2(othersAnswered, "a call on the channel waited for the stuck callback");
    QCOMPARE(others.status(), int16_t(SK_OK));
    QVERIFY(stopped);
    QCOMPARE(stop.status(), int16_t(SK_OK));
    if (runner)
        QVERIFY(runner->waitForEnd());
    // Nothing was lost: Msg 1 read above, Msg 2 and the stuck transfer of Msg 3 are there.
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1].cmdWord1, uint16_t(kCmdMsg3));
    QCOMPARE(skFree(0), int16_t(SK_OK));
}

void TestModelIsolation::releaseWaitsForTheRunningCallbackAlone()
{
    // The first callback fails its answer, so that the transfer is retried at once, which
    // asks the model again.
    StuckModel model;
    model.failFirst = true;
    QCOMPARE(startWithModel(&StuckModel::call, &model, false, SK_MSG_BUS_A | SK_MSG_RETRY),
             int16_t(SK_OK));
    QVERIFY(waitFor([&] { return model.calls == 1; }));

    // The release waits for the callback that runs, and no other starts meanwhile: once it
    // sleeps, the first callback may end, and the retry's, which would never end, never comes:
    // the card's own RT 3 answers it.
    Caller release([] { return sksimSetRtModel(0, kModelRt, nullptr, nullptr); });
    QVERIFY(waitFor([&] { return release.asleep() || release.returned(); }, kBoundMs));
    QVERIFY(!release.returned());
    model.openFirst = true;
    const bool released = waitFor([&] { return release.returned(); }, kBoundMs);
    model.openAll = true;
    QVERIFY2(released, "the release waited for more than the callback that ran");
    QCOMPARE(release.status(), int16_t(SK_OK));
    QCOMPARE(model.calls.load(), 1);
    QCOMPARE(skBCStop(0), int16_t(SK_OK));
    const QList<MSGSTRUCT> records = readAll(0);
    QVERIFY(records.size() >= 3);
    QCOMPARE(records[2].cmdWord1, uint16_t(kCmdMsg3));
    QCOMPARE(records[2].blockStatus, uint16_t(SK_BSW_END_OF_MSG | SK_BSW_RETRIED));
    QCOMPARE(skFree(0), int16_t(SK_OK));
}

void TestModelIsolation::callbackThatThrowsFailsItsAnswer_data()
{
    QTest::addColumn<bool>("manualClock");
    QTest::newRow("real time") << false;
    QTest::newRow("manual clock") << true;
}

void TestModelIsolation::callbackThatThrowsFailsItsAnswer()
{
    QFETCH(bool, manualClock);
    // Throws on the first transmit command (Msg 4) and answers every other command.
    struct Thrower {
        std::atomic<int> transmits {0};
        static void call(void *user, const SKSIM_RT_COMMAND *command, SKSIM_RT_REPLY *)
        {
            Thrower &model = *static_cast<Thrower *>(user);
            if (command->kind == SKSIM_RT_TRANSMIT && ++model.transmits == 1)
                throw std::runtime_error("model failed");
        }
    } model;
    QCOMPARE(startWithModel(&Thrower::call, &model, manualClock), int16_t(SK_OK));
    if (manualClock)
        QCOMPARE(sksimRunFrames(0, 2), int16_t(SK_OK));
    else
        QVERIFY(waitFor([] { return countersOf(0).value(0) >= 8; }));
    QCOMPARE(skBCStop(0), int16_t(SK_OK));

    // The transfer of Msg 4 had no response; it counts like every other transfer, and the
    // next answers of the model went out.
    SKSIM_COUNTERS counters {};
    QCOMPARE(sksimGetCountersSized(0, &counters, sizeof counters), int16_t(SK_OK));
    QCOMPARE(counters.modelFailures, uint64_t(1));
    const QList<MSGSTRUCT> records = readAll(0);
    QVERIFY(records.size() >= 8);
    QCOMPARE(counters.executed, uint64_t(records.size()));
    for (int i = 0; i < records.size(); ++i)
        QCOMPARE(records[i].blockStatus,
                 uint16_t(i == 3 ? SK_BSW_END_OF_MSG | SK_BSW_ERROR | SK_BSW_NO_RESPONSE
                                 : SK_BSW_END_OF_MSG));
    QCOMPARE(skFree(0), int16_t(SK_OK));
}

QTEST_GUILESS_MAIN(TestModelIsolation)
#include "tst_modelisolation.moc"
