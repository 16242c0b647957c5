// SPDX-License-Identifier: Apache-2.0
// Remote terminal and bus faults on the manual clock: for each, the block status, what the
// record holds, what the RT took and when the next transfers go on the bus.
#include "demoschedule.h"

#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

using SetUp = std::function<int16_t()>;

// The schedule of these tests, one major frame every 100 ms: RT 1 takes 32 words on subaddress
// 1 and sends 32 from subaddress 2 into block 2; the next message sends block 2 to RT 5, which
// shows what that block held; RT 3 sends 32 words untouched by the faults of RT 1.
enum Transfer { Receive, Transmit, Echo, Other, kTransfers };
constexpr uint16_t kEchoRt = 5;
constexpr uint16_t kEchoSubaddress = 10;
constexpr uint32_t kPassUs = 100000;
// Duration of an answered 32-word transfer.
constexpr uint32_t kAnsweredUs = 20 + 32 * 20 + 8 + 20;
constexpr uint16_t kRt1Status = 1 << 11;

uint16_t pattern(int i)
{
    return uint16_t(i % 4 + 1);
}

int16_t createSchedule(uint32_t options)
{
    uint16_t words[32];
    for (int i = 0; i < 32; ++i)
        words[i] = pattern(i);
    const uint16_t opcodes[] = {1, 2, 3, 4};
    const int16_t statuses[] = {
        skBCDataBlkCreate(0, 1, 32, words, 32),
        skBCDataBlkCreate(0, 2, 32, words, 32),
        skBCDataBlkCreate(0, 3, 32, words, 32),
        skBCMsgCreateBCtoRT(0, 1, 1, 1, 1, 0, 0, options),
        skBCMsgCreateRTtoBC(0, 2, 2, 1, 2, 0, 0, options),
        skBCMsgCreateBCtoRT(0, 3, 2, kEchoRt, kEchoSubaddress, 0, 0, 0),
        skBCMsgCreateRTtoBC(0, 4, 3, 3, 4, 0, 0, 0),
        skBCOpCodeCreate(0, 1, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 1, 0, 0),
        skBCOpCodeCreate(0, 2, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 2, 0, 0),
        skBCOpCodeCreate(0, 3, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 3, 0, 0),
        skBCOpCodeCreate(0, 4, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 4, 0, 0),
        skBCFrameCreate(0, 100, SK_FRAME_MAJOR, opcodes, 4, kPassUs / 100, 0),
        skBCInstallHBuf(0, 1000),
    };
    for (int16_t status : statuses)
        if (status != SK_OK)
            return status;
    return SK_OK;
}

struct RtView {
    uint16_t words[32] = {};
    uint32_t count = 0;
    uint32_t transfers = 0;
};

RtView received(uint16_t rt, uint16_t subAddr)
{
    RtView view;
    sksimGetRtReceived(0, rt, subAddr, view.words, &view.count, &view.transfers);
    return view;
}

} // namespace

Q_DECLARE_METATYPE(SetUp)

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void faultOnTheBus_data();
    void faultOnTheBus();
    void broadcastReachesEveryRtThatCanTakeIt();
    void transmitDataSetPerSubaddress();
    void frameOverrunIsCountedAndTraced();
};

void TestFaults::cleanup()
{
    sksimReset();
}

void TestFaults::faultOnTheBus_data()
{
    QTest::addColumn<SetUp>("setUp");
    QTest::addColumn<uint32_t>("options");
    QTest::addColumn<uint32_t>("retry");           // bus choice, or with SK_RETRY_ON_STATUS << 8
    QTest::addColumn<int>("transfer");             // Receive or Transmit, the one faulted
    QTest::addColumn<uint16_t>("blockStatus");
    QTest::addColumn<int>("statusWord");           // -1: no valid status word
    QTest::addColumn<uint16_t>("dataWords");       // in the record
    QTest::addColumn<uint32_t>("startUs");
    QTest::addColumn<uint32_t>("durationUs");
    QTest::addColumn<bool>("dataArrived");         // RT 1 took the receive data, or block 2
                                                   // took the transmit data
    QTest::addColumn<bool>("transient");           // the next pass runs without the fault

    const uint32_t busA = SK_MSG_BUS_A;
    const uint32_t retryA = SK_MSG_BUS_A | SK_MSG_RETRY;
    const uint32_t same = SK_RETRY_SAME_BUS;
    const uint32_t other = SK_RETRY_ALT_BUS;
    const uint32_t onStatus = SK_RETRY_ON_STATUS << 8;
    const uint16_t end = SK_BSW_END_OF_MSG;
    const uint16_t error = SK_BSW_ERROR | SK_BSW_END_OF_MSG;
    const uint32_t second = kAnsweredUs + 4;  // start of the transmit after an answered receive
    const uint32_t statusOnly = 20 + 8 + 20;  // command, response time, status word
    const uint32_t always = SKSIM_ALWAYS;
    auto row = [](const char *name, SetUp setUp, uint32_t options, uint32_t retry, int transfer,
                  uint16_t blockStatus, int statusWord, uint16_t dataWords, uint32_t startUs,
                  uint32_t durationUs, bool dataArrived, bool transient) {
        QTest::newRow(name) << setUp << options << retry << transfer << blockStatus << statusWord
                            << dataWords << startUs << durationUs << dataArrived << transient;
    };
    const SetUp none = [] { return SK_OK; };

    row("no fault: receive", none, busA, same, Receive, end, kRt1Status, 32, 0, kAnsweredUs,
        true, false);
    row("no fault: transmit", none, busA, same, Transmit, end, kRt1Status, 32, second,
        kAnsweredUs, true, false);

    // A busy RT answers with its status word alone and takes nothing.
    row("busy: transmit", [=] { return sksimSetRtBusy(0, 1, always); }, busA, same, Transmit,
        error | SK_BSW_STATUS_SET, kRt1Status | 0x0008, 0, second, statusOnly, false,
        false);
    row("busy: receive", [=] { return sksimSetRtBusy(0, 1, always); }, busA, same, Receive,
        error | SK_BSW_STATUS_SET, kRt1Status | 0x0008, 32, 0, kAnsweredUs, false, false);
    row("busy bit set as status bits", [] { return sksimSetRtStatusBits(0, 1, 0x0008); }, busA,
        same, Transmit, error | SK_BSW_STATUS_SET, kRt1Status | 0x0008, 0, second, statusOnly,
        false, false);
    row("busy for one command, on bus B", [] { return sksimSetRtBusy(0, 1, 1); }, 0, same,
        Receive, error | SK_BSW_STATUS_SET | SK_BSW_BUS_B, kRt1Status | 0x0008, 32, 0,
        kAnsweredUs, false, true);
    row("busy, masked out: no error, still no data",
        [=] { return sksimSetRtBusy(0, 1, always) | sksimSetStatusMask(0, 0x0101); }, busA,
        same, Transmit, end, kRt1Status | 0x0008, 0, second, statusOnly, false, false);

    // An illegal command is answered with message error alone; retried only on status.
    row("illegal transmit subaddress",
        [=] { return sksimSetIllegalCommands(0, 1, 0, 1u << 2, always); }, busA, same, Transmit,
        error | SK_BSW_MSG_ERROR, kRt1Status | 0x0400, 0, second, statusOnly, false, false);
    row("illegal receive subaddress",
        [=] { return sksimSetIllegalCommands(0, 1, 1u << 1, 0, always); }, busA, same, Receive,
        error | SK_BSW_MSG_ERROR, kRt1Status | 0x0400, 32, 0, kAnsweredUs, false, false);
    row("illegal transmit on subaddress 1 leaves its receive legal",
        [=] { return sksimSetIllegalCommands(0, 1, 0, 1u << 1, always); }, busA, same, Receive,
        end, kRt1Status, 32, 0, kAnsweredUs, true, false);
    row("message error as status bits: every command illegal",
        [] { return sksimSetRtStatusBits(0, 1, 0x0400); }, busA, same, Transmit,
        error | SK_BSW_MSG_ERROR, kRt1Status | 0x0400, 0, second, statusOnly, false,
        false);
    row("illegal once, retry option without retry on status",
        [] { return sksimSetIllegalCommands(0, 1, 0, 1u << 2, 1); }, retryA, same, Transmit,
        error | SK_BSW_MSG_ERROR, kRt1Status | 0x0400, 0, second, statusOnly, false, true);
    row("illegal once, retried on status",
        [] { return sksimSetIllegalCommands(0, 1, 0, 1u << 2, 1); }, retryA, same | onStatus,
        Transmit, end | SK_BSW_RETRIED, kRt1Status, 32, second, statusOnly + 4 + kAnsweredUs,
        true, true);

    // The response time moves the status word; past the timeout it is no response.
    row("response time 12 us", [=] { return sksimSetResponseTime(0, 1, 12, always); }, busA,
        same, Transmit, end, kRt1Status, 32, kAnsweredUs + 2 + 4, kAnsweredUs + 2, true, false);
    row("response time 14 us, the timeout", [=] { return sksimSetResponseTime(0, 1, 14, always); },
        busA, same, Receive, end, kRt1Status, 32, 0, kAnsweredUs + 4, true, false);
    // The late status word of the receive is still on bus A when the transmit's command
    // starts: the BC reads its command back bad and RT 1 does not hear it.
    row("response time 15 us: transmit garbled by the late status word",
        [=] { return sksimSetResponseTime(0, 1, 15, always); }, busA, same, Transmit,
        error | SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK, -1, 0, 20 + 32 * 20 + 14 + 4, 20 + 14,
        false, false);
    row("response time 15 us: receive taken, no status",
        [=] { return sksimSetResponseTime(0, 1, 15, always); }, busA, same, Receive,
        error | SK_BSW_NO_RESPONSE, -1, 32, 0, 20 + 32 * 20 + 14, true, false);
    // A retry on the same bus meets the late words; one on the other bus goes through.
    row("response time 15 us once, retried on the same bus",
        [] { return sksimSetResponseTime(0, 1, 15, 1); }, retryA, same, Receive,
        error | SK_BSW_RETRIED | SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK, -1, 32, 0,
        2 * (20 + 32 * 20 + 14) + 4, true, true);
    row("response time 15 us once, retried on the other bus",
        [] { return sksimSetResponseTime(0, 1, 15, 1); }, retryA, other, Receive,
        end | SK_BSW_RETRIED | SK_BSW_BUS_B, kRt1Status, 32, 0,
        20 + 32 * 20 + 14 + 4 + kAnsweredUs, true, true);
    row("timeout 20 us takes a 15 us response",
        [=] { return sksimSetResponseTime(0, 1, 15, always) | sksimSetResponseTimeout(0, 20); },
        busA, same, Transmit, end, kRt1Status, 32, kAnsweredUs + 5 + 4, kAnsweredUs + 5, true,
        false);
    row("timeout 20 us, RT silent",
        [] { return sksimSetRt(0, 1, SKSIM_RT_SILENT_A) | sksimSetResponseTimeout(0, 20); },
        busA, same, Transmit, error | SK_BSW_NO_RESPONSE, -1, 0, 20 + 32 * 20 + 20 + 4, 20 + 20,
        false, false);

    // Word count errors: the words that came, never into the data block.
    row("two words too few", [=] { return sksimSetWordCountError(0, 1, -2, always); }, busA, same,
        Transmit, error | SK_BSW_WORD_COUNT, kRt1Status, 30, second, kAnsweredUs - 40, false,
        false);
    row("two words too many", [=] { return sksimSetWordCountError(0, 1, 2, always); }, busA,
        same, Transmit, error | SK_BSW_WORD_COUNT, kRt1Status, 32, second, kAnsweredUs + 40,
        false, false);
    row("word count error once, retried", [] { return sksimSetWordCountError(0, 1, -32, 1); },
        retryA, same, Transmit, end | SK_BSW_RETRIED, kRt1Status, 32, second,
        statusOnly + 4 + kAnsweredUs, true, true);
    row("word count error does not touch receive",
        [=] { return sksimSetWordCountError(0, 1, 2, always); }, busA, same, Receive, end,
        kRt1Status, 32, 0, kAnsweredUs, true, false);

    // Another address in the status word.
    row("status word of RT 6: transmit", [=] { return sksimSetStatusAddress(0, 1, 6, always); },
        busA, same, Transmit, error | SK_BSW_ADDR_MISMATCH, 6 << 11, 32, second, kAnsweredUs,
        false, false);
    row("status word of RT 6: receive", [=] { return sksimSetStatusAddress(0, 1, 6, always); },
        busA, same, Receive, error | SK_BSW_ADDR_MISMATCH, 6 << 11, 32, 0, kAnsweredUs, true,
        false);

    // Word errors: a bad status word says nothing; bad data keeps out of the data block.
    row("parity error in the last word: receive",
        [=] { return sksimSetWordError(0, 1, always); }, busA, same, Receive,
        error | SK_BSW_FORMAT_ERROR, -1, 32, 0, kAnsweredUs, true, false);
    row("Manchester error in the status word: transmit",
        [=] {
            return sksimSetWordErrorAt(0, 1, SKSIM_BOTH_BUSES, SKSIM_WORD_MANCHESTER,
                                       SKSIM_STATUS_WORD, always);
        },
        busA, same, Transmit, error | SK_BSW_FORMAT_ERROR, -1, 32, second, kAnsweredUs, false,
        false);
    row("sync error in data word 3",
        [=] {
            return sksimSetWordErrorAt(0, 1, SKSIM_BOTH_BUSES, SKSIM_WORD_SYNC, SKSIM_DATA_WORD(3),
                                       always);
        },
        busA, same, Transmit, error | SK_BSW_FORMAT_ERROR, kRt1Status, 32, second, kAnsweredUs,
        false, false);
    row("data word 3 is not in a receive response",
        [=] {
            return sksimSetWordErrorAt(0, 1, SKSIM_BOTH_BUSES, SKSIM_WORD_SYNC, SKSIM_DATA_WORD(3),
                                       always);
        },
        busA, same, Receive, end, kRt1Status, 32, 0, kAnsweredUs, true, false);
    row("parity error once, retried on the other bus",
        [] { return sksimSetWordError(0, 1, 1); }, retryA, other, Receive,
        end | SK_BSW_RETRIED | SK_BSW_BUS_B, kRt1Status, 32, 0, 2 * kAnsweredUs + 4, true, true);
    row("parity errors on bus A only, each retried on bus B",
        [=] {
            return sksimSetWordErrorAt(0, 1, SKSIM_BUS_A, SKSIM_WORD_PARITY, SKSIM_LAST_WORD,
                                       always);
        },
        retryA, other, Transmit, end | SK_BSW_RETRIED | SK_BSW_BUS_B, kRt1Status, 32,
        2 * kAnsweredUs + 4 + 4, 2 * kAnsweredUs + 4, true, false);

    // A dead bus carries nothing: no loopback, no RT hears it.
    row("bus A dead: transmit", [=] { return sksimSetBusDead(0, SKSIM_BUS_A, always); }, busA,
        same, Transmit, error | SK_BSW_LOOPBACK | SK_BSW_NO_RESPONSE, -1, 0,
        20 + 32 * 20 + 14 + 4, 20 + 14, false, false);
    row("bus A dead: receive", [=] { return sksimSetBusDead(0, SKSIM_BUS_A, always); }, busA,
        same, Receive, error | SK_BSW_LOOPBACK | SK_BSW_NO_RESPONSE, -1, 32, 0,
        20 + 32 * 20 + 14, false, false);
    row("bus A dead once, retried on bus B", [] { return sksimSetBusDead(0, SKSIM_BUS_A, 1); },
        retryA, other, Receive, end | SK_BSW_RETRIED | SK_BSW_BUS_B, kRt1Status, 32, 0,
        20 + 32 * 20 + 14 + 4 + kAnsweredUs, true, true);
    row("bus A dead leaves bus B", [=] { return sksimSetBusDead(0, SKSIM_BUS_A, always); }, 0,
        same, Transmit, end | SK_BSW_BUS_B, kRt1Status, 32, second, kAnsweredUs, true, false);

    // The status mask picks the bits that count as errors.
    row("service request masked out",
        [] { return sksimSetRtStatusBits(0, 1, 0x0100) | sksimSetStatusMask(0, 0x0008); }, busA,
        same, Transmit, end, kRt1Status | 0x0100, 32, second, kAnsweredUs, true, false);
    row("instrumentation masked in",
        [] { return sksimSetRtStatusBits(0, 1, 0x0200) | sksimSetStatusMask(0, 0x0200); }, busA,
        same, Transmit, error | SK_BSW_STATUS_SET, kRt1Status | 0x0200, 32, second,
        kAnsweredUs, true, false);
    row("reserved bits: no error by default", [] { return sksimSetRtStatusBits(0, 1, 0x00E0); },
        busA, same, Receive, end, kRt1Status | 0x00E0, 32, 0, kAnsweredUs, true, false);
    row("reserved bits masked in",
        [] { return sksimSetRtStatusBits(0, 1, 0x0020) | sksimSetStatusMask(0, 0x00E0); }, busA,
        same, Receive, error | SK_BSW_STATUS_SET, kRt1Status | 0x0020, 32, 0, kAnsweredUs, true,
        false);
    row("dynamic bus control: no error by default",
        [] { return sksimSetRtStatusBits(0, 1, 0x0002); }, busA, same, Transmit, end,
        kRt1Status | 0x0002, 32, second, kAnsweredUs, true, false);
    row("dynamic bus control masked in",
        [] { return sksimSetRtStatusBits(0, 1, 0x0002) | sksimSetStatusMask(0, 0x0002); }, busA,
        same, Transmit, error | SK_BSW_STATUS_SET, kRt1Status | 0x0002, 32, second,
        kAnsweredUs, true, false);
}

void TestFaults::faultOnTheBus()
{
    QFETCH(SetUp, setUp);
    QFETCH(uint32_t, options);
    QFETCH(uint32_t, retry);
    QFETCH(int, transfer);
    QFETCH(uint16_t, blockStatus);
    QFETCH(int, statusWord);
    QFETCH(uint16_t, dataWords);
    QFETCH(uint32_t, startUs);
    QFETCH(uint32_t, durationUs);
    QFETCH(bool, dataArrived);
    QFETCH(bool, transient);

    QCOMPARE(sksimSetManualClock(0, 1), SK_OK);
    QCOMPARE(sksimSetRt(0, kEchoRt, SKSIM_RT_PRESENT), SK_OK);
    QCOMPARE(setUp(), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(skBCConfigRetry(0, 1, retry & 0xFF, retry & 0xFF, retry >> 8), SK_OK);
    QCOMPARE(createSchedule(options), SK_OK);
    QCOMPARE(skBCStart(0, 100, 2), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const RtView rtView = received(1, 1);
    const RtView echo = received(kEchoRt, kEchoSubaddress);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 2 * kTransfers);

    const MSGSTRUCT &record = records[transfer];
    QCOMPARE(record.blockStatus, blockStatus);
    QCOMPARE(record.statusWord1Valid, uint16_t(statusWord >= 0));
    QCOMPARE(record.statusWord1, uint16_t(statusWord >= 0 ? statusWord : 0));
    QCOMPARE(record.dataWordCount, dataWords);

    // The faulted transfer starts and ends where its words put it: the tags of the transfers
    // after it move with it, to the microsecond.
    QCOMPARE(record.timeTag, uint16_t(startUs / 2));
    const uint32_t nextUs = startUs + durationUs + 4;
    QCOMPARE(records[transfer + 1].timeTag, uint16_t(nextUs / 2));

    if (transfer == Receive) {
        // The BC sent its words whether or not the RT took them.
        for (int i = 0; i < 32; ++i)
            QCOMPARE(record.dataWords[i], pattern(i));
        QCOMPARE(rtView.transfers, uint32_t(dataArrived));
        QCOMPARE(rtView.count, dataArrived ? 32u : 0u);
        if (dataArrived)
            QCOMPARE(rtView.words[31], pattern(31));
    } else {
        // The RT's data as it came (word 0 counts the RT's transmissions, a failed attempt's
        // too); block 2 takes it only from a transfer without error.
        for (int i = 1; i < std::min<int>(dataWords, 32); ++i)
            QCOMPARE(record.dataWords[i], uint16_t(2 << 8 | i));
        QCOMPARE(echo.transfers, 1u);
        for (int i = 0; i < 32; ++i)
            QCOMPARE(echo.words[i], dataArrived ? record.dataWords[i] : pattern(i));
    }
    // RT 3 is untouched by whatever RT 1 and bus A do.
    QCOMPARE(records[Other].blockStatus, uint16_t(SK_BSW_END_OF_MSG | SK_BSW_BUS_B));

    // A fault of one occasion is spent: the next pass goes through; a lasting one stays.
    const MSGSTRUCT &next = records[kTransfers + transfer];
    const uint16_t busB = options & SK_MSG_BUS_A ? 0 : SK_BSW_BUS_B;
    QCOMPARE(next.blockStatus, transient ? uint16_t(SK_BSW_END_OF_MSG | busB) : blockStatus);
    QCOMPARE(records[kTransfers].timeTag, uint16_t(kPassUs / 2));
}

void TestFaults::broadcastReachesEveryRtThatCanTakeIt()
{
    QCOMPARE(sksimSetManualClock(0, 1), SK_OK);
    QCOMPARE(sksimSetRtBusy(0, 3, SKSIM_ALWAYS), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    uint16_t words[4] = {0xA, 0xB, 0xC, 0xD};
    const uint16_t opcodes[] = {1, 2, 3, 4};
    QCOMPARE(skBCDataBlkCreate(0, 1, 4, words, 4), SK_OK);
    QCOMPARE(skBCDataBlkCreate(0, 2, 4, words, 4), SK_OK);
    // Broadcast, then RT 1 twice and the busy RT 3 once.
    QCOMPARE(skBCMsgCreateBCtoRT(0, 1, 1, 31, 7, 4, 0, 0), SK_OK);
    QCOMPARE(skBCMsgCreateRTtoBC(0, 2, 2, 1, 2, 4, 0, 0), SK_OK);
    QCOMPARE(skBCMsgCreateRTtoBC(0, 3, 2, 1, 2, 4, 0, 0), SK_OK);
    QCOMPARE(skBCMsgCreateBCtoRT(0, 4, 1, 3, 7, 4, 0, 0), SK_OK);
    for (uint32_t id = 1; id <= 4; ++id)
        QCOMPARE(skBCOpCodeCreate(0, id, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, id, 0, 0),
                 SK_OK);
    QCOMPARE(skBCFrameCreate(0, 10, SK_FRAME_MAJOR, opcodes, 4, 0, 0), SK_OK);
    QCOMPARE(skBCInstallHBuf(0, 1000), SK_OK);
    QCOMPARE(skBCStart(0, 10, 1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 4);

    QCOMPARE(records[0].blockStatus, uint16_t(SK_BSW_END_OF_MSG | SK_BSW_BUS_B));
    // The next command clears broadcast received before the RT answers it.
    QCOMPARE(records[1].statusWord1, uint16_t(0x0800));
    QCOMPARE(records[1].blockStatus, uint16_t(SK_BSW_END_OF_MSG | SK_BSW_BUS_B));
    QCOMPARE(records[2].statusWord1, uint16_t(0x0800));
    // The busy RT 3 did not take the broadcast.
    QCOMPARE(records[3].statusWord1, uint16_t(0x1800 | 0x0008));
    RtView rt1 = received(1, 7);
    RtView rt3 = received(3, 7);
    QCOMPARE(rt1.transfers, 1u);
    QCOMPARE(rt1.words[3], uint16_t(0xD));
    QCOMPARE(rt3.transfers, 0u);
}

void TestFaults::transmitDataSetPerSubaddress()
{
    const uint16_t words[3] = {0xCAFE, 0xBEEF, 0x1553};
    QCOMPARE(setUpManualDemo(0, SK_MSG_BUS_A), SK_OK);
    QCOMPARE(sksimSetRtTransmitData(0, 1, 2, words, 3), SK_OK);
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    QCOMPARE(sksimSetRtTransmitData(0, 1, 2, nullptr, 0), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 8);

    // RT 1 subaddress 2 sends the words set, then zeros; RT 3 keeps the counting pattern.
    const MSGSTRUCT &set = records[1];
    QCOMPARE(set.dataWordCount, uint16_t(32));
    QCOMPARE(set.dataWords[0], uint16_t(0xCAFE));
    QCOMPARE(set.dataWords[2], uint16_t(0x1553));
    QCOMPARE(set.dataWords[3], uint16_t(0));
    QCOMPARE(set.dataWords[31], uint16_t(0));
    QCOMPARE(records[3].dataWords[1], uint16_t(4 << 8 | 1));
    // Restored, the pattern counts the transmission with the set words.
    QCOMPARE(records[5].dataWords[0], uint16_t(2));
    QCOMPARE(records[5].dataWords[1], uint16_t(2 << 8 | 1));
}

void TestFaults::frameOverrunIsCountedAndTraced()
{
    QCOMPARE(sksimSetManualClock(0, 1), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    // Four answered transfers take 4 x 688 us and three gaps: 2764 us, in a 2 ms frame.
    QCOMPARE(createDemoSchedule(0, SK_MSG_BUS_A, 20), SK_OK);
    QCOMPARE(sksimTraceStart(SKSIM_TRACE_SKIP_EMPTY_READS), SK_OK);
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 2), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 8);
    // The second pass starts right after the first, with the last message's gap.
    QCOMPARE(records[4].timeTag, uint16_t((4 * kTransferUs + 4 * kGapUs) / 2));

    SKSIM_COUNTERS counters {};
    QCOMPARE(sksimGetCountersSized(0, &counters, sizeof counters), SK_OK);
    QCOMPARE(counters.frameOverruns, 2u);
    QCOMPARE(counters.executed, 8u);
    // The first published counters leave the new one alone.
    SKSIM_COUNTERS old {};
    old.frameOverruns = 77;
    QCOMPARE(sksimGetCounters(0, &old), SK_OK);
    QCOMPARE(old.frameOverruns, 77u);
    QCOMPARE(old.executed, 8u);

    QStringList overruns;
    char text[256];
    for (uint32_t i = 0; i < sksimTraceCount(); ++i) {
        QCOMPARE(sksimTraceEntry(i, text, sizeof text), SK_OK);
        if (QByteArray(text).startsWith("frame overrun"))
            overruns << QString::fromUtf8(text);
    }
    QCOMPARE(overruns,
             QStringList({"frame overrun: device 0, pass 1 ran 2768 us of its 2000 us frame time",
                          "frame overrun: device 0, pass 2 ran 2768 us of its 2000 us frame time"}));
}

QTEST_APPLESS_MAIN(TestFaults)
#include "tst_faults.moc"
