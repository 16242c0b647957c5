// SPDX-License-Identifier: Apache-2.0
// The library's contract apart from bus timing: states and argument checks, texts, host
// buffer, trace and fault injection.
#include "demoschedule.h"

#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

using Call = std::function<int16_t()>;
// QtTest keeps table cells as QVariant values, so the function type must be known to the
// meta-object system before addColumn<Call>() and QFETCH(Call, ...) can carry it. The declaration
// stands outside the anonymous namespace because the macro specialises a Qt template, and before
// the first table that uses the type.
Q_DECLARE_METATYPE(Call)

namespace {

// Half of the array is spelled out, the other 32 elements are zero. The spare half lets rows pass
// counts of 33 or 40 words while still pointing at real memory, so a refusal that came too late
// would show as a wrong status and not as a read past the array.
const uint16_t kWords[64] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4,
                             1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
// Ids of the two opcodes that the demo's major frame 100 runs. Rows that must fail for another
// reason use them as a valid opcode list.
const uint16_t kOpcodes[] = {100, 101};

QString traceEntry(uint32_t index)
{
    char text[1024];
    if (sksimTraceEntry(index, text, sizeof text) != SK_OK)
        return QStringLiteral("<none>");
    return QString::fromUtf8(text);
}

// Entries come oldest first, since index 0 is the oldest one still kept. Reading them back adds
// nothing to the trace: traceReadsNoMoreThanTheCallTakes() reads while tracing is still on and
// expects exactly one entry.
QStringList traceEntries()
{
    QStringList entries;
    for (uint32_t i = 0; i < sksimTraceCount(); ++i)
        entries.append(traceEntry(i));
    return entries;
}

} // namespace

// QtTest runs each private slot as a test, apart from init(), cleanup() and the _data() slots,
// which fill the table for the test of the same name. init() and cleanup() surround every row of a
// table, not just every function, so a row can start, stop or free channel 0 without affecting the
// next one.
class TestChannelApi : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rejectedCallsChangeNothing_data();
    void rejectedCallsChangeNothing();
    void channelIsExclusiveInThisProcess();
    void scheduleIsResolvedAtStart_data();
    void scheduleIsResolvedAtStart();
    void everyStatusHasItsOwnText();
    void refusalTextNamesTheReason_data();
    void refusalTextNamesTheReason();
    void checksRunInTheDocumentedOrder_data();
    void checksRunInTheDocumentedOrder();
    void errorTextIsBoundedByTheCallersSize();
    void typeAndBlockStatusTexts();
    void versionIsTheProjects();
    void commandWordParse();
    void hostBufferWrapsAndCountsLosses();
    void reinstalledHostBufferCountsWhatItDrops();
    void traceRecordsEveryCallExactly();
    void traceReadsNoMoreThanTheCallTakes_data();
    void traceReadsNoMoreThanTheCallTakes();
    void traceKeepsTheNewestEntries();
    void injectedFaults_data();
    void injectedFaults();
    void operationListMatchesTheDefFile();
    void manualRunMeetsOtherCallers_data();
    void manualRunMeetsOtherCallers();
};

// Leaves channel 0 initialised with the demo schedule built but not started. Blocks, messages and
// opcodes 1 to 4, minor frames 1 and 2 and major frame 100 exist, while ids such as 5, 7 and 9 are
// free for the rows below. If the comparison fails here, QtTest does not run the test function for
// that row.
void TestChannelApi::init()
{
    QCOMPARE(setUpManualDemo(0, SK_MSG_BUS_A), SK_OK);
}

// Tests end with whatever state they reached: channel 1 still initialised, a schedule running, a
// status text replaced or a trace being recorded. The reset has to undo this, as the next row of
// scheduleIsResolvedAtStart(), for one, initialises channel 1 again and expects SK_OK.
void TestChannelApi::cleanup()
{
    sksimReset();
}

void TestChannelApi::rejectedCallsChangeNothing_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int16_t>("status");

    // The calls run in the test function, after this one has returned, so their output arguments
    // need static storage. Statics can also be named in a lambda without being captured.
    static MSGSTRUCT record;
    static uint32_t count;
    static uint32_t lost;
    static char text[16];
    // The cells must be streamed in the order of the columns and with exactly their types. Passing
    // the status through an int16_t parameter gives the SK_ERR constants the column's type, which
    // a direct stream of another integer type would not have.
    auto row = [](const char *name, bool running, Call call, int16_t status) {
        QTest::newRow(name) << running << call << status;
    };

    // Rows try the values just outside a range and keep the other arguments valid, so the expected
    // status can come from one cause. Rows with several causes at once are in
    // checksRunInTheDocumentedOrder_data().
    row("init: device 32", false, [] { return skInitialize(32, 0, 1, 0, 0, 0); },
        SK_ERR_BAD_DEVICE);
    row("init: device -1", false, [] { return skInitialize(-1, 0, 1, 0, 0, 0); },
        SK_ERR_BAD_DEVICE);
    // Two different refusals: 32 and -1 are no device numbers at all, while 4 is a possible number
    // for which the simulated card, with channels 0 to 3, has no channel.
    row("init: device 4 of a 4-channel card", false,
        [] { return skInitialize(4, 0, 1, 0, 0, 0); }, SK_ERR_NO_CHANNEL);
    row("init: RT mode", false, [] { return skInitialize(1, 0, 2, 0, 0, 0); }, SK_ERR_BAD_MODE);
    row("init: access type", false, [] { return skInitialize(1, 1, 1, 0, 0, 0); },
        SK_ERR_BAD_PARAMETER);
    row("init: memory address", false, [] { return skInitialize(1, 0, 1, 0, 0, 7); },
        SK_ERR_BAD_PARAMETER);
    // init() has already taken channel 0, so a single further call is the second one.
    row("init: twice", false, [] { return skInitialize(0, 0, 1, 0, 0, 0); }, SK_ERR_IN_USE);
    row("free: not initialised", false, [] { return skFree(1); }, SK_ERR_NOT_INITIALIZED);
    row("free: running", true, [] { return skFree(0); }, SK_ERR_RUNNING);
    row("error text: null buffer", false, [] { return skGetErrorText(0, nullptr, 10); },
        SK_ERR_NULL_POINTER);
    // A single variable can serve for all the parts because each row passes null in one place and
    // expects the call to be refused.
    static uint32_t versionPart;
    row("version: null major", false,
        [] { return skGetVersion(nullptr, &versionPart, &versionPart); }, SK_ERR_NULL_POINTER);
    row("version: null minor", false,
        [] { return skGetVersion(&versionPart, nullptr, &versionPart); }, SK_ERR_NULL_POINTER);
    row("version: null patch", false,
        [] { return skGetVersion(&versionPart, &versionPart, nullptr); }, SK_ERR_NULL_POINTER);

    // Block ids run from 1 to 1023, and 0 and 1024 are the nearest values outside. The following
    // rows use id 5, which the demo leaves free, so that a duplicate cannot hide the refusal being
    // tested.
    row("block: id 0", false, [] { return skBCDataBlkCreate(0, 0, 32, kWords, 32); },
        SK_ERR_BAD_ID);
    row("block: id 1024", false, [] { return skBCDataBlkCreate(0, 1024, 32, kWords, 32); },
        SK_ERR_BAD_ID);
    row("block: size 0", false, [] { return skBCDataBlkCreate(0, 5, 0, kWords, 0); },
        SK_ERR_BAD_SIZE);
    row("block: size 33", false, [] { return skBCDataBlkCreate(0, 5, 33, kWords, 33); },
        SK_ERR_BAD_SIZE);
    row("block: count above size", false, [] { return skBCDataBlkCreate(0, 5, 8, kWords, 9); },
        SK_ERR_BAD_COUNT);
    row("block: null data", false, [] { return skBCDataBlkCreate(0, 5, 8, nullptr, 8); },
        SK_ERR_NULL_POINTER);
    row("block: duplicate", false, [] { return skBCDataBlkCreate(0, 1, 32, kWords, 32); },
        SK_ERR_DUPLICATE_ID);
    // Device 1 exists on the card but init() does not initialise it, which separates this status
    // from SK_ERR_NO_CHANNEL.
    row("block: not initialised", false, [] { return skBCDataBlkCreate(1, 5, 8, kWords, 8); },
        SK_ERR_NOT_INITIALIZED);
    row("block: running", true, [] { return skBCDataBlkCreate(0, 5, 8, kWords, 8); },
        SK_ERR_RUNNING);

    row("write: missing block", true, [] { return skBCDataBlkWrite(0, 9, kWords, 32, 0); },
        SK_ERR_NO_DATA_BLOCK);
    row("write: negative id", true, [] { return skBCDataBlkWrite(0, -1, kWords, 32, 0); },
        SK_ERR_BAD_ID);
    // Block 1 holds 32 words, so 32 words from offset 1 would end at 33. Count and offset are each
    // acceptable alone; the refusal has to come from their sum.
    row("write: past the block", true, [] { return skBCDataBlkWrite(0, 1, kWords, 32, 1); },
        SK_ERR_BAD_RANGE);
    // In 32-bit arithmetic 2 + 0xFFFFFFFF wraps round to 1, which looks like a range inside the
    // block. The row fails if the range check adds offset and count in 32 bits.
    row("write: offset overflowing 32 bits", true,
        [] { return skBCDataBlkWrite(0, 1, kWords, 2, 0xFFFFFFFF); }, SK_ERR_BAD_RANGE);
    row("write: 33 words", true, [] { return skBCDataBlkWrite(0, 1, kWords, 33, 0); },
        SK_ERR_BAD_COUNT);
    row("write: no words", true, [] { return skBCDataBlkWrite(0, 1, kWords, 0, 0); },
        SK_ERR_BAD_COUNT);
    row("write: null data", true, [] { return skBCDataBlkWrite(0, 1, nullptr, 32, 0); },
        SK_ERR_NULL_POINTER);

    // The two frame types in use are 0 for a major and 2 for a minor frame, so 1 lies between two
    // valid values and a plain upper limit would let it through.
    row("frame: type 1", false, [] { return skBCFrameCreate(0, 7, 1, kOpcodes, 2, 0, 0); },
        SK_ERR_BAD_FRAME_TYPE);
    row("frame: no opcodes", false, [] { return skBCFrameCreate(0, 7, 2, kOpcodes, 0, 0, 0); },
        SK_ERR_BAD_COUNT);
    // A count of 65 is one more than kWords has elements, so the row relies on the count being
    // refused before the ids are read.
    row("frame: 65 opcodes", false, [] { return skBCFrameCreate(0, 7, 0, kWords, 65, 0, 0); },
        SK_ERR_BAD_COUNT);
    // The zero stands in the second place: the check has to look through the list and not just at
    // the first id.
    row("frame: opcode id 0", false, [] {
        const uint16_t ids[] = {1, 0};
        return skBCFrameCreate(0, 7, 2, ids, 2, 0, 0);
    }, SK_ERR_BAD_ID);
    row("frame: null opcodes", false, [] { return skBCFrameCreate(0, 7, 2, nullptr, 2, 0, 0); },
        SK_ERR_NULL_POINTER);
    row("frame: minor time 65536", false,
        [] { return skBCFrameCreate(0, 7, 2, kOpcodes, 2, 65536, 0); }, SK_ERR_BAD_FRAME_TIME);
    row("frame: major time 65536", false,
        [] { return skBCFrameCreate(0, 7, 0, kOpcodes, 2, 65536, 0); }, SK_ERR_BAD_FRAME_TIME);
    row("frame: flags", false, [] { return skBCFrameCreate(0, 7, 0, kOpcodes, 2, 0, 2); },
        SK_ERR_BAD_FLAGS);
    // Frame ids and opcode ids are separate number spaces. Major frame 100 is what makes this a
    // duplicate; opcode 100 existing beside it in the demo is no conflict.
    row("frame: duplicate", false, [] { return skBCFrameCreate(0, 100, 0, kOpcodes, 2, 0, 0); },
        SK_ERR_DUPLICATE_ID);

    row("opcode: type 0", false, [] { return skBCOpCodeCreate(0, 9, 0, 15, 1, 0, 0); },
        SK_ERR_BAD_OPCODE_TYPE);
    row("opcode: type 12", false, [] { return skBCOpCodeCreate(0, 9, 12, 15, 0, 0, 0); },
        SK_ERR_BAD_OPCODE_TYPE);
    // The parameter is 1, a valid message id, so nothing but the condition can be refused. The
    // value 14 lies directly below the 15 that the demo's opcodes use, so the accepted conditions
    // are not one unbroken range.
    row("opcode: condition 10", false, [] { return skBCOpCodeCreate(0, 9, 1, 10, 1, 0, 0); },
        SK_ERR_BAD_CONDITION);
    row("opcode: condition 14", false, [] { return skBCOpCodeCreate(0, 9, 1, 14, 1, 0, 0); },
        SK_ERR_BAD_CONDITION);
    row("opcode: condition 32", false, [] { return skBCOpCodeCreate(0, 9, 1, 32, 1, 0, 0); },
        SK_ERR_BAD_CONDITION);
    // Positions in a frame count from 0. As a frame with 65 opcodes is refused, no frame can have
    // a position above 63, and a jump to 64 could not reach anything.
    row("opcode: jump to position 64", false,
        [] { return skBCOpCodeCreate(0, 9, SK_OPCODE_JUMP, 15, 64, 0, 0); },
        SK_ERR_BAD_OPCODE_PARAM);
    row("opcode: delay 0 us", false,
        [] { return skBCOpCodeCreate(0, 9, SK_OPCODE_DELAY, 15, 0, 0, 0); },
        SK_ERR_BAD_OPCODE_PARAM);
    row("opcode: delay 65536 us", false,
        [] { return skBCOpCodeCreate(0, 9, SK_OPCODE_DELAY, 15, 65536, 0, 0); },
        SK_ERR_BAD_OPCODE_PARAM);
    row("opcode: event code 65536", false,
        [] { return skBCOpCodeCreate(0, 9, SK_OPCODE_EVENT, 15, 65536, 0, 0); },
        SK_ERR_BAD_OPCODE_PARAM);
    row("opcode: user flag 16", false,
        [] { return skBCOpCodeCreate(0, 9, SK_OPCODE_SET_FLAG, 15, 16, 0, 0); },
        SK_ERR_BAD_OPCODE_PARAM);
    row("opcode: halt with a parameter", false,
        [] { return skBCOpCodeCreate(0, 9, SK_OPCODE_HALT, 15, 1, 0, 0); },
        SK_ERR_BAD_OPCODE_PARAM);
    // Where the parameter is the id of a frame or message, a bad value answers SK_ERR_BAD_ID.
    // SK_ERR_BAD_OPCODE_PARAM is for parameters that are a position, a time, an event code or a
    // flag, and for a parameter given to an opcode that takes none.
    row("opcode: call frame 1024", false,
        [] { return skBCOpCodeCreate(0, 9, SK_OPCODE_CALL_FRAME, 15, 1024, 0, 0); },
        SK_ERR_BAD_ID);
    row("opcode: parameter 0", false, [] { return skBCOpCodeCreate(0, 9, 1, 15, 0, 0, 0); },
        SK_ERR_BAD_ID);
    row("opcode: second parameter", false, [] { return skBCOpCodeCreate(0, 9, 1, 15, 1, 1, 0); },
        SK_ERR_BAD_PARAMETER);
    row("opcode: flags", false, [] { return skBCOpCodeCreate(0, 9, 1, 15, 1, 0, 4); },
        SK_ERR_BAD_FLAGS);
    row("opcode: duplicate", false, [] { return skBCOpCodeCreate(0, 1, 1, 15, 1, 0, 0); },
        SK_ERR_DUPLICATE_ID);

    row("message: RT 32", false, [] { return skBCMsgCreateBCtoRT(0, 9, 1, 32, 1, 0, 0, 0); },
        SK_ERR_BAD_RT_ADDRESS);
    // Address 31 is the broadcast address of MIL-STD-1553. It cannot be the source of an RT-to-BC
    // transfer, since all terminals would have to transmit at once; this is why 31 is refused here
    // while the row above needs 32.
    row("message: RT-to-BC broadcast", false,
        [] { return skBCMsgCreateRTtoBC(0, 9, 1, 31, 1, 0, 0, 0); }, SK_ERR_BAD_RT_ADDRESS);
    // The standard reserves subaddresses 0 and 31 to mark mode codes, so ordinary transfers may
    // use 1 to 30. One end is tried in each direction.
    row("message: subaddress 0", false,
        [] { return skBCMsgCreateBCtoRT(0, 9, 1, 1, 0, 0, 0, 0); }, SK_ERR_BAD_SUBADDRESS);
    row("message: subaddress 31", false,
        [] { return skBCMsgCreateRTtoBC(0, 9, 1, 1, 31, 0, 0, 0); }, SK_ERR_BAD_SUBADDRESS);
    // The word count field has five bits, and 32 words are written as 0. The demo's 32-word
    // messages pass 0 for this reason, and a literal 32 is out of range.
    row("message: word count 32", false,
        [] { return skBCMsgCreateBCtoRT(0, 9, 1, 1, 1, 32, 0, 0); }, SK_ERR_BAD_WORD_COUNT);
    row("message: gap 65536 us", false,
        [] { return skBCMsgCreateBCtoRT(0, 9, 1, 1, 1, 0, 65536, 0); }, SK_ERR_BAD_GAP_TIME);
    // 0x0181 is the valid pair SK_MSG_BUS_A | SK_MSG_RETRY (0x0180) with 0x0001 added. An unknown
    // bit must be refused even when it comes together with known ones.
    row("message: option 0x0001", false,
        [] { return skBCMsgCreateBCtoRT(0, 9, 1, 1, 1, 0, 0, 0x0181); }, SK_ERR_BAD_OPTIONS);
    row("message: data block 0", false,
        [] { return skBCMsgCreateRTtoBC(0, 9, 0, 1, 1, 0, 0, 0); }, SK_ERR_BAD_ID);
    // Messages share one number space whatever their direction: id 1 was made by
    // skBCMsgCreateBCtoRT() and blocks an RT-to-BC message with the same id.
    row("message: duplicate of the other direction", false,
        [] { return skBCMsgCreateRTtoBC(0, 1, 1, 1, 1, 0, 0, 0); }, SK_ERR_DUPLICATE_ID);

    row("retry: 0 retries", false, [] { return skBCConfigRetry(0, 0, 0, 0, 0); },
        SK_ERR_BAD_RETRY);
    row("retry: 3 retries", false, [] { return skBCConfigRetry(0, 3, 0, 0, 0); },
        SK_ERR_BAD_RETRY);
    row("retry: bus 2", false, [] { return skBCConfigRetry(0, 1, 2, 0, 0); }, SK_ERR_BAD_RETRY);
    row("retry: flags", false, [] { return skBCConfigRetry(0, 1, 1, 1, 2); }, SK_ERR_BAD_FLAGS);
    row("retry: running", true, [] { return skBCConfigRetry(0, 1, 1, 1, 0); }, SK_ERR_RUNNING);

    // A record takes 50 words of the buffer, so 49 could not hold even one. The row after it is
    // one word above 1048576.
    row("host buffer: 49 words", false, [] { return skBCInstallHBuf(0, 49); },
        SK_ERR_BAD_HBUF_SIZE);
    row("host buffer: 1048577 words", false, [] { return skBCInstallHBuf(0, 1048577); },
        SK_ERR_BAD_HBUF_SIZE);
    row("host buffer: running", true, [] { return skBCInstallHBuf(0, 32768); }, SK_ERR_RUNNING);

    row("start: twice", true, [] { return skBCStart(0, 100, -1); }, SK_ERR_RUNNING);
    // A count of -1 starts a run and is the value most tests use. Neither 0 nor another negative
    // number may be taken for it.
    row("start: count 0", false, [] { return skBCStart(0, 100, 0); }, SK_ERR_BAD_COUNT);
    row("start: count -2", false, [] { return skBCStart(0, 100, -2); }, SK_ERR_BAD_COUNT);
    row("start: missing frame", false, [] { return skBCStart(0, 200, -1); }, SK_ERR_NO_FRAME);
    // Frame 1 exists but is a minor frame, so the answer differs from that for frame 200, which
    // does not exist.
    row("start: minor frame", false, [] { return skBCStart(0, 1, -1); },
        SK_ERR_NOT_MAJOR_FRAME);
    row("start: not initialised", false, [] { return skBCStart(2, 100, -1); },
        SK_ERR_NOT_INITIALIZED);
    row("stop: not running", false, [] { return skBCStop(0); }, SK_ERR_NOT_RUNNING);

    row("read: null record", true,
        [] { return skBCGetHBufMsgDecoded(0, nullptr, &count, &lost, 0); }, SK_ERR_NULL_POINTER);
    row("read: null count", true,
        [] { return skBCGetHBufMsgDecoded(0, &record, nullptr, &lost, 0); },
        SK_ERR_NULL_POINTER);
    row("read: null lost", true,
        [] { return skBCGetHBufMsgDecoded(0, &record, &count, nullptr, 0); },
        SK_ERR_NULL_POINTER);
    row("read: flags", true, [] { return skBCGetHBufMsgDecoded(0, &record, &count, &lost, 1); },
        SK_ERR_BAD_FLAGS);
    // Device 40 is outside the range of device numbers. Device 3 in the next row is on the card
    // but was not initialised, and needs the other status.
    row("read: device 40", true,
        [] { return skBCGetHBufMsgDecoded(40, &record, &count, &lost, 0); }, SK_ERR_BAD_DEVICE);
    row("read: not initialised", true,
        [] { return skBCGetHBufMsgDecoded(3, &record, &count, &lost, 0); },
        SK_ERR_NOT_INITIALIZED);

    row("parse: null output", false, [] {
        uint16_t a, b, c;
        return skCmdWordParse(0x0820, &a, &b, &c, nullptr);
    }, SK_ERR_NULL_POINTER);
    // No trace has been started in this test, so even index 0 is out of range.
    row("sim: trace entry out of range", false, [] { return sksimTraceEntry(0, text, 16); },
        SK_ERR_BAD_INDEX);
    row("sim: fail call of ordinal 12", false, [] { return sksimFailCall(12, -1, 0, 0); },
        SK_ERR_BAD_ORDINAL);
    row("sim: manual clock while running", true, [] { return sksimSetManualClock(0, 0); },
        SK_ERR_RUNNING);
    row("sim: RT 31", false, [] { return sksimSetRt(0, 31, SKSIM_RT_PRESENT); },
        SK_ERR_BAD_RT_ADDRESS);
    row("sim: RT behaviour bit 8", false, [] { return sksimSetRt(0, 1, 8); }, SK_ERR_BAD_FLAGS);
    // 0x0800 is bit 11, the first one above the eleven bits 0-0x07FF that the call accepts.
    row("sim: status bit 11", false, [] { return sksimSetRtStatusBits(0, 1, 0x0800); },
        SK_ERR_BAD_STATUS_BITS);
    row("sim: busy RT 31", false, [] { return sksimSetRtBusy(0, 31, 1); }, SK_ERR_BAD_RT_ADDRESS);
    row("sim: busy on device 4", false, [] { return sksimSetRtBusy(4, 1, 1); },
        SK_ERR_NO_CHANNEL);
    // The third and fourth arguments are masks with one bit per subaddress: 1 sets bit 0 for
    // subaddress 0, and 0x80000000 sets bit 31 for subaddress 31. The two rows place the wrong bit
    // in different masks, so both masks have to be checked.
    row("sim: illegal subaddress 0", false, [] { return sksimSetIllegalCommands(0, 1, 1, 0, 1); },
        SK_ERR_BAD_SUBADDRESS);
    row("sim: illegal subaddress 31", false,
        [] { return sksimSetIllegalCommands(0, 1, 0, 0x80000000u, 1); }, SK_ERR_BAD_SUBADDRESS);
    row("sim: response time 1 us", false, [] { return sksimSetResponseTime(0, 1, 1, 1); },
        SK_ERR_BAD_RESPONSE_TIME);
    row("sim: response time 1001 us", false, [] { return sksimSetResponseTime(0, 1, 1001, 1); },
        SK_ERR_BAD_RESPONSE_TIME);
    // An error of 0 words would change nothing and is refused as a mistake in the test that asks
    // for it. At the other end, -33 would take away more than the 32 data words a message can
    // carry.
    row("sim: word count error 0", false, [] { return sksimSetWordCountError(0, 1, 0, 1); },
        SK_ERR_BAD_COUNT);
    row("sim: word count error 7", false, [] { return sksimSetWordCountError(0, 1, 7, 1); },
        SK_ERR_BAD_COUNT);
    row("sim: word count error -33", false, [] { return sksimSetWordCountError(0, 1, -33, 1); },
        SK_ERR_BAD_COUNT);
    row("sim: status address its own", false, [] { return sksimSetStatusAddress(0, 1, 1, 1); },
        SK_ERR_SAME_RT);
    row("sim: status address 32", false, [] { return sksimSetStatusAddress(0, 1, 32, 1); },
        SK_ERR_BAD_RT_ADDRESS);
    row("sim: word error on bus 3", false,
        [] { return sksimSetWordErrorAt(0, 1, 3, SKSIM_WORD_PARITY, SKSIM_LAST_WORD, 1); },
        SK_ERR_BAD_BUS);
    row("sim: word error of kind 0", false,
        [] { return sksimSetWordErrorAt(0, 1, SKSIM_BUS_A, 0, SKSIM_LAST_WORD, 1); },
        SK_ERR_BAD_WORD_ERROR);
    // Data words are counted from 0, so SKSIM_DATA_WORD(31) is the last of a full message and 32
    // names a 33rd word.
    row("sim: word error in data word 32", false, [] {
        return sksimSetWordErrorAt(0, 1, SKSIM_BUS_A, SKSIM_WORD_SYNC, SKSIM_DATA_WORD(32), 1);
    }, SK_ERR_BAD_WORD_ERROR);
    row("sim: BC word error on bus 3", false,
        [] { return sksimSetBcWordError(0, 1, 3, SKSIM_WORD_PARITY, SKSIM_COMMAND_WORD, 1); },
        SK_ERR_BAD_BUS);
    row("sim: BC word error of kind 4", false,
        [] { return sksimSetBcWordError(0, 1, SKSIM_BUS_B, 4, SKSIM_COMMAND_WORD, 1); },
        SK_ERR_BAD_WORD_ERROR);
    row("sim: transmit data of subaddress 0", false,
        [] { return sksimSetRtTransmitData(0, 1, 0, kWords, 1); }, SK_ERR_BAD_SUBADDRESS);
    row("sim: transmit data of 33 words", false,
        [] { return sksimSetRtTransmitData(0, 1, 2, kWords, 33); }, SK_ERR_BAD_COUNT);
    row("sim: transmit data null", false,
        [] { return sksimSetRtTransmitData(0, 1, 2, nullptr, 1); }, SK_ERR_NULL_POINTER);
    // The constant for both buses has its use in other operations, but this one takes a single
    // bus, so it counts as a bad bus here.
    row("sim: bus 2 dead", false, [] { return sksimSetBusDead(0, SKSIM_BOTH_BUSES, 1); },
        SK_ERR_BAD_BUS);
    row("sim: timeout 13 us", false, [] { return sksimSetResponseTimeout(0, 13); },
        SK_ERR_BAD_RESPONSE_TIME);
    row("sim: timeout 1001 us", false, [] { return sksimSetResponseTimeout(0, 1001); },
        SK_ERR_BAD_RESPONSE_TIME);
    row("sim: message error in the status mask", false,
        [] { return sksimSetStatusMask(0, 0x0400); }, SK_ERR_BAD_STATUS_BITS);
    // Status 0 is SK_OK. Injecting it would make a call skip its work and still report success, so
    // a fault must carry a failure status.
    row("sim: fault injecting status 0", false,
        [] { return sksimFailCall(SKSIM_ORDINAL_skBCStart, SK_OK, 0, 0); },
        SK_ERR_BAD_FAULT_STATUS);
    row("mode: T/R bit 2", false, [] { return skBCMsgCreateMode(0, 9, 0, 1, 2, 1, 0, 0); },
        SK_ERR_BAD_TR_BIT);
    row("async: message 0", true, [] { return skBCMsgSendAsync(0, 0, SK_ASYNC_HIGH); },
        SK_ERR_BAD_ID);
    row("async: priority 2", true, [] { return skBCMsgSendAsync(0, 1, 2); },
        SK_ERR_BAD_PRIORITY);
    row("async: device 32", false, [] { return skBCMsgSendAsync(32, 1, SK_ASYNC_HIGH); },
        SK_ERR_BAD_DEVICE);
    row("async: not initialised", false, [] { return skBCMsgSendAsync(1, 1, SK_ASYNC_HIGH); },
        SK_ERR_NOT_INITIALIZED);
    row("async: not running", false, [] { return skBCMsgSendAsync(0, 1, SK_ASYNC_HIGH); },
        SK_ERR_NOT_RUNNING);
    // The schedule has to be running for this row. On a stopped channel the call answers
    // SK_ERR_NOT_RUNNING, as the row above shows, and does not get as far as looking for message
    // 9.
    row("async: missing message", true, [] { return skBCMsgSendAsync(0, 9, SK_ASYNC_LOW); },
        SK_ERR_NO_MESSAGE);
    static SKEVENT event;
    row("event: null event", true, [] { return skBCEventWait(0, 0, nullptr); },
        SK_ERR_NULL_POINTER);
    row("event: not initialised", false, [] { return skBCEventWait(1, 0, &event); },
        SK_ERR_NOT_INITIALIZED);
    row("event: not running", false, [] { return skBCEventWait(0, 1000, &event); },
        SK_ERR_NOT_RUNNING);
    // No event can arrive: the demo has message and frame call opcodes but no event opcode, and
    // under the manual clock the schedule waits for sksimRunFrames(). The wait has to end by its
    // own time limit.
    row("event: none in time", true, [] { return skBCEventWait(0, 1, &event); },
        SK_ERR_TIMEOUT);
    // A size of 33 bytes would end in the middle of a counter.
    row("sim: counters of 33 bytes", false, [] {
        SKSIM_COUNTERS counters;
        return sksimGetCountersSized(0, &counters, 33);
    }, SK_ERR_BAD_STRUCT_SIZE);
    // Two structures give a size that is larger than the library knows but backed by real memory.
    // The call has to refuse it instead of filling the part it knows.
    row("sim: counters larger than known", false, [] {
        SKSIM_COUNTERS counters[2];
        return sksimGetCountersSized(0, counters, sizeof counters);
    }, SK_ERR_BAD_STRUCT_SIZE);
}

// Each row makes one refused call and then proves that nothing moved by running the demo and
// comparing what it transfers. Rows that need a running channel start it before the call, the
// others after it, so exactly one start takes place and it must succeed in both cases.
void TestChannelApi::rejectedCallsChangeNothing()
{
    QFETCH(bool, running);
    QFETCH(Call, call);
    QFETCH(int16_t, status);

    if (running)
        QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(call(), status);

    // The schedule built before still runs exactly as built.
    if (!running)
        QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    // Under the manual clock transfers happen inside this call, so the records are complete when
    // it returns and no waiting is needed. One pass calls both minor frames, with two messages
    // each, and gives the four records expected next.
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 4);
    const uint16_t commands[] = {kCmdMsg1, kCmdMsg2, kCmdMsg3, kCmdMsg4};
    // Word 1 of blocks 1 and 3, and of the transmit data of RT 1 SA 2 and RT 3 SA 4.
    const uint16_t secondWords[] = {2, 0x0201, 1, 0x0401};
    // The block status is compared as a whole, not bit by bit. A retry, an error or a change of
    // bus caused by a refused call would add a bit and fail the row. The second data word is used
    // because it differs between all four messages, which shows that each one still has its own
    // data.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(records[i].cmdWord1, commands[i]);
        QCOMPARE(records[i].blockStatus, uint16_t(SK_BSW_END_OF_MSG));
        QCOMPARE(records[i].dataWords[1], secondWords[i]);
    }
    // Both calls depend on state: the stop succeeds if the channel is still running, and the free
    // if it is still initialised and was stopped first.
    QCOMPARE(skBCStop(0), SK_OK);
    QCOMPARE(skFree(0), SK_OK);
}

// init() holds channel 0 already, so the first call here is a second claim from the same process
// and must fail like a claim from elsewhere. Channel 1 can be taken while channel 0 is in use,
// because exclusiveness applies to a channel and not to the card.
void TestChannelApi::channelIsExclusiveInThisProcess()
{
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_ERR_IN_USE);
    QCOMPARE(skFree(0), SK_OK);
    QCOMPARE(skFree(0), SK_ERR_NOT_INITIALIZED);
    // Freeing released every object: the same ids can be made again.
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    // SK_OK here depends on empty id spaces. Anything left from the schedule made by init() would
    // give SK_ERR_DUPLICATE_ID.
    QCOMPARE(createDemoSchedule(0, 0), SK_OK);
    QCOMPARE(skInitialize(1, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(skFree(1), SK_OK);
}

// Major frame 20 calls minor frame 10, which executes message 7 on data block 8. Each object
// is made before the objects it names.
const QList<Call> kScheduleSteps = {
    [] { return skBCOpCodeCreate(1, 100, SK_OPCODE_CALL_FRAME, 15, 10, 0, 0); },
    [] {
        // The array ends with the lambda, long before skBCStart() resolves the schedule, so the
        // test also depends on the frame not needing the caller's ids after its creation.
        const uint16_t ids[] = {1};
        return skBCFrameCreate(1, 10, SK_FRAME_MINOR, ids, 1, 0, 0);
    },
    [] {
        const uint16_t ids[] = {100};
        return skBCFrameCreate(1, 20, SK_FRAME_MAJOR, ids, 1, 0, 0);
    },
    [] { return skBCOpCodeCreate(1, 1, SK_OPCODE_MESSAGE, 15, 7, 0, 0); },
    [] { return skBCDataBlkCreate(1, 8, 8, kWords, 8); },
    [] { return skBCMsgCreateBCtoRT(1, 7, 8, 1, 1, 8, 0, 0); },
};

// The step column is an index into kScheduleSteps: 0 is opcode 100, 1 the minor frame, 2 the major
// frame, 3 opcode 1, 4 the data block and 5 the message. A change in the order of that list must
// be followed here.
void TestChannelApi::scheduleIsResolvedAtStart_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<Call>("replacement");
    QTest::addColumn<int16_t>("status");

    // Used as a replacement, this leaves an object out while reporting SK_OK, so the loop that
    // builds the schedule carries on and the gap is first noticed by skBCStart().
    const Call nothing = [] { return int16_t(SK_OK); };
    // Step -1 matches no index, so all six objects are made as listed.
    QTest::newRow("complete") << -1 << nothing << int16_t(SK_OK);
    // Major frame 20 lists opcode 1 directly and so reaches message 7 without a minor frame.
    // Opcode 100 and frame 10 still exist but are not used, which must not prevent the start.
    QTest::newRow("major frame executes the message itself")
        << 2 << Call([] {
               const uint16_t ids[] = {1};
               return skBCFrameCreate(1, 20, SK_FRAME_MAJOR, ids, 1, 0, 0);
           })
        << int16_t(SK_OK);
    QTest::newRow("minor frame missing") << 1 << nothing << int16_t(SK_ERR_NO_FRAME);
    QTest::newRow("opcode missing") << 3 << nothing << int16_t(SK_ERR_NO_OPCODE);
    QTest::newRow("data block missing") << 4 << nothing << int16_t(SK_ERR_NO_DATA_BLOCK);
    QTest::newRow("message missing") << 5 << nothing << int16_t(SK_ERR_NO_MESSAGE);
    // The message asks for 9 words from block 8, which has 8. Creating it succeeds, because
    // lengths are compared when the schedule is started.
    QTest::newRow("data block shorter than the message")
        << 5 << Call([] { return skBCMsgCreateBCtoRT(1, 7, 8, 1, 1, 9, 0, 0); })
        << int16_t(SK_ERR_SHORT_DATA_BLOCK);
    // Opcode 1 belongs to minor frame 10 and now calls frame 10, so following the schedule would
    // not end. The start has to detect the loop rather than run into it.
    QTest::newRow("minor frame calls itself")
        << 3 << Call([] { return skBCOpCodeCreate(1, 1, SK_OPCODE_CALL_FRAME, 15, 10, 0, 0); })
        << int16_t(SK_ERR_BAD_SCHEDULE);
    // Opcode 100 belongs to major frame 20 and calls frame 20. This is a loop as well, but the
    // answer must be the more precise one, that a major frame was called.
    QTest::newRow("major frame calls a major frame")
        << 0 << Call([] { return skBCOpCodeCreate(1, 100, SK_OPCODE_CALL_FRAME, 15, 20, 0, 0); })
        << int16_t(SK_ERR_CALLS_MAJOR_FRAME);
}

void TestChannelApi::scheduleIsResolvedAtStart()
{
    QFETCH(int, step);
    QFETCH(Call, replacement);
    QFETCH(int16_t, status);

    QCOMPARE(skInitialize(1, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    // Each creation must return SK_OK although the objects it names do not exist yet, or will be
    // missing altogether. This is how the test separates the checks made at creation from those
    // made at the start.
    for (int i = 0; i < kScheduleSteps.size(); ++i)
        QCOMPARE(i == step ? replacement() : kScheduleSteps[i](), SK_OK);
    QCOMPARE(skBCStart(1, 20, -1), status);
    // The stop shows what the start left behind: after a refused start the channel must not be
    // running, not even in part.
    QCOMPARE(skBCStop(1), status == SK_OK ? SK_OK : SK_ERR_NOT_RUNNING);
}

// The macro is expanded once for each entry of SK_STATUS_LIST, so a status added to the list is
// checked without a change here. Every text goes into a set while codes counts the entries. Two
// statuses with the same text would leave the set smaller than the count.
void TestChannelApi::everyStatusHasItsOwnText()
{
    QSet<QString> texts;
    int codes = 0;
#define CHECK_STATUS_TEXT(name, value, text)                                  \
    {                                                                         \
        char buffer[250];                                                     \
        QCOMPARE(skGetErrorText(value, buffer, sizeof buffer), SK_OK);        \
        QCOMPARE(QString::fromUtf8(buffer), QStringLiteral(text));            \
        QVERIFY(!QString::fromUtf8(buffer).isEmpty());                        \
        texts.insert(QString::fromUtf8(buffer));                              \
        ++codes;                                                              \
    }
    SK_STATUS_LIST(CHECK_STATUS_TEXT)
#undef CHECK_STATUS_TEXT
    QCOMPARE(texts.size(), codes);

    char buffer[250];
    // An unknown code is reported in two ways: the status says so, and the buffer still receives a
    // readable text, so a caller that ignores the status does not print an unfilled buffer.
    // Positive numbers such as 1 are unknown too.
    QCOMPARE(skGetErrorText(-300, buffer, sizeof buffer), SK_ERR_UNKNOWN_STATUS);
    QCOMPARE(QString::fromUtf8(buffer), QStringLiteral("Unknown status code"));
    QCOMPARE(skGetErrorText(1, buffer, sizeof buffer), SK_ERR_UNKNOWN_STATUS);

    // A replaced text stays until null is passed for the same status, which brings the built-in
    // text back. The replacement can be made for known statuses only, as the last line of the test
    // shows with -300.
    QCOMPARE(sksimSetStatusText(SK_ERR_RUNNING, "Injected text"), SK_OK);
    QCOMPARE(skGetErrorText(SK_ERR_RUNNING, buffer, sizeof buffer), SK_OK);
    QCOMPARE(QString::fromUtf8(buffer), QStringLiteral("Injected text"));
    QCOMPARE(sksimSetStatusText(SK_ERR_RUNNING, nullptr), SK_OK);
    QCOMPARE(skGetErrorText(SK_ERR_RUNNING, buffer, sizeof buffer), SK_OK);
    QCOMPARE(QString::fromUtf8(buffer), QStringLiteral("Bus controller is running"));
    QCOMPARE(sksimSetStatusText(-300, "x"), SK_ERR_UNKNOWN_STATUS);
}

// The text of a refusal says what was wrong with the call, not some other reason the status
// once stood for.
void TestChannelApi::refusalTextNamesTheReason_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int16_t>("status");
    QTest::addColumn<QString>("reason");
    // The reason is a fragment that must occur somewhere in the text, so the wording can change as
    // long as it still names the cause.
    auto row = [](const char *name, Call call, int16_t status, const char *reason) {
        QTest::newRow(name) << call << status << QString::fromUtf8(reason);
    };

    row("init: access type", [] { return skInitialize(1, 1, 1, 0, 0, 0); },
        SK_ERR_BAD_PARAMETER, "reserved");
    // Mode code 1 carries no data word, so the third argument, the data block, has to be 0. The
    // row passes block 1, which exists, and the refusal is about giving a block at all.
    row("mode: data block for a code without data word",
        [] { return skBCMsgCreateMode(0, 9, 1, 1, 1, 1, 0, 0); }, SK_ERR_BAD_PARAMETER, "unused");
    row("mode: T/R bit 2", [] { return skBCMsgCreateMode(0, 9, 0, 1, 2, 1, 0, 0); },
        SK_ERR_BAD_TR_BIT, "T/R bit");
    row("start: count 0", [] { return skBCStart(0, 100, 0); }, SK_ERR_BAD_COUNT, "pass count");
    row("retry: 3 retries", [] { return skBCConfigRetry(0, 3, 0, 0, 0); }, SK_ERR_BAD_RETRY,
        "1-2 retries");
    // The same status covers the response time and the BC timeout, which have different limits.
    // This row and the next look for different fragments of one text, so the text has to explain
    // both. The rows for word errors and for status bits work in the same way.
    row("sim: response time 1001 us", [] { return sksimSetResponseTime(0, 3, 1001, 1); },
        SK_ERR_BAD_RESPONSE_TIME, "Response time");
    row("sim: timeout 13 us", [] { return sksimSetResponseTimeout(0, 13); },
        SK_ERR_BAD_RESPONSE_TIME, "BC timeout 14-1000 us");
    row("sim: bus 2 dead", [] { return sksimSetBusDead(0, SKSIM_BOTH_BUSES, 1); },
        SK_ERR_BAD_BUS, "Bus");
    row("sim: word error of kind 4",
        [] { return sksimSetWordErrorAt(0, 1, SKSIM_BUS_A, 4, SKSIM_LAST_WORD, 1); },
        SK_ERR_BAD_WORD_ERROR, "kind");
    row("sim: BC word error in data word 32", [] {
        return sksimSetBcWordError(0, 1, SKSIM_BUS_A, SKSIM_WORD_PARITY, SKSIM_DATA_WORD(32), 1);
    }, SK_ERR_BAD_WORD_ERROR, "word");
    row("sim: status bit 11", [] { return sksimSetRtStatusBits(0, 1, 0x0800); },
        SK_ERR_BAD_STATUS_BITS, "0-0x07FF");
    row("sim: broadcast received in the status mask", [] { return sksimSetStatusMask(0, 0x0010); },
        SK_ERR_BAD_STATUS_BITS, "status mask");
    row("sim: status address its own", [] { return sksimSetStatusAddress(0, 3, 3, 1); },
        SK_ERR_SAME_RT, "status address");
    row("sim: fault injecting status 0",
        [] { return sksimFailCall(SKSIM_ORDINAL_skBCStart, SK_OK, 0, 0); },
        SK_ERR_BAD_FAULT_STATUS, "failure status");
    row("sim: counters of 36 bytes", [] {
        SKSIM_COUNTERS counters;
        return sksimGetCountersSized(0, &counters, 36);
    }, SK_ERR_BAD_STRUCT_SIZE, "Structure size");
    row("sim: received on subaddress 32", [] {
        uint16_t words[32];
        uint32_t count, transfers;
        return sksimGetRtReceived(0, 1, 32, words, &count, &transfers);
    }, SK_ERR_BAD_SUBADDRESS, "0 and 31");
}

void TestChannelApi::refusalTextNamesTheReason()
{
    QFETCH(Call, call);
    QFETCH(int16_t, status);
    QFETCH(QString, reason);

    // The text is looked up by the expected status after the call was seen to return it. On
    // failure QVERIFY2 prints the whole text, which shows what it says in place of the fragment.
    QCOMPARE(call(), status);
    char text[250];
    QCOMPARE(skGetErrorText(status, text, sizeof text), SK_OK);
    QVERIFY2(QString::fromUtf8(text).contains(reason), text);
}

// Calls with two things wrong answer the one checked first, as the manual pages say: the
// device, the arguments in their order, then the channel's state and the objects named; for
// the control operations their own values before the device and the RT address.
void TestChannelApi::checksRunInTheDocumentedOrder_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int16_t>("status");
    // Each row combines at least two faults, and the status tells which check came first. Changing
    // the order of checks in the library fails rows here even though every check is still made.
    auto row = [](const char *name, bool running, Call call, int16_t status) {
        QTest::newRow(name) << running << call << status;
    };
    static MSGSTRUCT record;
    static uint32_t count;

    // Apart from the device, the message id, block id, RT address, subaddress and word count are
    // wrong too. SK_ERR_BAD_DEVICE shows that none of them was looked at first.
    row("device before arguments", false,
        [] { return skBCMsgCreateBCtoRT(32, 0, 0, 40, 0, 40, 0, 0); }, SK_ERR_BAD_DEVICE);
    row("arguments before state: retry while running", true,
        [] { return skBCConfigRetry(0, 3, 0, 0, 0); }, SK_ERR_BAD_RETRY);
    row("arguments before state: not initialised", false,
        [] { return skBCDataBlkCreate(1, 0, 32, kWords, 32); }, SK_ERR_BAD_ID);
    row("arguments in order: RT before subaddress", false,
        [] { return skBCMsgCreateRTtoBC(0, 9, 1, 31, 31, 32, 0, 0); }, SK_ERR_BAD_RT_ADDRESS);
    // Three faults at once: device 3 is not initialised, the count pointer is null and the flags
    // are 1. The null pointer wins over both others.
    row("pointers before flags", false,
        [] { return skBCGetHBufMsgDecoded(3, &record, nullptr, &count, 1); },
        SK_ERR_NULL_POINTER);
    // Block 1 exists already and the channel is running. If the id were looked up first, the
    // answer would be SK_ERR_DUPLICATE_ID.
    row("state before objects: duplicate id while running", true,
        [] { return skBCDataBlkCreate(0, 1, 32, kWords, 32); }, SK_ERR_RUNNING);
    row("start: count before state", true, [] { return skBCStart(0, 100, 0); },
        SK_ERR_BAD_COUNT);
    row("start: state before the schedule", true, [] { return skBCStart(0, 200, -1); },
        SK_ERR_RUNNING);
    // Response time 1001, device 40 and RT 31 are all wrong. The value itself is checked before
    // the device here, the reverse of the order in the library's own operations.
    row("control: value before device", false,
        [] { return sksimSetResponseTime(40, 31, 1001, 1); }, SK_ERR_BAD_RESPONSE_TIME);
    row("control: own address before the RT address", false,
        [] { return sksimSetStatusAddress(0, 31, 31, 1); }, SK_ERR_SAME_RT);
    row("control: device before RT address", false, [] { return sksimSetRtBusy(4, 31, 1); },
        SK_ERR_NO_CHANNEL);
    // An operation that reads simulator state starts with the device again, before the RT address,
    // the subaddress and the null pointers, all of which are wrong here as well.
    row("control state: device before pointers", false, [] {
        return sksimGetRtReceived(40, 31, 32, nullptr, nullptr, nullptr);
    }, SK_ERR_BAD_DEVICE);
    // Channel 1 is neither initialised nor running. The more basic reason must be given.
    row("control state: initialised before running", false,
        [] { return sksimRunFrames(1, 1); }, SK_ERR_NOT_INITIALIZED);
}

void TestChannelApi::checksRunInTheDocumentedOrder()
{
    QFETCH(bool, running);
    QFETCH(Call, call);
    QFETCH(int16_t, status);

    if (running)
        QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(call(), status);
}

void TestChannelApi::errorTextIsBoundedByTheCallersSize()
{
    // "Bus controller is running" has 25 characters.
    char buffer[40];
    // The '#' filling marks bytes that were not written, so each comparison takes in one byte more
    // than the call was allowed to touch.
    memset(buffer, '#', sizeof buffer);
    // With room for 25 bytes the 25 characters fit but the NUL does not. The call still returns
    // SK_OK, so a caller cannot take the status as proof of a terminated string.
    QCOMPARE(skGetErrorText(SK_ERR_RUNNING, buffer, 25), SK_OK);
    QCOMPARE(QByteArray(buffer, 26), QByteArray("Bus controller is running#"));
    memset(buffer, '#', sizeof buffer);
    // One more byte makes room for the NUL. The expected array is built with an explicit length of
    // 27, since otherwise it would end at the embedded NUL and miss the '#' after it.
    QCOMPARE(skGetErrorText(SK_ERR_RUNNING, buffer, 26), SK_OK);
    QCOMPARE(QByteArray(buffer, 27), QByteArray("Bus controller is running\0#", 27));
    memset(buffer, '#', sizeof buffer);
    // A size of 0 is accepted and writes nothing, not even a NUL.
    QCOMPARE(skGetErrorText(SK_ERR_RUNNING, buffer, 0), SK_OK);
    QCOMPARE(buffer[0], '#');

    // A 250-byte text fills a 250-byte buffer without a NUL and not one byte more.
    const QByteArray longText(250, 'x');
    QCOMPARE(sksimSetStatusText(SK_ERR_RUNNING, longText.constData()), SK_OK);
    char wide[260];
    memset(wide, '#', sizeof wide);
    QCOMPARE(skGetErrorText(SK_ERR_RUNNING, wide, 250), SK_OK);
    QCOMPARE(QByteArray(wide, 251), longText + '#');
}

void TestChannelApi::typeAndBlockStatusTexts()
{
    QCOMPARE(skGetMsgTypeText(SK_TYPE_BC_TO_RT), "BC to RT");
    QCOMPARE(skGetMsgTypeText(SK_TYPE_RT_TO_BC), "RT to BC");
    QCOMPARE(skGetMsgTypeText(SK_TYPE_RT_TO_RT), "RT to RT");
    QCOMPARE(skGetMsgTypeText(SK_TYPE_MODE_TRANSMIT), "Mode code with data, transmit");
    QCOMPARE(skGetMsgTypeText(SK_TYPE_BROADCAST_MODE_DATA), "Broadcast mode code with data");
    // The ten formats of the standard each have a text of their own.
    QSet<QByteArray> typeTexts;
    // The type constants are consecutive numbers from 1 to 10, which the loop depends on. The set
    // would come out smaller than 10 if two types shared a text, and 0 and 11 are the first values
    // outside.
    for (uint16_t type = SK_TYPE_BC_TO_RT; type <= SK_TYPE_BROADCAST_MODE_DATA; ++type)
        typeTexts.insert(skGetMsgTypeText(type));
    QCOMPARE(typeTexts.size(), 10);
    QCOMPARE(skGetMsgTypeText(0), nullptr);
    QCOMPARE(skGetMsgTypeText(11), nullptr);

    // Every error bit has its own text; bits outside the error mask have none.
    QSet<QByteArray> texts;
    // The loop tries each bit of the 16-bit block status alone. A text must come back exactly for
    // the bits inside SK_BSW_ERROR_MASK, so both a missing text and one too many fail. The set
    // then confirms that the texts differ from each other.
    for (int bit = 0; bit < 16; ++bit) {
        const uint16_t blockStatus = uint16_t(1u << bit);
        const char *text = skGetBlkStatusText(SK_MODE_BC, blockStatus);
        QCOMPARE(text != nullptr, (blockStatus & SK_BSW_ERROR_MASK) != 0);
        if (text)
            texts.insert(text);
    }
    QCOMPARE(texts.size(), 8);
    // The first error bit in the list decides; the summary bit alone still has a text.
    QCOMPARE(skGetBlkStatusText(SK_MODE_BC, SK_BSW_NO_RESPONSE | SK_BSW_ERROR | SK_BSW_BUS_B),
             skGetBlkStatusText(SK_MODE_BC, SK_BSW_NO_RESPONSE));
    QCOMPARE(skGetBlkStatusText(SK_MODE_BC, SK_BSW_MSG_ERROR | SK_BSW_STATUS_SET),
             skGetBlkStatusText(SK_MODE_BC, SK_BSW_MSG_ERROR));
    // The lookup depends on the mode argument as well: mode 2 has no text even for a bit that is
    // an error in BC mode. End of message and retried are no errors, so together they also give
    // null.
    QCOMPARE(skGetBlkStatusText(2, SK_BSW_NO_RESPONSE), nullptr);
    QCOMPARE(skGetBlkStatusText(SK_MODE_BC, SK_BSW_END_OF_MSG | SK_BSW_RETRIED), nullptr);
}

// The library reports the version of the header it was built from, which CMake read as the
// project's; the one number orders versions part by part.
void TestChannelApi::versionIsTheProjects()
{
    uint32_t major = 0, minor = 0, patch = 0;
    QCOMPARE(skGetVersion(&major, &minor, &patch), SK_OK);
    QCOMPARE(QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch),
             QStringLiteral(PROJECT_VERSION));
    QCOMPARE(SKARNEL_VERSION_NUMBER(major, minor, patch), SKARNEL_VERSION);
    // The parts must not overflow into each other. With 1.10.0 against 1.9.99 a large patch number
    // must not outweigh the minor number, and the next line asks the same of minor against major.
    QVERIFY(SKARNEL_VERSION_NUMBER(1, 10, 0) > SKARNEL_VERSION_NUMBER(1, 9, 99));
    QVERIFY(SKARNEL_VERSION_NUMBER(2, 0, 0) > SKARNEL_VERSION_NUMBER(1, 99, 99));
}

void TestChannelApi::commandWordParse()
{
    // The starting value 99 does not fit into a field of five bits or fewer, so an output that was
    // not written is noticed.
    uint16_t rt = 99, tr = 99, sa = 99, wc = 99;
    // 0x1C80 splits into five, one, five and five bits: 00011 is RT 3, 1 is transmit, 00100 is
    // subaddress 4 and 00000 the word count. The count is returned as it stands in the word, so 0
    // is not turned into 32.
    QCOMPARE(skCmdWordParse(0x1C80, &rt, &tr, &sa, &wc), SK_OK);
    QCOMPARE(QList<uint16_t>({rt, tr, sa, wc}), QList<uint16_t>({3, 1, 4, 0}));
    QCOMPARE(skCmdWordParse(0xFFFF, &rt, &tr, &sa, &wc), SK_OK);
    QCOMPARE(QList<uint16_t>({rt, tr, sa, wc}), QList<uint16_t>({31, 1, 31, 31}));
    QCOMPARE(skCmdWordParse(0x0820, &rt, &tr, &sa, &wc), SK_OK);
    QCOMPARE(QList<uint16_t>({rt, tr, sa, wc}), QList<uint16_t>({1, 0, 1, 0}));
}

// The count returned by a read includes the record just handed over, so it falls from 2 to 1 and
// then to 0 as the buffer empties. The number lost is reported once, by the first read after the
// loss, and starts again at 0.
void TestChannelApi::hostBufferWrapsAndCountsLosses()
{
    // 149 words hold two records of 50 words.
    QCOMPARE(skBCInstallHBuf(0, 149), SK_OK);
    MSGSTRUCT record {};
    uint32_t count = 99;
    uint32_t lost = 99;
    // An empty buffer is not an error: the status is SK_OK and a count of 0 tells that no record
    // was delivered. The values 99 set before show that both outputs were written.
    QCOMPARE(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_OK);
    QCOMPARE(count, 0u);
    QCOMPARE(lost, 0u);

    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 2), SK_OK);
    // Eight transfers into two places: the newest two remain, six were overwritten.
    QCOMPARE(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_OK);
    QCOMPARE(count, 2u);
    QCOMPARE(lost, 6u);
    QCOMPARE(record.cmdWord1, uint16_t(kCmdMsg3));
    // The time tag counts in steps of 2 us and keeps 16 bits. The second pass starts 100000 us
    // after the first, and message 3 follows two transfers with their gaps.
    QCOMPARE(record.timeTag, uint16_t((100000 + 2 * (kTransferUs + kGapUs)) / 2));
    QCOMPARE(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_OK);
    QCOMPARE(count, 1u);
    QCOMPARE(lost, 0u);
    QCOMPARE(record.cmdWord1, uint16_t(kCmdMsg4));
    const MSGSTRUCT last = record;
    QCOMPARE(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_OK);
    QCOMPARE(count, 0u);
    QCOMPARE(memcmp(&record, &last, sizeof record), 0);

    // The injected record takes the same way as a transferred one, so it counts as stored and as
    // read but not as executed. The counters at the end therefore add up: 8 transfers and 1
    // injection make 9 stored, of which 3 were read and 6 overwritten.
    MSGSTRUCT injected {};
    injected.cmdWord1 = 0x1234;
    QCOMPARE(sksimInjectHBufMsg(0, &injected), SK_OK);
    QCOMPARE(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_OK);
    QCOMPARE(count, 1u);
    QCOMPARE(record.cmdWord1, uint16_t(0x1234));

    // Executed, stored (the injected record too), read, lost.
    QCOMPARE(countersOf(0), QList<uint64_t>({8, 9, 3, 6}));
}

void TestChannelApi::reinstalledHostBufferCountsWhatItDrops()
{
    MSGSTRUCT record {};
    // Records can be injected without a schedule running, so the test needs no transfers to fill
    // the buffer.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sksimInjectHBufMsg(0, &record), SK_OK);
    uint32_t count = 0;
    uint32_t lost = 0;
    QCOMPARE(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_OK);
    // The new buffer drops the two unread records. They are not reported as lost by the next read,
    // because that number stands for records overwritten when the buffer was full; the drop
    // appears in the discarded counter.
    QCOMPARE(skBCInstallHBuf(0, 500), SK_OK);
    QCOMPARE(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_OK);
    QCOMPARE(count, 0u);
    QCOMPARE(lost, 0u);

    // Every stored record was read, overwritten or dropped by the new buffer.
    SKSIM_COUNTERS counters;
    QCOMPARE(sksimGetCountersSized(0, &counters, sizeof counters), SK_OK);
    // The numbers have to balance: 3 stored equals 1 read plus 0 lost plus 2 discarded.
    QCOMPARE(counters.stored, 3u);
    QCOMPARE(counters.read, 1u);
    QCOMPARE(counters.lost, 0u);
    QCOMPARE(counters.discarded, 2u);
}

void TestChannelApi::traceRecordsEveryCallExactly()
{
    // init() has initialised the channel already. Without this reset skInitialize() would answer
    // SK_ERR_IN_USE, and the calls that build the demo would have run before the trace began.
    sksimReset();
    // Must come before the schedule is started, as the clock cannot be changed while the channel
    // runs.
    QCOMPARE(sksimSetManualClock(0, 1), SK_OK);
    // readAll() below reads until the buffer is empty. With this flag its last, empty read leaves
    // no entry: one of the four records is read singly, and the expected list shows three more
    // reads after the stop.
    QCOMPARE(sksimTraceStart(SKSIM_TRACE_SKIP_EMPTY_READS), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(createDemoSchedule(0, SK_MSG_BUS_A | SK_MSG_RETRY), SK_OK);
    QCOMPARE(skBCMsgCreateMode(0, 5, 0, 1, 1, 2, 0, SK_MSG_BUS_A | SK_MSG_MODE_SA0), SK_OK);
    QCOMPARE(skBCMsgCreateRTtoRT(0, 6, 2, 1, 5, 3, 4, 4, 0, SK_MSG_BUS_A), SK_OK);
    QCOMPARE(skBCConfigRetry(0, 1, 1, 1, 0), SK_OK);
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(skBCStart(0, 100, -1), SK_ERR_RUNNING);
    char text[250];
    QCOMPARE(skGetErrorText(SK_ERR_RUNNING, text, 250), SK_OK);
    uint32_t major, minor;
    QCOMPARE(skGetVersion(&major, &minor, nullptr), SK_ERR_NULL_POINTER);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    MSGSTRUCT record;
    uint32_t count = 0;
    uint32_t lost = 0;
    QCOMPARE(skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0), SK_OK);
    uint16_t rt, tr, sa, wc;
    QCOMPARE(skCmdWordParse(record.cmdWord1, &rt, &tr, &sa, &wc), SK_OK);
    QVERIFY(skGetMsgTypeText(record.msgType));
    QCOMPARE(skGetBlkStatusText(SK_MODE_BC, record.blockStatus), nullptr);
    // Two words from offset 30 end exactly at the block's 32 words, so the write is accepted and
    // its entry shows the two words taken. The next call is refused for its count, and its entry
    // has {...} in place of the words.
    QCOMPARE(skBCDataBlkWrite(0, 1, kWords, 2, 30), SK_OK);
    QCOMPARE(skBCDataBlkWrite(0, 1, kWords, 40, 0), SK_ERR_BAD_COUNT);
    uint16_t read[2];
    QCOMPARE(skBCDataBlkRead(0, 1, read, 2, 30), SK_OK);
    uint32_t state = 0;
    QCOMPARE(skBCGetState(0, &state), SK_OK);
    // Queued, and dropped by the stop before a pass sends it.
    QCOMPARE(skBCMsgSendAsync(0, 6, SK_ASYNC_LOW), SK_OK);
    SKEVENT event;
    QCOMPARE(skBCEventWait(0, 0, &event), SK_ERR_TIMEOUT);
    QCOMPARE(skBCStop(0), SK_OK);
    // Stopping does not empty the host buffer, so the records of the pass can still be read.
    readAll(0);
    QCOMPARE(skFree(0), SK_OK);
    QCOMPARE(sksimTraceStop(), SK_OK);
    // Made after the trace was stopped, so this call must not appear in the expected list.
    QCOMPARE(skFree(0), SK_ERR_NOT_INITIALIZED);

    // The comparison is exact in text and order. Output pointers appear as "out" and null ones as
    // "null", while options are decimal: 384 is 0x0180 for bus A with retry, and 640 is 0x0280 for
    // bus A with SK_MSG_MODE_SA0. Refused calls are listed with their status, and the simulator's
    // own operations, such as sksimRunFrames(), are absent.
    const QStringList expected = {
        "skInitialize(0, 0, 1, 0, 0, 0) = 0",
        "skBCDataBlkCreate(0, 1, 32, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, "
        "1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, 32) = 0",
        "skBCDataBlkCreate(0, 2, 32, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, "
        "1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, 32) = 0",
        "skBCDataBlkCreate(0, 3, 32, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
        "17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, 32) = 0",
        "skBCDataBlkCreate(0, 4, 32, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
        "17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, 32) = 0",
        "skBCMsgCreateBCtoRT(0, 1, 1, 1, 1, 0, 0, 384) = 0",
        "skBCOpCodeCreate(0, 1, 1, 15, 1, 0, 0) = 0",
        "skBCMsgCreateRTtoBC(0, 2, 2, 1, 2, 0, 0, 384) = 0",
        "skBCOpCodeCreate(0, 2, 1, 15, 2, 0, 0) = 0",
        "skBCMsgCreateBCtoRT(0, 3, 3, 3, 3, 0, 0, 384) = 0",
        "skBCOpCodeCreate(0, 3, 1, 15, 3, 0, 0) = 0",
        "skBCMsgCreateRTtoBC(0, 4, 4, 3, 4, 0, 0, 384) = 0",
        "skBCOpCodeCreate(0, 4, 1, 15, 4, 0, 0) = 0",
        "skBCOpCodeCreate(0, 100, 3, 15, 1, 0, 0) = 0",
        "skBCOpCodeCreate(0, 101, 3, 15, 2, 0, 0) = 0",
        "skBCFrameCreate(0, 1, 2, {1, 2}, 2, 0, 0) = 0",
        "skBCFrameCreate(0, 2, 2, {3, 4}, 2, 0, 0) = 0",
        "skBCFrameCreate(0, 100, 0, {100, 101}, 2, 1000, 0) = 0",
        "skBCInstallHBuf(0, 32768) = 0",
        "skBCMsgCreateMode(0, 5, 0, 1, 1, 2, 0, 640) = 0",
        "skBCMsgCreateRTtoRT(0, 6, 2, 1, 5, 3, 4, 4, 0, 128) = 0",
        "skBCConfigRetry(0, 1, 1, 1, 0) = 0",
        "skBCStart(0, 100, -1) = 0",
        "skBCStart(0, 100, -1) = -28",
        "skGetErrorText(-28, out, 250) = 0",
        "skGetVersion(out, out, null) = -8",
        "skBCGetHBufMsgDecoded(0, out, out, out, 0) = 0",
        "skCmdWordParse(2080, out, out, out, out) = 0",
        "skGetMsgTypeText(1) = \"BC to RT\"",
        "skGetBlkStatusText(1, 32768) = null",
        "skBCDataBlkWrite(0, 1, {1, 2}, 2, 30) = 0",
        "skBCDataBlkWrite(0, 1, {...}, 40, 0) = -12",
        "skBCDataBlkRead(0, 1, out, 2, 30) = 0",
        "skBCGetState(0, out) = 0",
        "skBCMsgSendAsync(0, 6, 0) = 0",
        "skBCEventWait(0, 0, out) = -58",
        "skBCStop(0) = 0",
        "skBCGetHBufMsgDecoded(0, out, out, out, 0) = 0",
        "skBCGetHBufMsgDecoded(0, out, out, out, 0) = 0",
        "skBCGetHBufMsgDecoded(0, out, out, out, 0) = 0",
        "skFree(0) = 0",
    };
    QCOMPARE(traceEntries(), expected);
}

// The trace shows the words a call took, and no more: the caller's array may be shorter than a
// count the call refused.
void TestChannelApi::traceReadsNoMoreThanTheCallTakes_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("entry");

    // The caller owns one word but claims 32. As the count is above the block size of 1, the call
    // is refused and the trace must not follow the claim into memory behind the variable.
    QTest::newRow("block with a count above its size")
        << Call([] {
               const uint16_t one = 1;
               return skBCDataBlkCreate(0, 5, 1, &one, 32);
           })
        << "skBCDataBlkCreate(0, 5, 1, {...}, 32) = -12";
    QTest::newRow("block made")
        << Call([] {
               const uint16_t one = 1;
               return skBCDataBlkCreate(0, 5, 1, &one, 1);
           })
        << "skBCDataBlkCreate(0, 5, 1, {1}, 1) = 0";
    QTest::newRow("write outside the block")
        << Call([] {
               const uint16_t one = 1;
               return skBCDataBlkWrite(0, 1, &one, 32, 1);
           })
        << "skBCDataBlkWrite(0, 1, {...}, 32, 1) = -31";
    // The count of 32 and offset 0 are valid in themselves, and the refusal comes from block 9 not
    // existing. Valid arguments alone are thus no reason for the trace to read the words.
    QTest::newRow("write to a missing block")
        << Call([] {
               const uint16_t one = 1;
               return skBCDataBlkWrite(0, 9, &one, 32, 0);
           })
        << "skBCDataBlkWrite(0, 9, {...}, 32, 0) = -22";
    QTest::newRow("faulted frame")
        << Call([] {
               // The fault is set for one call and skips none, so it meets the frame creation
               // below. The array has 2 ids while the count says 64: a faulted call must return
               // before it takes them, and the trace has to treat it like a refusal. Setting the
               // fault leaves no entry of its own.
               sksimFailCall(405, SK_ERR_RESOURCE, 0, 1);
               const uint16_t ids[] = {1, 2};
               return skBCFrameCreate(0, 7, SK_FRAME_MINOR, ids, 64, 0, 0);
           })
        << "skBCFrameCreate(0, 7, 2, {...}, 64, 0, 0) = -34";
}

void TestChannelApi::traceReadsNoMoreThanTheCallTakes()
{
    QFETCH(Call, call);
    QFETCH(QString, entry);

    QCOMPARE(sksimTraceStart(0), SK_OK);
    // The returned status is not compared here because it is the last part of the entry.
    call();
    QCOMPARE(traceEntries(), QStringList({entry}));
}

void TestChannelApi::traceKeepsTheNewestEntries()
{
    QCOMPARE(sksimTraceStart(0), SK_OK);
    // The two alternating codes make it possible to tell which calls were kept. Of 5000 calls the
    // trace holds the last 4096, so its first entry is call 904, an even number with -28, and its
    // last is call 4999, an odd one with 0. The null buffer makes every call return -8, which
    // shows that refused calls take up places too.
    for (int16_t i = 0; i < 5000; ++i)
        skGetErrorText(i % 2 ? SK_OK : SK_ERR_RUNNING, nullptr, 0);
    QCOMPARE(sksimTraceCount(), 4096u);
    QCOMPARE(traceEntry(0), QStringLiteral("skGetErrorText(-28, null, 0) = -8"));
    QCOMPARE(traceEntry(4095), QStringLiteral("skGetErrorText(0, null, 0) = -8"));
    // A short buffer gets the start of the entry, NUL-terminated when it fits.
    char text[8];
    // Eight bytes are filled completely and no NUL follows, hence the comparison by length.
    QCOMPARE(sksimTraceEntry(0, text, sizeof text), SK_OK);
    QCOMPARE(QByteArray(text, 8), QByteArray("skGetErr"));
    // Starting the trace again empties it, even when it was not stopped before.
    QCOMPARE(sksimTraceStart(0), SK_OK);
    QCOMPARE(sksimTraceCount(), 0u);
}

void TestChannelApi::injectedFaults_data()
{
    QTest::addColumn<uint32_t>("skipCalls");
    QTest::addColumn<uint32_t>("failCalls");
    QTest::addColumn<QList<int16_t>>("statuses");

    const int16_t running = SK_ERR_RUNNING;
    const int16_t fault = -99;
    // A failCalls value of 0 means without limit, so all four starts receive the fault.
    QTest::newRow("every call") << 0u << 0u << QList<int16_t>({fault, fault, fault, fault});
    // The fault is used up by the first call. The second start really happens, and the two after
    // it are refused because the channel is by then running.
    QTest::newRow("first call") << 0u << 1u << QList<int16_t>({fault, SK_OK, running, running});
    // One call passes and starts the channel, the next two receive the fault although they would
    // have been refused anyway, and the fourth shows the library's own answer again.
    QTest::newRow("second and third")
        << 1u << 2u << QList<int16_t>({SK_OK, fault, fault, running});
}

void TestChannelApi::injectedFaults()
{
    QFETCH(uint32_t, skipCalls);
    QFETCH(uint32_t, failCalls);
    QFETCH(QList<int16_t>, statuses);

    // The fault is tied to one operation by its ordinal, and calls of other operations do not use
    // up its skip and fail counts.
    QCOMPARE(sksimFailCall(SKSIM_ORDINAL_skBCStart, -99, skipCalls, failCalls), SK_OK);
    QCOMPARE(sksimTraceStart(0), SK_OK);
    QList<int16_t> got;
    for (int i = 0; i < statuses.size(); ++i)
        got.append(skBCStart(0, 100, -1));
    QCOMPARE(got, statuses);
    // A faulted call has no effect and is traced with the injected status.
    QCOMPARE(traceEntry(0), QStringLiteral("skBCStart(0, 100, -1) = %1").arg(statuses[0]));
    // Checks the effect and not just the status: frames can be run if one of the starts got
    // through. In the row where every call fails the channel must still be stopped.
    QCOMPARE(sksimRunFrames(0, 1), statuses.contains(SK_OK) ? SK_OK : SK_ERR_NOT_RUNNING);

    // Text operations answer null under a fault.
    QCOMPARE(sksimFailCall(SKSIM_ORDINAL_skGetMsgTypeText, -1, 0, 1), SK_OK);
    QCOMPARE(skGetMsgTypeText(SK_TYPE_BC_TO_RT), nullptr);
    QCOMPARE(skGetMsgTypeText(SK_TYPE_BC_TO_RT), "BC to RT");
    QCOMPARE(sksimClearFaults(), SK_OK);
    QCOMPARE(sksimFailCall(SKSIM_ORDINAL_skBCStart, 0, 0, 0), SK_ERR_BAD_FAULT_STATUS);
}

// skarnel.def is what Windows programs bind to; the library's list of operations must say the
// same, name for name and ordinal for ordinal.
void TestChannelApi::operationListMatchesTheDefFile()
{
    QFile def(QStringLiteral(SKARNEL_DEF_FILE));
    QVERIFY2(def.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(def.fileName()));
    // An export is an indented name followed by @ and its ordinal, with nothing else on the line.
    // Other lines of the file do not match and are passed over, so an export written in another
    // form would be missing from the list and fail the comparison.
    const QRegularExpression exportLine(QStringLiteral("^\\s+(\\w+)\\s+@(\\d+)\\s*$"));
    QStringList inDef;
    while (!def.atEnd()) {
        const QString line = QString::fromLatin1(def.readLine());
        const QRegularExpressionMatch match = exportLine.match(line);
        if (match.hasMatch())
            inDef.append(match.captured(1) + QLatin1Char('@') + match.captured(2));
    }
    QStringList inList;
// Both macro arguments are turned into text as they are written, so the ordinals in
// SKSIM_OPERATION_LIST have to be plain decimal numbers to match those from the file. The lists
// are compared element by element, which makes their order count as well.
#define OPERATION_ENTRY(name, ordinal) inList.append(QStringLiteral(#name "@" #ordinal));
    SKSIM_OPERATION_LIST(OPERATION_ENTRY)
#undef OPERATION_ENTRY
    QCOMPARE(inDef, inList);
    // Comparing the lists alone would pass if an operation vanished from both. The fixed number
    // has to be changed on purpose when an operation is added or removed.
    QCOMPARE(inList.size(), 24);
}

// A manual run of many passes holds no lock that other callers wait for: a stop or reset ends
// it after the transfer in progress, every other call of the channel answers at once. Each
// call runs on a thread of its own, so that one that waits for the run fails the test.
void TestChannelApi::manualRunMeetsOtherCallers_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int16_t>("status");
    QTest::addColumn<bool>("endsTheRun");

    // The last column separates two kinds of answer: calls that succeed by ending the run, and
    // calls that are refused at once while the run goes on undisturbed.
    QTest::newRow("stop") << Call([] { return skBCStop(0); }) << int16_t(SK_OK) << true;
    QTest::newRow("reset") << Call([] { return sksimReset(); }) << int16_t(SK_OK) << true;
    QTest::newRow("free") << Call([] { return skFree(0); }) << int16_t(SK_ERR_RUNNING) << false;
    QTest::newRow("initialise") << Call([] { return skInitialize(0, 0, SK_MODE_BC, 0, 0, 0); })
                                << int16_t(SK_ERR_IN_USE) << false;
    QTest::newRow("start") << Call([] { return skBCStart(0, 100, -1); })
                           << int16_t(SK_ERR_RUNNING) << false;
    QTest::newRow("clock") << Call([] { return sksimSetManualClock(0, 0); })
                           << int16_t(SK_ERR_RUNNING) << false;
}

void TestChannelApi::manualRunMeetsOtherCallers()
{
    QFETCH(Call, call);
    QFETCH(int16_t, status);
    QFETCH(bool, endsTheRun);

    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    ManualRunner runner(0);
    // Reads the number of transfers done so far. The test uses it to see progress from outside the
    // runner, and the reading itself must not have to wait for the run either.
    const auto executed = [] {
        SKSIM_COUNTERS counters {};
        sksimGetCounters(0, &counters);
        return counters.executed;
    };
    // Makes sure that the run is under way before the other call is made. Without this the call
    // could come before the first transfer and the row would not test a meeting at all.
    QVERIFY(waitFor([&] { return executed() > 0; }));

    // Shared between this thread and the caller, hence atomic. The status is stored before the
    // flag is set, so once answered is seen as true the status is there to be read.
    std::atomic<bool> answered {false};
    std::atomic<int16_t> got {0};
    std::thread caller([&] {
        got = call();
        answered = true;
    });
    const bool inTime = waitFor([&] { return answered.load(); });
    // A return from the test is not possible at this point: the destructor of a joinable
    // std::thread ends the program, and join() would wait for as long as the call does. The
    // message is printed first so that the abort can be understood.
    if (!inTime) {
        std::fprintf(stderr, "the call waits for the manual run\n");
        std::abort();
    }
    caller.join();
    QCOMPARE(int16_t(got), status);
    if (endsTheRun) {
        // The run must end by itself after the stop or reset, and with SK_OK: being stopped from
        // another thread is not an error for the caller of the run.
        QVERIFY(runner.waitForEnd());
        QCOMPARE(runner.status(), SK_OK);
    } else {
        // A right answer is not enough here. The counter has to rise beyond its value after the
        // call, which proves that the refused call did not end the run.
        const uint64_t before = executed();
        QVERIFY2(waitFor([&] { return executed() > before; }), "the run stopped");
    }
}

// Creates no application object, so the tests run without a Qt event loop and must not depend on
// one.
QTEST_APPLESS_MAIN(TestChannelApi)
#include "tst_channelapi.moc"
