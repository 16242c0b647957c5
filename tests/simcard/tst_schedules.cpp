// SPDX-License-Identifier: Apache-2.0
// Bus controller schedules on the manual clock: opcodes, conditions, minor frames with a time of
// their own, the checks at skBCStart, asynchronous messages and host events, each as a table of
// schedules and the records and time tags they must give.
#include "demoschedule.h"

#include <QtTest>

#include <thread>
#include <vector>

namespace {

// Plays small bus controller schedules on a simulated card and compares the bus records, time
// tags, host events and run state they leave with values worked out by hand. A table describes a
// schedule as plain frames and opcodes; createSchedule turns it into card objects, skBCStart
// checks and starts it, and sksimRunFrames moves the manual clock on pass by pass. What the card
// recorded comes back through recordsOf, reduced to message and start time. Each test begins on a
// freshly reset channel that already holds the four messages, so a test only adds frames. Two
// tests set the channel up again in real time, to cover waiting and waking between threads.
constexpr int16_t kDev = 0;

// The messages every schedule here may use, with their length on the bus (gap 0: 4 us after).
enum : uint32_t {
    // With the 4 us gap added, these messages push the next start on by 132, 92, 58 and 72 us in
    // the order listed. The expected starts in the tables are sums of these steps, so changing a
    // word count here shifts nearly all of them.
    kWrite = 1,     // BC to RT 1, 4 words: 20 + 80 + 8 + 20 = 128 us
    kRead = 2,      // RT 1 to BC, 2 words: 20 + 8 + 20 + 40 = 88 us
    kAbsent = 3,    // BC to RT 5, which is absent, 1 word: 20 + 20 + 14 = 54 us, no response
    kVector = 4,    // transmit vector word from RT 1: 20 + 8 + 20 + 20 = 68 us
};

// The fields run type, condition, param, while control() takes param before condition because a
// condition is the rarer argument. Code that fills an Op by braces has to keep the order of the
// fields.
struct Op {
    uint32_t type;
    uint32_t condition;
    uint32_t param;
};
// The message ID travels in param, the same field that holds a jump target, a flag number, a delay
// or a called frame for other opcodes.
Op message(uint32_t id, uint32_t condition = SK_CONDITION_ALWAYS)
{
    return {SK_OPCODE_MESSAGE, condition, id};
}
Op control(uint32_t type, uint32_t param = 0, uint32_t condition = SK_CONDITION_ALWAYS)
{
    return {type, condition, param};
}

// The position of an entry in ops, counted from 0, is what a jump names as its target. A time of 0
// means the frame has no length of its own and ends with its last opcode; a time of 10 gives it
// 1000 us.
struct FrameSpec {
    uint32_t id;
    uint32_t type;
    uint32_t time;      // 100 us units
    std::vector<Op> ops;
    uint32_t flags = 0;
};
using Schedule = std::vector<FrameSpec>;   // the first is the major frame started

// A record as the table gives it: the message it came from and its start in us.
struct Sent {
    uint32_t message;
    uint32_t startUs;
    bool operator==(const Sent &other) const
    {
        return message == other.message && startUs == other.startUs;
    }
};
using Records = std::vector<Sent>;

// QCOMPARE finds this overload by argument-dependent lookup, through Sent, and prints both lists
// when they differ. Qt Test frees the text with delete[], which is why it is copied with qstrdup.
char *toString(const Records &records)
{
    QByteArray text;
    for (const Sent &sent : records)
        text += "msg " + QByteArray::number(sent.message) + " @" + QByteArray::number(sent.startUs)
                + "; ";
    return qstrdup(text.constData());
}

int16_t createMessages()
{
    // A braced list evaluates its calls from left to right, so the data blocks exist before the
    // messages that name them. All the calls are made even when one fails.
    const uint16_t words[4] = {1, 2, 3, 4};
    int16_t status = SK_OK;
    for (int16_t step : {skBCDataBlkCreate(kDev, 1, 4, words, 4),
                         skBCDataBlkCreate(kDev, 2, 2, nullptr, 0),
                         skBCDataBlkCreate(kDev, 3, 1, words, 1),
                         skBCDataBlkCreate(kDev, 4, 1, nullptr, 0),
                         skBCMsgCreateBCtoRT(kDev, kWrite, 1, 1, 1, 4, 0, 0),
                         skBCMsgCreateRTtoBC(kDev, kRead, 2, 1, 2, 2, 0, 0),
                         skBCMsgCreateBCtoRT(kDev, kAbsent, 3, 5, 1, 1, 0, SK_MSG_EVENT_ON_ERROR),
                         skBCMsgCreateMode(kDev, kVector, 4, 1, 1, 16, 0, 0),
                         skBCInstallHBuf(kDev, 50 * 1000)})
        if (!status)
            status = step;
    // Holds the first status that was not SK_OK, or SK_OK when every step worked; later failures
    // do not overwrite it.
    return status;
}

// Makes the frames of `schedule`, opcode n of frame f as opcode id 64 f + n + 1.
int16_t createSchedule(const Schedule &schedule)
{
    // The major frame comes first, so it is created before the minor frames it calls exist. That
    // works because calls and jumps are checked at skBCStart, not here.
    for (size_t f = 0; f < schedule.size(); ++f) {
        const FrameSpec &frame = schedule[f];
        std::vector<uint16_t> ids;
        for (size_t n = 0; n < frame.ops.size(); ++n) {
            // Gives each frame a block of 64 IDs starting at 1: frame 0 has 1 to 64, frame 1
            // begins at 65. A frame with more than 64 opcodes would run into the IDs of the next
            // one. Events raised by an opcode report this ID, so the formula also shows up in
            // expected events.
            const uint16_t id = uint16_t(64 * f + n + 1);
            const Op &op = frame.ops[n];
            if (int16_t status = skBCOpCodeCreate(kDev, id, op.type, op.condition, op.param, 0, 0))
                return status;
            ids.push_back(id);
        }
        if (int16_t status = skBCFrameCreate(kDev, frame.id, frame.type, ids.data(),
                                             uint32_t(ids.size()), frame.time, frame.flags))
            return status;
    }
    return SK_OK;
}

uint32_t messageOf(const MSGSTRUCT &record)
{
    // A command word holds the RT address in the top 5 bits, then the transmit bit, 5 bits of
    // subaddress and 5 bits of word count or mode code. 0x0C42 is 1, 1, 2, 2. An unknown word
    // gives 0, which is no message here, so the comparison fails instead of hiding it.
    switch (record.cmdWord1) {
    case 0x0824: return kWrite;     // RT 1, receive, SA 1, 4 words
    case 0x0C42: return kRead;      // RT 1, transmit, SA 2, 2 words
    case 0x2821: return kAbsent;    // RT 5, receive, SA 1, 1 word
    case 0x0FF0: return kVector;    // RT 1, transmit, SA 31, mode code 16
    default: return 0;
    }
}

Records recordsOf(const QList<MSGSTRUCT> &list)
{
    Records records;
    // The time tag counts units of 2 us in 16 bits, so a start is given modulo 131072 us.
    // Schedules that run longer must expect the wrapped value.
    for (const MSGSTRUCT &record : list)
        records.push_back({messageOf(record), uint32_t(record.timeTag) * 2});
    return records;
}

uint64_t frameOverruns()
{
    SKSIM_COUNTERS counters {};
    sksimGetCountersSized(kDev, &counters, sizeof counters);
    return counters.frameOverruns;
}

using SetUp = std::function<int16_t()>;

} // namespace

// These macros specialise a Qt template and so must stand outside the unnamed namespace. They let
// the three types be columns of a test table, stored by addColumn and read back by QFETCH.
Q_DECLARE_METATYPE(Schedule)
Q_DECLARE_METATYPE(Records)
Q_DECLARE_METATYPE(SetUp)

class TestSchedules : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the slots by name: one ending in _data fills the table for the slot it is
    // named after, and init and cleanup run around every row of that table, not just once per
    // test.
    void init();
    void cleanup();
    void schedulesGiveTheirRecords_data();
    void schedulesGiveTheirRecords();
    void badSchedulesAreRefusedAtStart_data();
    void badSchedulesAreRefusedAtStart();
    void asynchronousMessages_data();
    void asynchronousMessages();
    void asynchronousQueueIsBounded();
    void asynchronousMessageWhileTheEngineWaits();
    void hostEventsInTheOrderTheyHappened();
    void eventQueueCountsWhatItLoses();
    void endOfTheRunWakesAnEventWaiter_data();
    void endOfTheRunWakesAnEventWaiter();
    void eventsReachAWaiterInRealTime();
};

void TestSchedules::init()
{
    // The reset drops whatever an earlier row left behind, and the manual clock is chosen before
    // the channel is initialised. From then on time moves only when a test runs frames, which
    // makes exact start times possible.
    sksimReset();
    QCOMPARE(sksimSetManualClock(kDev, 1), SK_OK);
    QCOMPARE(skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(createMessages(), SK_OK);
}

void TestSchedules::cleanup()
{
    // Runs even when a failed check has left the test early, so a schedule without an end does not
    // keep running into the next test.
    sksimReset();
}

void TestSchedules::schedulesGiveTheirRecords_data()
{
    QTest::addColumn<SetUp>("setUp");
    QTest::addColumn<Schedule>("schedule");
    QTest::addColumn<int>("passes");
    QTest::addColumn<Records>("records");
    QTest::addColumn<int>("overruns");

    // For rows that need nothing special from the simulated RTs. The explicit int16_t matches the
    // return type of SetUp, whose result the test checks.
    const SetUp none = [] { return int16_t(SK_OK); };
    const uint32_t major = SK_FRAME_MAJOR;
    const uint32_t minor = SK_FRAME_MINOR;
    const uint32_t call = SK_OPCODE_CALL_FRAME;

    QTest::newRow("minor frames without time run back to back, as before")
        << none << Schedule {{1, major, 0, {control(call, 10)}}, {10, minor, 0, {message(kWrite), message(kRead)}}}
        << 2 << Records {{kWrite, 0}, {kRead, 132}, {kWrite, 224}, {kRead, 356}} << 0;
    // The first frame fills 1000 us though its message needs 132, so kRead starts at 1000. The
    // second fills 500, which puts the next pass at 1500.
    QTest::newRow("minor frames start on their time")
        << none
        << Schedule {{1, major, 0, {control(call, 10), control(call, 11)}},
                     {10, minor, 10, {message(kWrite)}}, {11, minor, 5, {message(kRead)}}}
        << 2 << Records {{kWrite, 0}, {kRead, 1000}, {kWrite, 1500}, {kRead, 2500}} << 0;
    // kWrite needs 132 us of a 100 us frame, so the next frame starts at 132 instead of 100. That
    // frame still gets its full 100 us, so the second pass starts at 232, neither at 200 nor at
    // 224. One overrun in each of two passes makes 2.
    QTest::newRow("an overrun delays the next minor frame, which does not catch up")
        << none
        << Schedule {{1, major, 0, {control(call, 10), control(call, 11)}},
                     {10, minor, 1, {message(kWrite)}}, {11, minor, 1, {message(kRead)}}}
        << 2 << Records {{kWrite, 0}, {kRead, 132}, {kWrite, 232}, {kRead, 364}} << 2;
    // The two calls use 2000 us of the major frame's 3000, and the rest passes idle before the
    // second pass.
    QTest::newRow("minor frames inside a major frame time")
        << none
        << Schedule {{1, major, 30, {control(call, 10), control(call, 10)}},
                     {10, minor, 10, {message(kWrite)}}}
        << 2 << Records {{kWrite, 0}, {kWrite, 1000}, {kWrite, 3000}, {kWrite, 4000}} << 0;
    // The delay is in microseconds and counts from the end of the gap: 132 + 100 = 232.
    QTest::newRow("delay")
        << none << Schedule {{1, major, 0, {message(kWrite), control(SK_OPCODE_DELAY, 100), message(kRead)}}}
        << 1 << Records {{kWrite, 0}, {kRead, 232}} << 0;
    // The wait lasts until 1000 us after the frame's start, so the kRead behind it always ends 92
    // us late. Each pass therefore counts an overrun, and the second starts at 1092.
    QTest::newRow("wait for the frame's time")
        << none
        << Schedule {{1, major, 0, {control(call, 10)}},
                     {10, minor, 10, {message(kWrite), control(SK_OPCODE_WAIT_FRAME), message(kRead)}}}
        << 2 << Records {{kWrite, 0}, {kRead, 1000}, {kWrite, 1092}, {kRead, 2092}} << 2;
    // Target 3 is the fourth opcode, kVector, since targets count from 0 within the frame.
    QTest::newRow("jump forward skips")
        << none << Schedule {{1, major, 0, {message(kWrite), control(SK_OPCODE_JUMP, 3), message(kRead), message(kVector)}}}
        << 1 << Records {{kWrite, 0}, {kVector, 132}} << 0;
    // Each condition looks at the last message actually sent. kAbsent gets no response, so kWrite
    // goes out at 58; that succeeds, so kRead follows at 190; kRead succeeds too, so the error
    // condition skips kVector.
    QTest::newRow("result conditions of the last message")
        << none
        << Schedule {{1, major, 0, {message(kAbsent), message(kWrite, SK_CONDITION_NO_RESPONSE),
                                    message(kRead, SK_CONDITION_GOOD),
                                    message(kVector, SK_CONDITION_ERROR)}}}
        << 1 << Records {{kAbsent, 0}, {kWrite, 58}, {kRead, 190}} << 0;
    // In the first pass neither "good" nor "error" holds, so only kVector is sent. Its good result
    // carries over into the second pass and lets kWrite through at 72.
    QTest::newRow("before the first message every result condition is false")
        << none
        << Schedule {{1, major, 0, {message(kWrite, SK_CONDITION_GOOD),
                                    message(kRead, SK_CONDITION_ERROR),
                                    message(kAbsent, SK_CONDITION_NEVER), message(kVector)}}}
        << 2 << Records {{kVector, 0}, {kWrite, 72}, {kVector, 204}} << 0;
    // Flag 3 is set after kWrite was skipped, so kWrite first goes out in the second pass, at 92.
    // Clearing flag 0 at the end must leave flag 3 alone.
    QTest::newRow("user flags keep from pass to pass")
        << none
        << Schedule {{1, major, 0, {message(kWrite, SK_CONDITION_FLAG(3)),
                                    control(SK_OPCODE_SET_FLAG, 3), message(kRead, SK_CONDITION_FLAG(3)),
                                    control(SK_OPCODE_CLEAR_FLAG, 0)}}}
        << 2 << Records {{kRead, 0}, {kWrite, 92}, {kRead, 224}} << 0;
    // The retry fails as well but is not repeated: the opcode runs once and the schedule moves on
    // to kWrite at 116.
    QTest::newRow("retry of the last message")
        << none
        << Schedule {{1, major, 0, {message(kAbsent), control(SK_OPCODE_RETRY, 0, SK_CONDITION_NO_RESPONSE),
                                    message(kWrite)}}}
        << 1 << Records {{kAbsent, 0}, {kAbsent, 58}, {kWrite, 116}} << 0;
    QTest::newRow("return leaves the minor frame")
        << none
        << Schedule {{1, major, 0, {control(call, 10), message(kVector)}},
                     {10, minor, 0, {message(kWrite), control(SK_OPCODE_RETURN), message(kRead)}}}
        << 1 << Records {{kWrite, 0}, {kVector, 132}} << 0;
    QTest::newRow("return ends the pass of a major frame")
        << none << Schedule {{1, major, 0, {message(kWrite), control(SK_OPCODE_RETURN), message(kRead)}}}
        << 2 << Records {{kWrite, 0}, {kWrite, 132}} << 0;
    QTest::newRow("nested calls")
        << none
        << Schedule {{1, major, 0, {control(call, 10)}}, {10, minor, 0, {control(call, 11), message(kRead)}},
                     {11, minor, 0, {message(kWrite)}}}
        << 1 << Records {{kWrite, 0}, {kRead, 132}} << 0;
    // Three passes are asked for, yet the halt ends the whole run after one message, and the state
    // must still read as finished.
    QTest::newRow("halt")
        << none << Schedule {{1, major, 0, {message(kWrite), control(SK_OPCODE_HALT), message(kRead)}}}
        << 3 << Records {{kWrite, 0}} << 0;
    // The RT answers busy twice, so the jump goes back after the sends at 0 and 132. The third
    // send, at 264, is accepted and kRead follows at 396. A busy answer to a receive command costs
    // the same bus time as a good one.
    QTest::newRow("a loop until the RT is no longer busy")
        << SetUp([] { return sksimSetRtBusy(kDev, 1, 2); })
        << Schedule {{1, major, 0, {message(kWrite), control(SK_OPCODE_JUMP, 0, SK_CONDITION_BUSY),
                                    message(kRead)}}}
        << 1 << Records {{kWrite, 0}, {kWrite, 132}, {kWrite, 264}, {kRead, 396}} << 0;
    QTest::newRow("service request answered by a call of a frame that asks for the vector")
        << SetUp([] { return sksimSetRtStatusBits(kDev, 1, 0x0100); })
        << Schedule {{1, major, 0, {message(kRead), control(call, 10, SK_CONDITION_SERVICE_REQUEST)}},
                     {10, minor, 0, {message(kVector)}}}
        << 1 << Records {{kRead, 0}, {kVector, 92}} << 0;
}

void TestSchedules::schedulesGiveTheirRecords()
{
    QFETCH(SetUp, setUp);
    QFETCH(Schedule, schedule);
    QFETCH(int, passes);
    QFETCH(Records, records);
    QFETCH(int, overruns);

    // Runs before the schedule starts, so the RT already behaves as the row wants at the first
    // message.
    QCOMPARE(setUp(), SK_OK);
    QCOMPARE(createSchedule(schedule), SK_OK);
    QCOMPARE(skBCStart(kDev, schedule[0].id, passes), SK_OK);
    QCOMPARE(sksimRunFrames(kDev, uint32_t(passes)), SK_OK);
    QCOMPARE(recordsOf(readAll(kDev)), records);
    QCOMPARE(frameOverruns(), uint64_t(overruns));
    uint32_t state = 0;
    QCOMPARE(skBCGetState(kDev, &state), SK_OK);
    // Each row gives a finite number of passes and runs them all, so the run must have ended by
    // itself, with no stop.
    QCOMPARE(state, uint32_t(SK_BC_FINISHED));
}

void TestSchedules::badSchedulesAreRefusedAtStart_data()
{
    QTest::addColumn<Schedule>("schedule");
    QTest::addColumn<int16_t>("status");

    const uint32_t major = SK_FRAME_MAJOR;
    const uint32_t minor = SK_FRAME_MINOR;
    const uint32_t call = SK_OPCODE_CALL_FRAME;
    const uint32_t jump = SK_OPCODE_JUMP;

    // The frame has two opcodes, so 0 and 1 are its only valid targets.
    QTest::newRow("jump past the end of its frame")
        << Schedule {{1, major, 0, {message(kWrite), control(jump, 2)}}} << int16_t(SK_ERR_BAD_JUMP);
    // A loop must be certain to use time in every round. The message may be skipped while the jump
    // is always taken, so this one could spin without the clock moving.
    QTest::newRow("loop whose message is conditional")
        << Schedule {{1, major, 0, {message(kWrite, SK_CONDITION_ERROR), control(jump, 0)}}}
        << int16_t(SK_ERR_IDLE_LOOP);
    // The loop goes back to opcode 1, so the message at 0 is outside it and does not count.
    QTest::newRow("loop on a flag with nothing in it")
        << Schedule {{1, major, 0, {message(kWrite), control(SK_OPCODE_SET_FLAG, 1),
                                    control(jump, 1, SK_CONDITION_FLAG(1))}}}
        << int16_t(SK_ERR_IDLE_LOOP);
    // The frame's time can be waited for just once: after the first 1000 us, further rounds would
    // take no time.
    QTest::newRow("loop around a wait for the frame's time")
        << Schedule {{1, major, 0, {control(call, 10)}},
                     {10, minor, 10, {control(SK_OPCODE_WAIT_FRAME), control(jump, 0)}}}
        << int16_t(SK_ERR_IDLE_LOOP);
    // The check looks into the called frame. It has no time of its own and its only message is
    // conditional, so a round may again take nothing.
    QTest::newRow("loop around a call of a frame that may send nothing")
        << Schedule {{1, major, 0, {control(call, 10), control(jump, 0)}},
                     {10, minor, 0, {message(kWrite, SK_CONDITION_GOOD)}}}
        << int16_t(SK_ERR_IDLE_LOOP);
    QTest::newRow("a frame that calls itself")
        << Schedule {{1, major, 0, {control(call, 10)}}, {10, minor, 0, {message(kWrite), control(call, 10)}}}
        << int16_t(SK_ERR_BAD_SCHEDULE);
    Schedule deep {{1, major, 0, {control(call, 11)}}};
    // Builds a chain from frame 1 through 11 to 18, nine frames with the major one counted. Only
    // the last sends a message; the others just call the next.
    for (uint32_t frame = 11; frame <= 18; ++frame)
        deep.push_back({frame, minor, 0, {frame < 18 ? control(call, frame + 1) : message(kWrite)}});
    QTest::newRow("calls nine frames deep") << deep << int16_t(SK_ERR_BAD_SCHEDULE);
    // Without frame 18 the chain is eight frames long, which is the limit. Frame 17 must then send
    // the message itself, or it would call a frame that is gone.
    deep.pop_back();
    deep.back().ops = {message(kWrite)};
    QTest::newRow("calls eight frames deep") << deep << int16_t(SK_OK);
    // The calls also form a circle, but the call of a major frame is the error reported.
    QTest::newRow("a minor frame calls a major frame")
        << Schedule {{1, major, 0, {control(call, 10)}}, {10, minor, 0, {control(call, 1)}}}
        << int16_t(SK_ERR_CALLS_MAJOR_FRAME);
    QTest::newRow("loop with a message in it")
        << Schedule {{1, major, 0, {message(kWrite), control(jump, 0, SK_CONDITION_BUSY)}}}
        << int16_t(SK_OK);
    // Accepted although the called frame may send nothing, because its own time of 100 us passes
    // in every round.
    QTest::newRow("loop around a call of a frame with a time")
        << Schedule {{1, major, 0, {control(call, 10), control(jump, 0, SK_CONDITION_FLAG(2))}},
                     {10, minor, 1, {control(SK_OPCODE_SET_FLAG, 2, SK_CONDITION_GOOD)}}}
        << int16_t(SK_OK);
}

void TestSchedules::badSchedulesAreRefusedAtStart()
{
    QFETCH(Schedule, schedule);
    QFETCH(int16_t, status);

    QCOMPARE(createSchedule(schedule), SK_OK);
    QCOMPARE(skBCStart(kDev, schedule[0].id, 1), status);
    uint32_t state = 0;
    QCOMPARE(skBCGetState(kDev, &state), SK_OK);
    // An accepted schedule reads as running because the manual clock has not moved since the
    // start. A refused one must leave the channel stopped.
    QCOMPARE(state, uint32_t(status == SK_OK ? SK_BC_RUNNING : SK_BC_STOPPED));
}

void TestSchedules::asynchronousMessages_data()
{
    QTest::addColumn<Schedule>("schedule");
    QTest::addColumn<uint32_t>("priority");
    QTest::addColumn<Records>("records");

    const uint32_t major = SK_FRAME_MAJOR;
    const uint32_t minor = SK_FRAME_MINOR;
    const uint32_t call = SK_OPCODE_CALL_FRAME;
    // The asynchronous message is kRead, whose longest is 20 + 14 + 20 + 40 + 4 = 98 us.
    QTest::newRow("high priority in the next gap")
        << Schedule {{1, major, 0, {message(kWrite), message(kVector)}}} << uint32_t(SK_ASYNC_HIGH)
        << Records {{kRead, 0}, {kWrite, 92}, {kVector, 224}};
    // After kWrite 868 us of the frame are left, more than the 98 needed, so kRead fits in and the
    // second frame still starts on its time at 1000.
    QTest::newRow("low priority at the end of a minor frame with time left")
        << Schedule {{1, major, 0, {control(call, 10), control(call, 10)}},
                     {10, minor, 10, {message(kWrite)}}}
        << uint32_t(SK_ASYNC_LOW) << Records {{kWrite, 0}, {kRead, 132}, {kWrite, 1000}};
    // The first frame has 200 - 132 = 68 us left, less than the 98 kRead may need, so it waits.
    // The second starts at 200 and has room once kVector is done, at 272.
    QTest::newRow("low priority waits for a minor frame with room")
        << Schedule {{1, major, 0, {control(call, 10), control(call, 11)}},
                     {10, minor, 2, {message(kWrite)}}, {11, minor, 10, {message(kVector)}}}
        << uint32_t(SK_ASYNC_LOW) << Records {{kWrite, 0}, {kVector, 200}, {kRead, 272}};
    QTest::newRow("low priority at the end of a pass without time")
        << Schedule {{1, major, 0, {message(kWrite), message(kVector)}}} << uint32_t(SK_ASYNC_LOW)
        << Records {{kWrite, 0}, {kVector, 132}, {kRead, 204}};
}

void TestSchedules::asynchronousMessages()
{
    QFETCH(Schedule, schedule);
    QFETCH(uint32_t, priority);
    QFETCH(Records, records);

    QCOMPARE(createSchedule(schedule), SK_OK);
    // A count of -1 runs without end, so the channel is still running when the message is queued.
    // The records stop after one pass because just one is played below.
    QCOMPARE(skBCStart(kDev, 1, -1), SK_OK);
    QCOMPARE(skBCMsgSendAsync(kDev, kRead, priority), SK_OK);
    QCOMPARE(sksimRunFrames(kDev, 1), SK_OK);
    const QList<MSGSTRUCT> list = readAll(kDev);
    QCOMPARE(recordsOf(list), records);
    for (const MSGSTRUCT &record : list)
        QCOMPARE(bool(record.blockStatus & SK_BSW_ASYNC), messageOf(record) == kRead);
}

void TestSchedules::asynchronousQueueIsBounded()
{
    QCOMPARE(createSchedule({{1, SK_FRAME_MAJOR, 0, {message(kWrite)}}}), SK_OK);
    QCOMPARE(skBCStart(kDev, 1, -1), SK_OK);
    for (int i = 0; i < SK_ASYNC_QUEUE_DEPTH; ++i)
        QCOMPARE(skBCMsgSendAsync(kDev, kRead, SK_ASYNC_HIGH), SK_OK);
    // The limit holds for each priority by itself: with the high queue full, a low message is
    // still accepted on the next line.
    QCOMPARE(skBCMsgSendAsync(kDev, kRead, SK_ASYNC_HIGH), SK_ERR_QUEUE_FULL);
    QCOMPARE(skBCMsgSendAsync(kDev, kVector, SK_ASYNC_LOW), SK_OK);
    QCOMPARE(sksimRunFrames(kDev, 1), SK_OK);
    // The 16 waiting high ones first, then the pass's own, then the low one at its end.
    Records expected;
    // With a depth of 16 the last of these starts at 1380, kWrite follows at 1472 and kVector at
    // 1604.
    for (uint32_t i = 0; i < SK_ASYNC_QUEUE_DEPTH; ++i)
        expected.push_back({kRead, 92 * i});
    expected.push_back({kWrite, 92 * SK_ASYNC_QUEUE_DEPTH});
    expected.push_back({kVector, 92 * SK_ASYNC_QUEUE_DEPTH + 132});
    QCOMPARE(recordsOf(readAll(kDev)), expected);
    // A stop drops what still waits.
    QCOMPARE(skBCMsgSendAsync(kDev, kRead, SK_ASYNC_HIGH), SK_OK);
    // The request made just before must vanish with the stop. If it survived, kRead would come
    // first after the restart and push kWrite to 92.
    QCOMPARE(skBCStop(kDev), SK_OK);
    QCOMPARE(skBCStart(kDev, 1, -1), SK_OK);
    QCOMPARE(sksimRunFrames(kDev, 1), SK_OK);
    QCOMPARE(recordsOf(readAll(kDev)), (Records {{kWrite, 0}}));
}

// In real time the engine knows its next message before it sleeps until the message's time: a
// high-priority message sent meanwhile still goes first, in that gap.
void TestSchedules::asynchronousMessageWhileTheEngineWaits()
{
    // The channel made by init is on the manual clock, so it is freed, switched to real time and
    // initialised again, and its messages are created anew.
    QCOMPARE(skFree(kDev), SK_OK);
    QCOMPARE(sksimSetManualClock(kDev, 0), SK_OK);
    QCOMPARE(skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(createMessages(), SK_OK);
    // A pass a second: the host has all of it to send while the engine waits.
    QCOMPARE(createSchedule({{1, SK_FRAME_MAJOR, 10000, {message(kWrite)}}}), SK_OK);
    QCOMPARE(skBCStart(kDev, 1, 2), SK_OK);
    QList<MSGSTRUCT> records;
    // Waiting for the first record makes sure that the first pass has sent its message. A request
    // made earlier could go out ahead of that one instead of in the long wait before the second
    // pass.
    QVERIFY(waitFor([&] {
        records += readAll(kDev);
        return !records.isEmpty();
    }));
    QCOMPARE(skBCMsgSendAsync(kDev, kRead, SK_ASYNC_HIGH), SK_OK);
    // Each read takes only what has arrived since the last one, so the records are added up until
    // all three are there.
    QVERIFY(waitFor([&] {
        records += readAll(kDev);
        return records.size() == 3;
    }));
    // Virtual time: the second pass starts at 1 s, in 2 us units 500000, which wraps at 65536.
    const uint16_t secondPass = uint16_t(1000000 / 2);
    // 500000 modulo 65536 is 41248, so kRead is expected at 82496 us and kWrite 92 us later. The
    // request does not go out when it is made but at the time the waiting message was due.
    QCOMPARE(recordsOf(records),
             (Records {{kWrite, 0}, {kRead, 2u * secondPass}, {kWrite, 2u * secondPass + 92}}));
}

void TestSchedules::hostEventsInTheOrderTheyHappened()
{
    const Schedule schedule {
        {1, SK_FRAME_MAJOR, 0,
         {control(SK_OPCODE_CALL_FRAME, 10), control(SK_OPCODE_EVENT, 7), message(kAbsent)},
         SK_FRAME_EVENT_AT_END},
        {10, SK_FRAME_MINOR, 10, {message(kWrite)}, SK_FRAME_EVENT_AT_END}};
    QCOMPARE(createSchedule(schedule), SK_OK);
    QCOMPARE(skBCStart(kDev, 1, 2), SK_OK);
    QCOMPARE(sksimRunFrames(kDev, 2), SK_OK);
    // A message error event carries the block status of the failed message as its code.
    const uint16_t error = SK_BSW_END_OF_MSG | SK_BSW_ERROR | SK_BSW_NO_RESPONSE | SK_BSW_BUS_B;
    // Each pass lasts 1000 + 54 + 4 us.
    const QList<QList<uint32_t>> expected {
        {SK_EVENT_MINOR_FRAME_END, 0, 10, 500, 0},  {SK_EVENT_RAISED, 7, 2, 500, 0},
        {SK_EVENT_MESSAGE_ERROR, error, kAbsent, 500, 0}, {SK_EVENT_MAJOR_FRAME_END, 0, 1, 529, 0},
        {SK_EVENT_MINOR_FRAME_END, 0, 10, 1029, 1}, {SK_EVENT_RAISED, 7, 2, 1029, 1},
        {SK_EVENT_MESSAGE_ERROR, error, kAbsent, 1029, 1}, {SK_EVENT_MAJOR_FRAME_END, 0, 1, 1058, 1}};
    QList<QList<uint32_t>> events;
    SKEVENT event {};
    // A wait of 0 returns at once, so this empties the queue and stops at the first status that is
    // not SK_OK.
    while (skBCEventWait(kDev, 0, &event) == SK_OK) {
        events.append({event.type, event.code, event.id, event.timeTag, event.pass});
        QCOMPARE(event.lost, 0u);
    }
    // Tags are in 2 us units: the minor frame ends at 1000 us, tag 500, and the pass at 1058, tag
    // 529. The error event is tagged with the start of kAbsent, not its end. The raised event has
    // ID 2 because its opcode is the second of the first frame.
    QCOMPARE(events, expected);
    // The run finished: with the queue empty, a waiter learns it at once.
    QCOMPARE(skBCEventWait(kDev, SK_WAIT_FOREVER, &event), SK_ERR_NOT_RUNNING);
}

void TestSchedules::eventQueueCountsWhatItLoses()
{
    // 40 events a pass: two passes overflow the queue by 16.
    std::vector<Op> ops {message(kWrite)};
    for (uint16_t code = 0; code < 40; ++code)
        ops.push_back(control(SK_OPCODE_EVENT, code));
    QCOMPARE(createSchedule({{1, SK_FRAME_MAJOR, 0, ops}}), SK_OK);
    QCOMPARE(skBCStart(kDev, 1, -1), SK_OK);
    QCOMPARE(sksimRunFrames(kDev, 2), SK_OK);
    SKEVENT event {};
    // The queue keeps the oldest events and drops new ones. Of the 80 raised, these 64 are codes 0
    // to 39 and then 0 to 23; the last 16 of the second pass are gone.
    for (int i = 0; i < SK_EVENT_QUEUE_DEPTH; ++i) {
        QCOMPARE(skBCEventWait(kDev, 0, &event), SK_OK);
        QCOMPARE(event.code, uint16_t(i % 40));
        QCOMPARE(event.lost, 0u);
    }
    // The run has no end, so an empty queue gives a timeout here and not the "not running" status
    // of a finished run.
    QCOMPARE(skBCEventWait(kDev, 0, &event), SK_ERR_TIMEOUT);
    SKSIM_COUNTERS counters {};
    QCOMPARE(sksimGetCountersSized(kDev, &counters, sizeof counters), SK_OK);
    QCOMPARE(counters.eventsLost, uint64_t(16));
    // The next event queued tells how many went before it.
    QCOMPARE(sksimRunFrames(kDev, 1), SK_OK);
    QCOMPARE(skBCEventWait(kDev, 0, &event), SK_OK);
    QCOMPARE(event.code, uint16_t(0));
    QCOMPARE(event.lost, 16u);
    QCOMPARE(skBCEventWait(kDev, 0, &event), SK_OK);
    // The loss is told once, on the first event queued after it; the next one starts from 0 again.
    QCOMPARE(event.lost, 0u);
}

// Whether the waiter sleeps already or comes after, it learns why no event will come.
void TestSchedules::endOfTheRunWakesAnEventWaiter_data()
{
    QTest::addColumn<SetUp>("end");
    QTest::addColumn<int16_t>("status");
    QTest::newRow("stop") << SetUp([] { return skBCStop(kDev); }) << int16_t(SK_ERR_NOT_RUNNING);
    QTest::newRow("reset, which frees the channel")
        << SetUp([] { return sksimReset(); }) << int16_t(SK_ERR_NOT_INITIALIZED);
}

void TestSchedules::endOfTheRunWakesAnEventWaiter()
{
    QFETCH(SetUp, end);
    QFETCH(int16_t, status);

    QCOMPARE(createSchedule({{1, SK_FRAME_MAJOR, 0, {message(kWrite)}}}), SK_OK);
    QCOMPARE(skBCStart(kDev, 1, -1), SK_OK);
    // Atomic because the waiter's thread writes it while this thread owns it; it is read only
    // after the join.
    std::atomic<int16_t> waited {1};
    std::thread waiter([&] {
        SKEVENT event {};
        waited = skBCEventWait(kDev, SK_WAIT_FOREVER, &event);
    });
    QCOMPARE(end(), SK_OK);
    // Returns only once the wait has ended, so an end of the run that failed to wake the waiter
    // would show as a hanging test.
    waiter.join();
    QCOMPARE(int16_t(waited), status);
}

// In real time a waiter on another thread sleeps until the engine's thread raises each event.
void TestSchedules::eventsReachAWaiterInRealTime()
{
    QCOMPARE(skFree(kDev), SK_OK);
    QCOMPARE(sksimSetManualClock(kDev, 0), SK_OK);
    QCOMPARE(skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(createMessages(), SK_OK);
    QCOMPARE(createSchedule({{1, SK_FRAME_MAJOR, 200, {message(kWrite)}, SK_FRAME_EVENT_AT_END}}),
             SK_OK);
    QCOMPARE(skBCStart(kDev, 1, 3), SK_OK);
    QList<QList<uint32_t>> events;
    SKEVENT event {};
    int16_t status = SK_OK;
    // Starts as running, so the check below also fails if the event of the last pass never
    // arrives.
    uint32_t stateAtLastEvent = SK_BC_RUNNING;
    // Waits without limit and relies on the end of the run to break the loop: after the third
    // event the wait returns a status other than SK_OK.
    while ((status = skBCEventWait(kDev, SK_WAIT_FOREVER, &event)) == SK_OK) {
        events.append({event.type, event.id, event.timeTag, event.pass});
        // Passes count from 0, so 2 is the last of three. The state is read right after that
        // event, before waiting again, to see what a woken host would see.
        if (event.pass == 2)
            QCOMPARE(skBCGetState(kDev, &stateAtLastEvent), SK_OK);
    }
    QCOMPARE(status, int16_t(SK_ERR_NOT_RUNNING));
    // The last pass's event comes with the end of the run: a host woken by it may free.
    QCOMPARE(stateAtLastEvent, uint32_t(SK_BC_FINISHED));
    // Each pass of 20 ms ends on its frame time.
    QCOMPARE(events, (QList<QList<uint32_t>> {{SK_EVENT_MAJOR_FRAME_END, 1, 10000, 0},
                                              {SK_EVENT_MAJOR_FRAME_END, 1, 20000, 1},
                                              {SK_EVENT_MAJOR_FRAME_END, 1, 30000, 2}}));
}

// Needs no GUI, so the tests also run without a display. The moc file is included below because
// the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSchedules)
#include "tst_schedules.moc"
