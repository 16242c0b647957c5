// SPDX-License-Identifier: Apache-2.0
// Bus behaviour on the manual clock: what each transfer carries and when it happens.
#include "demoschedule.h"

#include <QtTest>

// Checks what transfers carry and when they happen, by running whole passes under the manual clock
// and then reading records, counters and the words an RT kept. A test sets up the channel, starts
// it, lets sksimRunFrames carry out the passes and drains the host buffer before it compares. With
// the demo schedule a pass leaves four records, so message m of pass p is record p * 4 + m. RT
// settings and faults go in after the reset, which would wipe them, and before the start. The
// simulator's state outlives a test, so cleanup resets it.
class TestBus : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void onePassTransfersTheFourMessagesInOrder();
    void passesFollowTheFrameTime();
    void rtTransmitDataChangesEveryTransfer();
    void dataBlockWriteIsSentByTheNextTransfer();
    // Qt Test pairs a _data slot with the slot of the same name and runs that one once per row.
    void noResponseAndRetry_data();
    void noResponseAndRetry();
    void statusBitsAndWordErrors_data();
    void statusBitsAndWordErrors();
    void broadcastReachesEveryPresentRt();
    void countedRunStopsByItself();
};

// Runs after each test function and data row, also when a QCOMPARE has returned early, so a
// channel left running does not reach the next test.
void TestBus::cleanup()
{
    sksimReset();
}

void TestBus::onePassTransfersTheFourMessagesInOrder()
{
    QCOMPARE(setUpManualDemo(0, SK_MSG_BUS_A), SK_OK);
    // A count of -1 sets no limit on the run; the argument of sksimRunFrames decides how many
    // passes happen.
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 4);

    const uint16_t commands[] = {kCmdMsg1, kCmdMsg2, kCmdMsg3, kCmdMsg4};
    const uint16_t types[] = {SK_TYPE_BC_TO_RT, SK_TYPE_RT_TO_BC, SK_TYPE_BC_TO_RT,
                              SK_TYPE_RT_TO_BC};
    // The RT address fills the top five bits of a status word: 1 << 11 is 0x0800 and 3 << 11 is
    // 0x1800.
    const uint16_t statusWords[] = {0x0800, 0x0800, 0x1800, 0x1800};
    for (int i = 0; i < 4; ++i) {
        const MSGSTRUCT &record = records[i];
        QCOMPARE(record.cmdWord1, commands[i]);
        QCOMPARE(record.msgType, types[i]);
        // Comparing the whole word also proves that no error, retry or bus B flag is set.
        QCOMPARE(record.blockStatus, uint16_t(SK_BSW_END_OF_MSG));
        // Each transfer starts one transfer and one intermessage gap after the previous one.
        QCOMPARE(record.timeTag, uint16_t(i * (kTransferUs + kGapUs) / 2));
        QCOMPARE(record.statusWord1, statusWords[i]);
        QCOMPARE(record.statusWord1Valid, uint16_t(1));
        QCOMPARE(record.dataWordCount, uint16_t(32));
        QCOMPARE(record.bcControlWord, uint16_t(SK_MSG_BUS_A));
        QCOMPARE(record.cmdWord2Valid, uint16_t(0));
        QCOMPARE(record.statusWord2Valid, uint16_t(0));
    }
    // Message 1 sends block 1 (1, 2, 3, 4 repeated); RT 1 keeps what it received.
    uint16_t received[32];
    uint32_t count = 0;
    uint32_t transfers = 0;
    QCOMPARE(sksimGetRtReceived(0, 1, 1, received, &count, &transfers), SK_OK);
    QCOMPARE(count, 32u);
    QCOMPARE(transfers, 1u);
    for (int i = 0; i < 32; ++i) {
        QCOMPARE(records[0].dataWords[i], uint16_t(i % 4 + 1));
        QCOMPARE(received[i], uint16_t(i % 4 + 1));
        // Message 3 sends a ramp from 0 to 31.
        QCOMPARE(records[2].dataWords[i], uint16_t(i));
    }
    // Executed, stored, read and lost. The read count is 4 because readAll has already drained the
    // buffer.
    QCOMPARE(countersOf(0), QList<uint64_t>({4, 4, 4, 0}));
}

void TestBus::passesFollowTheFrameTime()
{
    // Without SK_MSG_BUS_A the messages go out on bus B, hence the SK_BSW_BUS_B expected below.
    QCOMPARE(setUpManualDemo(0, 0), SK_OK);
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 3), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 12);
    // Passes start 100 ms apart; the 16-bit tag of 2 us units wraps in the third pass.
    const uint16_t passTags[] = {0, 50000, uint16_t(100000 % 65536)};
    // A 100 ms frame is 50000 tag units. The third pass starts at unit 100000, which wraps to
    // 100000 - 65536 = 34464.
    for (int pass = 0; pass < 3; ++pass) {
        QCOMPARE(records[pass * 4].timeTag, passTags[pass]);
        QCOMPARE(records[pass * 4].cmdWord1, uint16_t(kCmdMsg1));
        QCOMPARE(records[pass * 4].blockStatus, uint16_t(SK_BSW_END_OF_MSG | SK_BSW_BUS_B));
    }
}

void TestBus::rtTransmitDataChangesEveryTransfer()
{
    QCOMPARE(setUpManualDemo(0, 0), SK_OK);
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 2), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 8);
    for (int pass = 0; pass < 2; ++pass) {
        // Messages 1 and 3, counted from 0, are the two RT-to-BC transfers.
        for (int message : {1, 3}) {
            const MSGSTRUCT &record = records[pass * 4 + message];
            const uint16_t subAddr = message == 1 ? 2 : 4;
            // The first word counts the transfers, 1 in the first pass and 2 in the second. The
            // other words hold the subaddress in the high byte and their index in the low one, so
            // word 5 of subaddress 2 is 0x0205.
            QCOMPARE(record.dataWords[0], uint16_t(pass + 1));
            for (int i = 1; i < 32; ++i)
                QCOMPARE(record.dataWords[i], uint16_t(subAddr << 8 | i));
        }
    }
}

void TestBus::dataBlockWriteIsSentByTheNextTransfer()
{
    QCOMPARE(setUpManualDemo(0, 0), SK_OK);
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    uint16_t words[32];
    std::fill(std::begin(words), std::end(words), uint16_t(0xFFFF));
    // Block 1 is the one message 1 sends. It is rewritten between two passes while the channel
    // stays started.
    QCOMPARE(skBCDataBlkWrite(0, 1, words, 32, 0), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 8);
    // The record of the first pass keeps the old data: word 5 of the repeated 1, 2, 3, 4 is 5 % 4
    // + 1 = 2.
    QCOMPARE(records[0].dataWords[5], uint16_t(2));
    uint16_t received[32];
    uint32_t count = 0;
    uint32_t transfers = 0;
    QCOMPARE(sksimGetRtReceived(0, 1, 1, received, &count, &transfers), SK_OK);
    // The RT counts both transfers but holds the words of the latest one.
    QCOMPARE(transfers, 2u);
    for (int i = 0; i < 32; ++i) {
        QCOMPARE(records[4].dataWords[i], uint16_t(0xFFFF));
        QCOMPARE(received[i], uint16_t(0xFFFF));
    }
}

void TestBus::noResponseAndRetry_data()
{
    QTest::addColumn<uint32_t>("options");
    QTest::addColumn<uint32_t>("retries");
    // These two columns pick the bus of the first and the second retry: 0 is the same bus, 1 the
    // other.
    QTest::addColumn<uint32_t>("firstBus");
    QTest::addColumn<uint32_t>("secondBus");
    // The setting of RT 1 for sksimSetRt; 0 takes the RT off the bus.
    QTest::addColumn<uint32_t>("rt1");
    QTest::addColumn<uint16_t>("blockStatus");
    QTest::addColumn<uint32_t>("durationUs");

    // A BC-to-RT transfer without answer: command and data words, then the 14 us timeout.
    const uint32_t silent = 20 + 32 * 20 + 14;
    const uint16_t end = SK_BSW_END_OF_MSG;
    // A message that fails carries the general error flag together with its cause.
    const uint16_t noResponse = SK_BSW_NO_RESPONSE | SK_BSW_ERROR;
    const uint32_t busARetry = SK_MSG_BUS_A | SK_MSG_RETRY;

    // One silent attempt lasts 20 + 640 + 14 = 674 us.
    QTest::newRow("absent RT, no retry")
        << uint32_t(SK_MSG_BUS_A) << 1u << 0u << 0u << 0u << uint16_t(end | noResponse) << silent;
    // A retry is configured for the channel, but the message lacks SK_MSG_RETRY, so a single
    // attempt is expected.
    QTest::newRow("silent on A, retry option clear")
        << uint32_t(SK_MSG_BUS_A) << 1u << 1u << 1u << uint32_t(SKSIM_RT_SILENT_A)
        << uint16_t(end | noResponse) << silent;
    // The record tells how the last attempt went: the retry on bus B succeeded, so the first
    // attempt's error flags are gone and SK_BSW_RETRIED remains.
    QTest::newRow("silent on A, retry on the other bus")
        << busARetry << 1u << 1u << 1u << uint32_t(SKSIM_RT_SILENT_A)
        << uint16_t(end | SK_BSW_RETRIED | SK_BSW_BUS_B) << silent + kGapUs + kTransferUs;
    // Both attempts meet the silent bus: 2 * 674 us and the one gap between them.
    QTest::newRow("silent on A, retry on the same bus")
        << busARetry << 1u << 0u << 0u << uint32_t(SKSIM_RT_SILENT_A)
        << uint16_t(end | noResponse | SK_BSW_RETRIED) << 2 * silent + kGapUs;
    // The attempts go out on B, B and A. Two fail and the third is answered, which gives two
    // silent times, two gaps and one transfer. As the last one ran on bus A, SK_BSW_BUS_B is
    // clear.
    QTest::newRow("silent on B, two retries: same bus, then the other")
        << uint32_t(SK_MSG_RETRY) << 2u << 0u << 1u << uint32_t(SKSIM_RT_SILENT_B)
        << uint16_t(end | SK_BSW_RETRIED) << 2 * silent + 2 * kGapUs + kTransferUs;
    QTest::newRow("answering RT is not retried")
        << busARetry << 2u << 1u << 1u << uint32_t(SKSIM_RT_PRESENT) << end << kTransferUs;
}

// Message 1 is the one under test. Its own record gives the outcome, and the time tag of message 2
// gives the time spent on all its attempts.
void TestBus::noResponseAndRetry()
{
    QFETCH(uint32_t, options);
    QFETCH(uint32_t, retries);
    QFETCH(uint32_t, firstBus);
    QFETCH(uint32_t, secondBus);
    QFETCH(uint32_t, rt1);
    QFETCH(uint16_t, blockStatus);
    QFETCH(uint32_t, durationUs);

    sksimReset();
    QCOMPARE(sksimSetManualClock(0, 1), SK_OK);
    QCOMPARE(sksimSetRt(0, 1, rt1), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(skBCConfigRetry(0, retries, firstBus, secondBus, 0), SK_OK);
    QCOMPARE(createDemoSchedule(0, options), SK_OK);
    QCOMPARE(skBCStart(0, 100, 1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 4);

    QCOMPARE(records[0].blockStatus, blockStatus);
    QCOMPARE(records[0].timeTag, uint16_t(0));
    // Message 2 starts one gap after the last attempt of message 1, and tags count in units of 2
    // us.
    QCOMPARE(records[1].timeTag, uint16_t((durationUs + kGapUs) / 2));
    const bool answered = !(blockStatus & SK_BSW_NO_RESPONSE);
    QCOMPARE(records[0].statusWord1Valid, uint16_t(answered));
    QCOMPARE(records[0].statusWord1, uint16_t(answered ? 0x0800 : 0));
    // The BC sent its data whether or not the RT answered.
    QCOMPARE(records[0].dataWordCount, uint16_t(32));
    uint16_t received[32];
    uint32_t count = 0;
    uint32_t transfers = 0;
    QCOMPARE(sksimGetRtReceived(0, 1, 1, received, &count, &transfers), SK_OK);
    // A retried message counts once at the RT, since the silent attempts did not reach it.
    QCOMPARE(transfers, uint32_t(answered));
    // RT 3 is untouched by the set-up of RT 1.
    QCOMPARE(records[2].blockStatus & SK_BSW_ERROR_MASK, 0);
}

void TestBus::statusBitsAndWordErrors_data()
{
    QTest::addColumn<uint16_t>("statusBits");
    // The number of status words of RT 1 to spoil, used up as they are sent; with 1, message 1 is
    // hit and message 2 is not.
    QTest::addColumn<uint32_t>("wordErrors");
    QTest::addColumn<uint32_t>("retryFlags");
    QTest::addColumn<uint16_t>("msg1Status");
    QTest::addColumn<uint16_t>("msg2Status");
    QTest::addColumn<bool>("msg1StatusValid");

    const uint16_t end = SK_BSW_END_OF_MSG;
    const uint16_t error = SK_BSW_ERROR;
    // Status bits stay set for the whole run, so both messages to RT 1 show the error.
    QTest::newRow("message error")
        << uint16_t(0x0400) << 0u << 0u << uint16_t(end | error | SK_BSW_MSG_ERROR)
        << uint16_t(end | error | SK_BSW_MSG_ERROR) << true;
    QTest::newRow("busy")
        << uint16_t(0x0008) << 0u << 0u << uint16_t(end | error | SK_BSW_STATUS_SET)
        << uint16_t(end | error | SK_BSW_STATUS_SET) << true;
    // Two different bits, 0x0100 and 0x0001, end in the same SK_BSW_STATUS_SET.
    QTest::newRow("service request and terminal flag")
        << uint16_t(0x0101) << 0u << 0u << uint16_t(end | error | SK_BSW_STATUS_SET)
        << uint16_t(end | error | SK_BSW_STATUS_SET) << true;
    QTest::newRow("broadcast received bit is no error")
        << uint16_t(0x0010) << 0u << 0u << end << end << true;
    // A status word with a word error is not reported as valid, hence the false.
    QTest::newRow("one word error, no retry")
        << uint16_t(0) << 1u << 0u << uint16_t(end | error | SK_BSW_FORMAT_ERROR) << end << false;
    // The inputs equal those of the row above; the expected SK_BSW_RETRIED is what makes the test
    // switch retry on.
    QTest::newRow("one word error, retried")
        << uint16_t(0) << 1u << 0u << uint16_t(end | SK_BSW_RETRIED) << end << true;
    // The retry meets the same status bits again, so the error stays beside SK_BSW_RETRIED.
    QTest::newRow("message error retried on status")
        << uint16_t(0x0400) << 0u << uint32_t(SK_RETRY_ON_STATUS)
        << uint16_t(end | error | SK_BSW_MSG_ERROR | SK_BSW_RETRIED)
        << uint16_t(end | error | SK_BSW_MSG_ERROR | SK_BSW_RETRIED) << true;
}

void TestBus::statusBitsAndWordErrors()
{
    QFETCH(uint16_t, statusBits);
    QFETCH(uint32_t, wordErrors);
    QFETCH(uint32_t, retryFlags);
    QFETCH(uint16_t, msg1Status);
    QFETCH(uint16_t, msg2Status);
    QFETCH(bool, msg1StatusValid);

    // The message's retry option has no column of its own; it follows from the expected status of
    // message 1.
    const bool retry = (msg1Status & SK_BSW_RETRIED) != 0;
    sksimReset();
    QCOMPARE(sksimSetManualClock(0, 1), SK_OK);
    QCOMPARE(sksimSetRtStatusBits(0, 1, statusBits), SK_OK);
    QCOMPARE(sksimSetWordError(0, 1, wordErrors), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(skBCConfigRetry(0, 1, SK_RETRY_SAME_BUS, SK_RETRY_SAME_BUS, retryFlags), SK_OK);
    QCOMPARE(createDemoSchedule(0, SK_MSG_BUS_A | (retry ? SK_MSG_RETRY : 0)), SK_OK);
    QCOMPARE(skBCStart(0, 100, 1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[0].blockStatus, msg1Status);
    QCOMPARE(records[1].blockStatus, msg2Status);
    QCOMPARE(records[0].statusWord1Valid, uint16_t(msg1StatusValid));
    // The contents of an invalid status word are left unchecked.
    if (msg1StatusValid)
        QCOMPARE(records[0].statusWord1, uint16_t(0x0800 | statusBits));
    QCOMPARE(records[1].statusWord1, uint16_t(0x0800 | statusBits));
}

// Builds a schedule of its own, as the demo schedule has no broadcast message.
void TestBus::broadcastReachesEveryPresentRt()
{
    sksimReset();
    QCOMPARE(sksimSetManualClock(0, 1), SK_OK);
    // The message below has no SK_MSG_BUS_A and goes out on bus B, where RT 3 does not hear it.
    QCOMPARE(sksimSetRt(0, 3, SKSIM_RT_SILENT_B), SK_OK);
    QCOMPARE(sksimSetRt(0, 5, SKSIM_RT_PRESENT), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    const uint16_t words[4] = {0xA, 0xB, 0xC, 0xD};
    const uint16_t opcodes[] = {1};
    // The objects refer to each other by ID: message 1 sends block 1, opcode 1 runs message 1, and
    // frame 10, which skBCStart is given, lists opcode 1.
    QCOMPARE(skBCDataBlkCreate(0, 1, 4, words, 4), SK_OK);
    QCOMPARE(skBCMsgCreateBCtoRT(0, 1, 1, 31, 7, 4, 0, 0), SK_OK);
    QCOMPARE(skBCOpCodeCreate(0, 1, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 1, 0, 0), SK_OK);
    QCOMPARE(skBCFrameCreate(0, 10, SK_FRAME_MAJOR, opcodes, 1, 0, 0), SK_OK);
    QCOMPARE(skBCInstallHBuf(0, 1000), SK_OK);
    QCOMPARE(skBCStart(0, 10, 2), SK_OK);
    QCOMPARE(sksimRunFrames(0, 2), SK_OK);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].msgType, uint16_t(SK_TYPE_BROADCAST));
    QCOMPARE(records[0].blockStatus, uint16_t(SK_BSW_END_OF_MSG | SK_BSW_BUS_B));
    // No RT answers a broadcast, so a missing status word is normal here and the block status
    // above shows no error.
    QCOMPARE(records[0].statusWord1Valid, uint16_t(0));
    // Address 31, subaddress 7 and word count 4 give 0xF800 + 0x00E0 + 4 = 0xF8E4.
    QCOMPARE(records[0].cmdWord1, uint16_t(31 << 11 | 7 << 5 | 4));
    // Frame time 0: the next pass follows the command, four data words and the gap.
    QCOMPARE(records[1].timeTag, uint16_t((5 * 20 + kGapUs) / 2));

    // RT 1 is present after a reset without being set, RT 3 is silent on the bus used, RT 5 was
    // added and RT 2 was not.
    const struct {
        uint16_t rt;
        uint32_t transfers;
    } expected[] = {{1, 2}, {3, 0}, {5, 2}, {2, 0}};
    for (const auto &rt : expected) {
        uint16_t received[32] = {};
        uint32_t count = 0;
        uint32_t transfers = 0;
        QCOMPARE(sksimGetRtReceived(0, rt.rt, 7, received, &count, &transfers), SK_OK);
        QCOMPARE(transfers, rt.transfers);
        // Count and words mean something just where a transfer arrived.
        if (rt.transfers) {
            QCOMPARE(count, 4u);
            QCOMPARE(received[3], uint16_t(0xD));
        }
    }
}

void TestBus::countedRunStopsByItself()
{
    QCOMPARE(setUpManualDemo(0, 0), SK_OK);
    QCOMPARE(skBCStart(0, 100, 2), SK_OK);
    // Five passes are asked for, but the run ends after its two; that is still SK_OK and leaves 2
    // * 4 records.
    QCOMPARE(sksimRunFrames(0, 5), SK_OK);
    QCOMPARE(readAll(0).size(), 8);
    QCOMPARE(sksimRunFrames(0, 1), SK_ERR_NOT_RUNNING);
    // The finished run takes one stop, like a running one; or it is started again at once.
    QCOMPARE(skBCStop(0), SK_OK);
    QCOMPARE(skBCStop(0), SK_ERR_NOT_RUNNING);
    QCOMPARE(skBCStart(0, 100, 1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    // Empties the buffer so that the list read below holds the next run alone.
    readAll(0);
    // Starts over straight after a finished run, with no stop in between.
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    const QList<MSGSTRUCT> again = readAll(0);
    QCOMPARE(again.size(), 4);
    // The time tag starts from 0 again with the new run.
    QCOMPARE(again[0].timeTag, uint16_t(0));
    QCOMPARE(skBCStop(0), SK_OK);
    QCOMPARE(skBCStop(0), SK_ERR_NOT_RUNNING);
}

QTEST_APPLESS_MAIN(TestBus)
#include "tst_bus.moc"
