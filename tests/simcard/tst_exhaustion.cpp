// SPDX-License-Identifier: Apache-2.0
// Memory exhaustion: every operation returns its status, SK_ERR_RESOURCE when it could not
// get memory, and a call that failed for memory changes nothing. This program replaces
// operator new, which the library's allocations resolve to as well; a limit armed on the
// calling thread fails every allocation from the n-th on, as an exhausted address space does.
// Each operation runs with n = 0, 1, 2, ... until it gets all the memory it needs, with the
// trace off and on.
#include "demoschedule.h"

#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>

namespace {

// Allocations the calling thread may still make; negative: no limit.
thread_local long allocationsLeft = -1;

// Both the throwing and the nothrow operators draw on this one countdown. With a limit of 2, the
// first two requests succeed and the third and later ones get null.
void *allocate(std::size_t size)
{
    // The counter stops at zero and is not decremented further: going to -1 would mean "no limit"
    // and let later allocations succeed again.
    if (allocationsLeft == 0)
        return nullptr;
    if (allocationsLeft > 0)
        --allocationsLeft;
    // malloc(0) may return null, which callers would take for exhaustion, so an empty request asks
    // for one byte.
    return std::malloc(size ? size : 1);
}

// Fails the calling thread's allocations from the `limit`-th on, for its lifetime.
class AllocationLimit {
public:
    // The countdown is thread-local, so only the constructing thread is limited. Limits do not
    // nest: the destructor sets -1 rather than restoring an earlier value.
    explicit AllocationLimit(long limit) { allocationsLeft = limit; }
    ~AllocationLimit() { allocationsLeft = -1; }
    // A copy's destructor would lift the limit while the first object is still alive.
    AllocationLimit(const AllocationLimit &) = delete;
    AllocationLimit &operator=(const AllocationLimit &) = delete;
};

} // namespace

void *operator new(std::size_t size)
{
    // A null result must become an exception here, because the plain form of new is not allowed to
    // return null.
    if (void *memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    // Goes through the single-object form, so an array counts as one allocation and fails with the
    // same exception.
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    // Calls allocate() directly and hands its null to the caller, since throwing out of a noexcept
    // function would end the program.
    return allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
// Every form of new above gets its memory from malloc, so every form of delete must use free.
// Releasing memory does not give allowance back: the limit counts requests, not memory in use.
void operator delete(void *memory) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}
// The nothrow forms of delete are what a nothrow new expression calls when the constructor throws.
void operator delete(void *memory, const std::nothrow_t &) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept
{
    std::free(memory);
}

namespace {

using Call = std::function<int16_t()>;
// Says what changed after a call that failed for memory; empty when nothing did.
using Unchanged = std::function<QString()>;

// Only the first four words are given; the other 28 are zero. The full 32 are needed because
// createBlock passes that length.
const uint16_t kWords[32] = {1, 2, 3, 4};
const uint16_t kMinorOpcodes[] = {1, 2};

int16_t manualDemo()
{
    return setUpManualDemo(0, SK_MSG_BUS_A);
}

// Unlike manualDemo(), this builds the schedule itself: reset, then initialise channel 0, then
// create the schedule on it. A nonzero status ends the sequence and is returned, so the test stops
// at the failed set-up.
int16_t realTimeDemo()
{
    sksimReset();
    if (int16_t status = skInitialize(0, 0, SK_MODE_BC, 0, 0, 0))
        return status;
    return createDemoSchedule(0, SK_MSG_BUS_A);
}

MSGSTRUCT injectedRecord()
{
    // The braces zero the whole record, so the command word is the one field that identifies it
    // when it is read back.
    MSGSTRUCT record {};
    record.cmdWord1 = 0x1234;
    return record;
}

// One unread record, the injected one, in the host buffer of channel 0.
QString holdsTheInjectedRecord()
{
    MSGSTRUCT record {};
    uint32_t count = 0;
    uint32_t lost = 0;
    const int16_t status = skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0);
    if (status != SK_OK)
        return mismatch(status, SK_OK, "read");
    // The count shows a lost or duplicated record, the command word a record whose content
    // changed.
    if (count != 1 || record.cmdWord1 != 0x1234)
        return QStringLiteral("host buffer lost its record: %1 unread, command word %2")
            .arg(count)
            .arg(record.cmdWord1, 4, 16);
    return QString();
}

int16_t withInjectedRecord()
{
    if (int16_t status = manualDemo())
        return status;
    const MSGSTRUCT record = injectedRecord();
    return sksimInjectHBufMsg(0, &record);
}

// The object was not made: making it again succeeds.
Unchanged canBeMadeAgain(const Call &create)
{
    // The check runs after the limit is lifted, so memory is no longer a reason to fail: a
    // leftover of the first attempt that hinders the second shows up as a status other than SK_OK.
    // The callable is captured by value because the returned closure outlives the reference.
    return [create] { return mismatch(create(), SK_OK, "made again"); };
}

QString notRunning()
{
    SKSIM_COUNTERS counters {};
    sksimGetCounters(0, &counters);
    // The transfer count is read before the stop, so a start that failed but still ran part of the
    // schedule is noticed too.
    if (counters.executed != 0)
        return QStringLiteral("%1 transfers ran").arg(counters.executed);
    return mismatch(skBCStop(0), SK_ERR_NOT_RUNNING, "stop");
}

constexpr uint16_t kSetWord = 0xBEEF;

// RT 1 still answers message 2 (subaddress 2) with words of its own.
QString sendsItsOwnWords()
{
    skBCStart(0, 100, 1);
    sksimRunFrames(0, 1);
    // Looking at one word is enough, because the failed call would have put the same value in all
    // 32.
    for (const MSGSTRUCT &record : readAll(0))
        if (record.cmdWord1 == kCmdMsg2 && record.dataWords[1] == kSetWord)
            return QStringLiteral("RT 1 sends the words of the failed call");
    return QString();
}

// For operations where the returned status is the only thing tested.
QString nothingToCheck()
{
    return QString();
}

constexpr uint16_t kEventCode = 5;

// The demonstration schedule's first message and then an event, run once.
int16_t withRaisedEvent()
{
    if (int16_t status = manualDemo())
        return status;
    // Opcode 1 belongs to the demonstration schedule, 70 is created just below, and frame 71 runs
    // them in that order.
    const uint16_t opcodes[] = {1, 70};
    if (int16_t status = skBCOpCodeCreate(0, 70, SK_OPCODE_EVENT, SK_CONDITION_ALWAYS,
                                          kEventCode, 0, 0))
        return status;
    if (int16_t status = skBCFrameCreate(0, 71, SK_FRAME_MAJOR, opcodes, 2, 0, 0))
        return status;
    if (int16_t status = skBCStart(0, 71, -1))
        return status;
    return sksimRunFrames(0, 1);
}

// Waits a second time, now with memory available: a wait that failed must have left the event to
// be fetched.
QString holdsTheRaisedEvent()
{
    SKEVENT event {};
    if (int16_t status = skBCEventWait(0, 0, &event))
        return mismatch(status, SK_OK, "the event");
    return mismatch(event.code, kEventCode, "the event's code");
}

// One row of the test. The entries in cases() are initialised by position, so the order of the
// fields matters.
struct Case {
    const char *name;
    Call setUp;
    Call call;
    Unchanged unchanged;
    bool traced;        // an operation of skarnel.h, recorded by the trace
};

QList<Case> cases()
{
    // The create calls have names because each is used twice, as the call under test and as the
    // repeat in canBeMadeAgain().
    const Call createBlock = [] { return skBCDataBlkCreate(0, 5, 32, kWords, 32); };
    const Call createFrame = [] {
        return skBCFrameCreate(0, 7, SK_FRAME_MINOR, kMinorOpcodes, 2, 0, 0);
    };
    const Call createOpcode = [] {
        return skBCOpCodeCreate(0, 50, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 1, 0, 0);
    };
    const Call createBcToRt = [] { return skBCMsgCreateBCtoRT(0, 9, 1, 1, 5, 0, 0, 0); };
    const Call createRtToBc = [] { return skBCMsgCreateRTtoBC(0, 9, 2, 1, 6, 0, 0, 0); };
    const Call start = [] { return skBCStart(0, 100, -1); };
    return {
        {"skInitialize", [] { sksimReset(); return int16_t(SK_OK); },
         [] { return skInitialize(1, 0, SK_MODE_BC, 0, 0, 0); },
         [] {
             // Channel 1 must first refuse to be freed, and only then be initialised. In the other
             // order the free would succeed and prove nothing.
             const QString held = mismatch(skFree(1), SK_ERR_NOT_INITIALIZED, "free");
             return held.isEmpty()
                        ? mismatch(skInitialize(1, 0, SK_MODE_BC, 0, 0, 0), SK_OK,
                                   "initialised again")
                        : held;
         },
         true},
        {"skFree", manualDemo, [] { return skFree(0); }, nothingToCheck, true},
        {"skGetErrorText", manualDemo,
         [] {
             char text[250];
             return skGetErrorText(SK_ERR_RUNNING, text, sizeof text);
         },
         nothingToCheck, true},
        {"skGetVersion", manualDemo,
         [] {
             uint32_t major, minor, patch;
             return skGetVersion(&major, &minor, &patch);
         },
         nothingToCheck, true},
        {"skBCDataBlkCreate", manualDemo, createBlock, canBeMadeAgain(createBlock), true},
        {"skBCDataBlkWrite", manualDemo, [] { return skBCDataBlkWrite(0, 1, kWords, 4, 0); },
         nothingToCheck, true},
        {"skBCFrameCreate", manualDemo, createFrame, canBeMadeAgain(createFrame), true},
        {"skBCOpCodeCreate", manualDemo, createOpcode, canBeMadeAgain(createOpcode), true},
        {"skBCMsgCreateBCtoRT", manualDemo, createBcToRt, canBeMadeAgain(createBcToRt), true},
        {"skBCMsgCreateRTtoBC", manualDemo, createRtToBc, canBeMadeAgain(createRtToBc), true},
        {"skBCConfigRetry", manualDemo, [] { return skBCConfigRetry(0, 2, 1, 0, 0); },
         nothingToCheck, true},
        {"skBCInstallHBuf again", withInjectedRecord, [] { return skBCInstallHBuf(0, 65536); },
         holdsTheInjectedRecord, true},
        {"skBCStart", realTimeDemo, start, notRunning, true},
        {"skBCStop", [] { return realTimeDemo() ? int16_t(-1) : skBCStart(0, 100, -1); },
         [] { return skBCStop(0); }, nothingToCheck, true},
        {"skBCMsgSendAsync", [start] { return manualDemo() ? int16_t(-1) : start(); },
         [] { return skBCMsgSendAsync(0, 1, SK_ASYNC_HIGH); }, nothingToCheck, true},
        {"skBCEventWait", withRaisedEvent,
         [] {
             SKEVENT event {};
             const int16_t status = skBCEventWait(0, 0, &event);
             // Success with the wrong event becomes a status that is neither SK_OK nor
             // SK_ERR_RESOURCE, so the test fails instead of ending the loop.
             return status == SK_OK && event.code != kEventCode ? int16_t(SK_ERR_UNKNOWN_STATUS)
                                                                : status;
         },
         holdsTheRaisedEvent, true},
        {"skBCGetHBufMsgDecoded", withInjectedRecord,
         [] {
             MSGSTRUCT record {};
             uint32_t count = 0;
             uint32_t lost = 0;
             const int16_t status = skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0);
             // As with the event, a read that reports success without the injected record must not
             // count as success.
             return status == SK_OK && (count != 1 || record.cmdWord1 != 0x1234)
                        ? int16_t(SK_ERR_UNKNOWN_STATUS)
                        : status;
         },
         holdsTheInjectedRecord, true},
        {"skCmdWordParse", manualDemo,
         [] {
             uint16_t rt, tr, sa, wc;
             return skCmdWordParse(kCmdMsg1, &rt, &tr, &sa, &wc);
         },
         nothingToCheck, true},
        // The text operations have no status: they must still answer with their text.
        {"skGetMsgTypeText", manualDemo,
         [] { return skGetMsgTypeText(SK_TYPE_BC_TO_RT) ? int16_t(SK_OK) : int16_t(-1); },
         nothingToCheck, true},
        {"skGetBlkStatusText", manualDemo,
         [] {
             return skGetBlkStatusText(SK_MODE_BC, SK_BSW_NO_RESPONSE) ? int16_t(SK_OK)
                                                                       : int16_t(-1);
         },
         nothingToCheck, true},

        {"sksimSetStatusText", manualDemo,
         [] { return sksimSetStatusText(SK_ERR_RUNNING, "A text of more than a few characters"); },
         [] {
             char text[250];
             skGetErrorText(SK_ERR_RUNNING, text, sizeof text);
             return QString::fromUtf8(text) == "Bus controller is running"
                        ? QString()
                        : QStringLiteral("text changed to \"%1\"").arg(text);
         },
         false},
        {"sksimFailCall", manualDemo, [] { return sksimFailCall(420, SK_ERR_BAD_ID, 0, 0); },
         [] {
             // The start's own status is not looked at: the stop returns SK_OK only if the
             // controller was really running.
             skBCStart(0, 100, -1);
             return mismatch(skBCStop(0), SK_OK, "stop");
         },
         false},
        {"sksimTraceEntry",
         [] {
             if (int16_t status = manualDemo())
                 return status;
             // Tracing begins after the set-up, so the refused stop below is the one entry
             // recorded, at index 0, and the count to compare with is 1.
             sksimTraceStart(0);
             return skBCStop(0) == SK_ERR_NOT_RUNNING ? int16_t(SK_OK) : int16_t(-1);
         },
         [] {
             char text[250];
             return sksimTraceEntry(0, text, sizeof text);
         },
         [] { return sksimTraceCount() == 1 ? QString() : QStringLiteral("trace changed"); },
         false},
        {"sksimReset", manualDemo, [] { return sksimReset(); },
         [] { return mismatch(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_ERR_IN_USE, "reset"); },
         false},
        {"sksimSetRtTransmitData", manualDemo,
         [] {
             uint16_t words[32];
             std::fill(std::begin(words), std::end(words), kSetWord);
             // RT 1 and subaddress 2 are the source of message 2, which sendsItsOwnWords() reads
             // back.
             return sksimSetRtTransmitData(SKSIM_ALL_CHANNELS, 1, 2, words, 32);
         },
         sendsItsOwnWords, false},
        {"sksimInjectHBufMsg", manualDemo,
         [] {
             const MSGSTRUCT record = injectedRecord();
             return sksimInjectHBufMsg(0, &record);
         },
         nothingToCheck, false},
    };
}

} // namespace

// Qt Test stores column values in QVariant, so both function types must be known to the meta-type
// system. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Unchanged)

class TestExhaustion : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after every data row, including a failed one, so no row starts from the
    // state another left.
    void cleanup();
    void everyOperationReturnsItsStatus_data();
    void everyOperationReturnsItsStatus();
};

void TestExhaustion::cleanup()
{
    sksimReset();
}

void TestExhaustion::everyOperationReturnsItsStatus_data()
{
    // The names must match those given to QFETCH, and the order must match the values streamed
    // into each row.
    QTest::addColumn<Call>("setUp");
    QTest::addColumn<Call>("call");
    QTest::addColumn<Unchanged>("unchanged");
    QTest::addColumn<bool>("trace");

    for (const Case &operation : cases()) {
        QTest::addRow("%s", operation.name)
            << operation.setUp << operation.call << operation.unchanged << false;
        // The traced row repeats the operation with recording on, so allocations made for the
        // trace are put under the limit as well.
        if (operation.traced)
            QTest::addRow("%s, traced", operation.name)
                << operation.setUp << operation.call << operation.unchanged << true;
    }
}

// Raises the limit by one per pass. A call needing three allocations fails at limits 0, 1 and 2
// and succeeds at 3, which ends the loop. The set-up runs anew in each pass and must cope with
// what the previous pass left, since cleanup() runs only after the last.
void TestExhaustion::everyOperationReturnsItsStatus()
{
    QFETCH(Call, setUp);
    QFETCH(Call, call);
    QFETCH(Unchanged, unchanged);
    QFETCH(bool, trace);

    for (long limit = 0;; ++limit) {
        // Bounds the loop for an operation that reports SK_ERR_RESOURCE whatever it is given.
        QVERIFY2(limit < 1000, "the call never succeeded");
        QCOMPARE(setUp(), SK_OK);
        // Started before the limit is armed, so that starting the trace uses none of the call's
        // allowance.
        if (trace)
            QCOMPARE(sksimTraceStart(0), SK_OK);
        int16_t status;
        {
            // The inner scope covers the call alone. The comparisons and messages below allocate
            // too, and must run after the limit is lifted.
            AllocationLimit allocations(limit);
            status = call();
        }
        // Leaves before the check below, which describes the state after a failure and would not
        // hold after a success.
        if (status == SK_OK)
            break;
        QCOMPARE(status, SK_ERR_RESOURCE);
        const QString changed = unchanged();
        QVERIFY2(changed.isEmpty(),
                 qPrintable(QStringLiteral("after a failure at allocation %1: %2")
                                .arg(limit)
                                .arg(changed)));
    }
}

// Supplies a main() without an application object, as the test needs no event loop.
QTEST_APPLESS_MAIN(TestExhaustion)
#include "tst_exhaustion.moc"
