// SPDX-License-Identifier: Apache-2.0
// Every message format of MIL-STD-1553B on the manual clock: mode codes, RT to RT, the status
// word rules, faults in the BC's own words and late answers that still occupy the bus. Built
// with the card's code, like tst_attempts, so that it can watch the words on the bus.
#include "card.h"
#include "demoschedule.h"

#include <QtTest>

#include <functional>
#include <vector>

using sksim::tap::Attempt;
using sksim::tap::kNoWord;
using SetUp = std::function<int16_t()>;
// Creates message `id` (its data block, if it has one, is block `id`).
using Create = std::function<int16_t(uint32_t id)>;
// QTest's data columns store their values in a QVariant, so the two std::function aliases must be
// registered as metatypes before addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(SetUp)
Q_DECLARE_METATYPE(Create)

namespace {

// The BC's bus is a bit in the message options: with it a message goes out on bus A, and an
// options value of 0 selects bus B, as the tests that pass 0 rely on.
constexpr uint32_t kBusA = SK_MSG_BUS_A;
// An RT's address fills the top five bits of its status word, so RT 1 is 1 << 11 = 0x0800 and RT 3
// is 3 << 11 = 0x1800. Expected status words are built by or-ing flag bits onto these.
constexpr uint16_t kRt1 = 0x0800;       // status word of RT 1 with no bit set
constexpr uint16_t kRt3 = 0x1800;
constexpr uint16_t kMessageError = 0x0400;
constexpr uint16_t kBroadcastReceived = 0x0010;
constexpr uint16_t kEnd = SK_BSW_END_OF_MSG;
// A message that ended with some fault or flag has both bits. The rows add the bits that tell
// which one it was, while kEnd alone stands for a message without complaint.
constexpr uint16_t kFailed = SK_BSW_END_OF_MSG | SK_BSW_ERROR;

// The helpers only describe a message; the card is called later, once the fixture has chosen the
// id. The lambdas therefore capture by value, because the helper's parameters are gone by the time
// they run.
Create bcToRt(uint32_t rt, uint32_t sa, uint32_t wc, uint32_t options = kBusA)
{
    return [=](uint32_t id) { return skBCMsgCreateBCtoRT(0, id, id, rt, sa, wc, 0, options); };
}

Create rtToBc(uint32_t rt, uint32_t sa, uint32_t wc, uint32_t options = kBusA)
{
    return [=](uint32_t id) { return skBCMsgCreateRTtoBC(0, id, id, rt, sa, wc, 0, options); };
}

// A mode code; `withData` names the message's data block.
Create mode(uint32_t rt, uint32_t tr, uint32_t code, bool withData = false,
            uint32_t options = kBusA)
{
    // Without data the block id passed is 0. The table tests use this in both directions: a code
    // that needs a data word is refused with block 0, and one that has none is refused with a
    // block.
    return [=](uint32_t id) {
        return skBCMsgCreateMode(0, id, withData ? id : 0, rt, tr, code, 0, options);
    };
}

// The receiver comes first in the parameters, as its command goes first on the bus: rtToRt(1, 5,
// 3, 4, 3) moves three words from subaddress 4 of RT 3 to subaddress 5 of RT 1.
Create rtToRt(uint32_t rx, uint32_t rxSa, uint32_t tx, uint32_t txSa, uint32_t wc,
              uint32_t options = kBusA)
{
    return [=](uint32_t id) {
        return skBCMsgCreateRTtoRT(0, id, id, rx, rxSa, tx, txSa, wc, 0, options);
    };
}

// Mode code 2 with the transmit bit. The tests append it to a sequence to read what an earlier
// message left in the RT's status word, since this command does not itself change that word.
Create txStatus(uint32_t rt, uint32_t options = kBusA)
{
    return mode(rt, 1, 2, false, options);
}

// Packs the fields as 5, 1, 5 and 5 bits: command(1, 0, 5, 3) is 0x0800 | 0x00A0 | 3 = 0x08A3. The
// fields are not masked, so a count of 32 must be passed as 0, or it would spill into the
// subaddress.
uint16_t command(uint16_t rt, uint16_t tr, uint16_t sa, uint16_t wc)
{
    return uint16_t(rt << 11 | tr << 10 | sa << 5 | wc);
}

// The words of data block `id` as the fixture creates it.
uint16_t blockWord(uint32_t id, int index)
{
    return uint16_t(id << 8 | index);
}

} // namespace

// Most tests hand runOnce a list of message creators, then compare two views of the same run: the
// history records the BC stored, and the attempts seen on the bus. The creation and state tests
// call the card directly instead.
class TestFormats : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot after each test function and each data row, also when a comparison
    // failed, so no fault or observer set by one row reaches the next.
    void cleanup();
    void creationFollowsTheModeCodeTable_data();
    void creationFollowsTheModeCodeTable();
    void modeCodesOnTheBus_data();
    void modeCodesOnTheBus();
    void statusBitsHeldOnlyForTheReportingModeCodes_data();
    void statusBitsHeldOnlyForTheReportingModeCodes();
    void shutdownInhibitAndReset();
    void busyRtAnswersModeCodes();
    void modelRefusesModeCodes();
    void rtToRtTransfer();
    void broadcastRtToRt();
    void rtToRtFaults_data();
    void rtToRtFaults();
    void rtToRtRecordKeepsWhatTheTransmitterSent_data();
    void rtToRtRecordKeepsWhatTheTransmitterSent();
    void bcWordFaults_data();
    void bcWordFaults();
    void lateAnswerOccupiesTheBus();
    void dataBlockReadAndBcState();

private:
    // Runs one pass of the messages `creates` makes, in order, on channel 0 on the manual
    // clock; every message has a data block of 32 words (blockWord). `setUp` runs once they
    // exist. Returns the records; the attempts are in `attempts`.
    QList<MSGSTRUCT> runOnce(const QList<Create> &creates, const SetUp &setUp = {});

    // Holds one entry per attempt, not per message, in bus order. An index matches that of the
    // records only while nothing is retried; the fault test reads the last entry for that reason.
    // Each call of runOnce empties it.
    std::vector<Attempt> attempts;
};

void TestFormats::cleanup()
{
    // The observer captures this fixture, while the channel belongs to the card, which lives on
    // after the test. It is taken out before the reset so that the channel keeps no pointer to the
    // fixture.
    sksim::card().channels[0].withData(sksim::Channel::Require::Nothing,
                                       [](sksim::ChannelData &data) {
                                           data.attemptObserver = nullptr;
                                           return SK_OK;
                                       });
    sksimReset();
}

// Builds one major frame in which opcode, message and data block share an id, counted from 1 in
// the order of `creates`. If a step fails it returns an empty list, so callers compare the record
// count before they index anything.
QList<MSGSTRUCT> TestFormats::runOnce(const QList<Create> &creates, const SetUp &setUp)
{
    // Start from a clean card, because a test may call this more than once; rtToRtTransfer does so
    // for its 32-word transfer.
    sksimReset();
    attempts.clear();
    // Calls return 0 on success, so each || chain stops at the first failure. The manual clock is
    // chosen before the channel is initialized, and from then on bus time moves only when frames
    // are run.
    if (sksimSetManualClock(0, 1) || skInitialize(0, 0, SK_MODE_BC, 0, 0, 0))
        return {};
    std::vector<uint16_t> opcodes;
    for (uint32_t id = 1; id <= uint32_t(creates.size()); ++id) {
        // Each block gets a content of its own, so a word found elsewhere shows which block and
        // position it came from: block 2, index 31 holds 0x021F.
        uint16_t words[32];
        for (int i = 0; i < 32; ++i)
            words[i] = blockWord(id, i);
        // The block comes before the message that names it, and the message before the opcode that
        // names the message. The || operators keep that order.
        if (skBCDataBlkCreate(0, id, 32, words, 32) || creates[id - 1](id)
            || skBCOpCodeCreate(0, id, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, id, 0, 0))
            return {};
        opcodes.push_back(uint16_t(id));
    }
    // `setUp` runs last in this chain, when blocks and messages exist, so it can also overwrite a
    // data block, as the shutdown test does. An empty function is skipped, since calling an empty
    // std::function would throw.
    if (skBCFrameCreate(0, 100, SK_FRAME_MAJOR, opcodes.data(), uint32_t(opcodes.size()), 0, 0)
        || skBCInstallHBuf(0, 5000) || (setUp && setUp()))
        return {};
    // The observer is put in place through withData, with nothing required of the channel's state,
    // and before the start, so that the first attempt is captured too.
    sksim::card().channels[0].withData(sksim::Channel::Require::Nothing,
                                       [this](sksim::ChannelData &data) {
                                           data.attemptObserver = [this](const Attempt &attempt) {
                                               attempts.push_back(attempt);
                                           };
                                           return SK_OK;
                                       });
    // Frame 100 is started for a single pass and the manual clock is then advanced by one frame,
    // in which each message runs once, apart from retries.
    if (skBCStart(0, 100, 1) || sksimRunFrames(0, 1))
        return {};
    return readAll(0);
}

// Each row pairs a creator with the status its call must return. Most refusals differ from a valid
// row in one argument, so the expected error can be traced to that argument.
void TestFormats::creationFollowsTheModeCodeTable_data()
{
    QTest::addColumn<Create>("create");
    QTest::addColumn<int16_t>("status");

    QTest::newRow("synchronize") << mode(1, 1, 1) << int16_t(SK_OK);
    QTest::newRow("broadcast synchronize") << mode(31, 1, 1) << int16_t(SK_OK);
    // Reserved codes are accepted at creation. What an RT makes of them is a matter for the bus
    // and is covered by modeCodesOnTheBus.
    QTest::newRow("reserved 12") << mode(1, 1, 12) << int16_t(SK_OK);
    QTest::newRow("reserved 27, either direction") << mode(1, 0, 27, true) << int16_t(SK_OK);
    QTest::newRow("synchronize with data, broadcast") << mode(31, 0, 17, true) << int16_t(SK_OK);
    QTest::newRow("subaddress field 0") << mode(1, 1, 2, false, SK_MSG_MODE_SA0) << int16_t(SK_OK);
    // A broadcast cannot ask for an answer, since all RTs would transmit at once. Codes whose
    // purpose is the reply are therefore refused for address 31, although the same codes are valid
    // for a single RT.
    QTest::newRow("broadcast transmit status word") << mode(31, 1, 2) << int16_t(SK_ERR_BAD_MODE_CODE);
    QTest::newRow("broadcast dynamic bus control") << mode(31, 1, 0) << int16_t(SK_ERR_BAD_MODE_CODE);
    QTest::newRow("broadcast transmit vector word")
        << mode(31, 1, 16, true) << int16_t(SK_ERR_BAD_MODE_CODE);
    // To a single RT a reserved code with data may go either way, but as a broadcast only the
    // direction in which the BC sends the word remains.
    QTest::newRow("broadcast reserved transmit with data")
        << mode(31, 1, 25, true) << int16_t(SK_ERR_BAD_MODE_CODE);
    QTest::newRow("transmit code with receive bit") << mode(1, 0, 2) << int16_t(SK_ERR_BAD_MODE_CODE);
    QTest::newRow("transmit vector word with receive bit")
        << mode(1, 0, 16, true) << int16_t(SK_ERR_BAD_MODE_CODE);
    QTest::newRow("receive code with transmit bit")
        << mode(1, 1, 17, true) << int16_t(SK_ERR_BAD_MODE_CODE);
    QTest::newRow("mode code 32") << mode(1, 1, 32) << int16_t(SK_ERR_BAD_MODE_CODE);
    QTest::newRow("T/R bit 2") << mode(1, 2, 1) << int16_t(SK_ERR_BAD_TR_BIT);
    QTest::newRow("RT 32") << mode(32, 1, 1) << int16_t(SK_ERR_BAD_RT_ADDRESS);
    // `withData` is false here, so the creator passes block id 0, and the error is about the id
    // rather than the mode code.
    QTest::newRow("data word without data block") << mode(1, 1, 16) << int16_t(SK_ERR_BAD_ID);
    QTest::newRow("data block for a code without data word")
        << mode(1, 1, 1, true) << int16_t(SK_ERR_BAD_PARAMETER);
    QTest::newRow("unknown option") << mode(1, 1, 1, false, 0x0800) << int16_t(SK_ERR_BAD_OPTIONS);
    // The option that puts 0 in the subaddress field has a meaning only for mode codes, so other
    // message kinds must reject it instead of ignoring it.
    QTest::newRow("subaddress 0 option on a BC-to-RT message")
        << bcToRt(1, 1, 4, SK_MSG_MODE_SA0) << int16_t(SK_ERR_BAD_OPTIONS);
    QTest::newRow("RT to RT") << rtToRt(1, 1, 3, 2, 4) << int16_t(SK_OK);
    QTest::newRow("broadcast RT to RT") << rtToRt(31, 1, 3, 2, 4) << int16_t(SK_OK);
    // The receiver and transmitter must differ, and only the receiver may be address 31: a
    // broadcast can be received by many RTs but not sent by them.
    QTest::newRow("RT to RT, one RT") << rtToRt(3, 1, 3, 2, 4) << int16_t(SK_ERR_SAME_RT);
    QTest::newRow("RT to RT from RT 31") << rtToRt(1, 1, 31, 2, 4) << int16_t(SK_ERR_BAD_RT_ADDRESS);
    QTest::newRow("RT to RT, transmit subaddress 31")
        << rtToRt(1, 1, 3, 31, 4) << int16_t(SK_ERR_BAD_SUBADDRESS);
    QTest::newRow("RT to RT, receive subaddress 0")
        << rtToRt(1, 0, 3, 2, 4) << int16_t(SK_ERR_BAD_SUBADDRESS);
    // The count is given as the command's 5-bit field, in which 32 words are written as 0; the
    // number 32 itself is out of range here.
    QTest::newRow("RT to RT, word count 32") << rtToRt(1, 1, 3, 2, 32) << int16_t(SK_ERR_BAD_WORD_COUNT);
}

void TestFormats::creationFollowsTheModeCodeTable()
{
    QFETCH(Create, create);
    QFETCH(int16_t, status);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    // One block with id 1 and one word is enough for all rows, because create(1) uses id 1 for the
    // message and its block alike. Rows without data leave it unused.
    QCOMPARE(skBCDataBlkCreate(0, 1, 1, nullptr, 0), SK_OK);
    QCOMPARE(create(1), status);
    // A refused message leaves its id free.
    if (status != SK_OK)
        QCOMPARE(skBCMsgCreateBCtoRT(0, 1, 1, 1, 1, 1, 0, 0), SK_OK);
}

// The expected values follow from RT 1 having service request set, 0x0100, so even codes carried
// out normally end with the status-set and error bits in the block status.
void TestFormats::modeCodesOnTheBus_data()
{
    QTest::addColumn<Create>("create");
    QTest::addColumn<uint16_t>("subaddress");
    QTest::addColumn<uint16_t>("type");
    QTest::addColumn<uint16_t>("statusWord");
    // Signed, so that -1 can mean "no word" while the full range of 16-bit words, such as 0xBEEF,
    // stays available as an expected value.
    QTest::addColumn<int>("dataWord");          // -1: no data word in the record
    QTest::addColumn<uint16_t>("blockStatus");
    // Durations follow from 20 us per word and 8 us of silence before the answer: command and
    // status take 20 + 8 + 20 = 48 us, and one data word in either direction makes it 68.
    QTest::addColumn<uint32_t>("durationUs");

    auto row = [](const char *name, Create create, uint16_t type, uint16_t status, int dataWord,
                  uint16_t blockStatus, uint32_t durationUs, uint16_t subaddress = 31) {
        QTest::newRow(name) << create << subaddress << type << status << dataWord << blockStatus
                            << durationUs;
    };
    const uint16_t noData = SK_TYPE_MODE_NO_DATA;
    // The RT sets no dynamic bus control acceptance: it refuses control.
    const uint16_t asking = kFailed | SK_BSW_STATUS_SET;
    row("dynamic bus control", mode(1, 1, 0), noData, kRt1 | 0x0100, -1, asking, 48);
    row("synchronize", mode(1, 1, 1), noData, kRt1 | 0x0100, -1, asking, 48);
    row("initiate self test", mode(1, 1, 3), noData, kRt1 | 0x0100, -1, asking, 48);
    // The data word is the one the setup gives RT 1 for this code: 0xBEEF as the vector word and
    // 0x0BAD as the built-in-test word.
    row("transmit vector word", mode(1, 1, 16, true), SK_TYPE_MODE_TRANSMIT, kRt1 | 0x0100,
        0xBEEF, kFailed | SK_BSW_STATUS_SET, 68);
    row("transmit built-in-test word", mode(1, 1, 19, true), SK_TYPE_MODE_TRANSMIT, kRt1 | 0x0100,
        0x0BAD, kFailed | SK_BSW_STATUS_SET, 68);
    row("synchronize with data word", mode(1, 0, 17, true), SK_TYPE_MODE_RECEIVE, kRt1 | 0x0100,
        blockWord(1, 0), kFailed | SK_BSW_STATUS_SET, 68);
    // Reserved codes: an illegal command, answered with the status word alone.
    row("reserved 9", mode(1, 1, 9), noData, kRt1 | 0x0100 | kMessageError, -1,
        kFailed | SK_BSW_STATUS_SET | SK_BSW_MSG_ERROR, 48);
    // The two rows for code 25 differ in who sends the data word. When it is the RT's, the refusal
    // drops it and the message takes 48 us. When it is the BC's, it has already gone out before
    // the answer, so the record keeps it and the time is 68 us.
    row("reserved 25, the RT's word", mode(1, 1, 25, true), SK_TYPE_MODE_TRANSMIT,
        kRt1 | 0x0100 | kMessageError, -1, kFailed | SK_BSW_STATUS_SET | SK_BSW_MSG_ERROR, 48);
    row("reserved 25, the BC's word", mode(1, 0, 25, true), SK_TYPE_MODE_RECEIVE,
        kRt1 | 0x0100 | kMessageError, blockWord(1, 0),
        kFailed | SK_BSW_STATUS_SET | SK_BSW_MSG_ERROR, 68);
    row("subaddress field 0", mode(1, 1, 16, true, kBusA | SK_MSG_MODE_SA0),
        SK_TYPE_MODE_TRANSMIT, kRt1 | 0x0100, 0xBEEF, kFailed | SK_BSW_STATUS_SET, 68, 0);
    row("synchronize with data word, subaddress field 0",
        mode(1, 0, 17, true, kBusA | SK_MSG_MODE_SA0), SK_TYPE_MODE_RECEIVE, kRt1 | 0x0100,
        blockWord(1, 0), kFailed | SK_BSW_STATUS_SET, 68, 0);
}

// Mode codes to RT 1, which sets service request, so that it is asked for its vector word.
void TestFormats::modeCodesOnTheBus()
{
    QFETCH(Create, create);
    QFETCH(uint16_t, subaddress);
    QFETCH(uint16_t, type);
    QFETCH(uint16_t, statusWord);
    QFETCH(int, dataWord);
    QFETCH(uint16_t, blockStatus);
    QFETCH(uint32_t, durationUs);

    // The second message, to another RT, is there for its time tag alone, which shows when the
    // first one released the bus. The setup joins its calls with |, so both run and a failure of
    // either gives a non-zero result.
    const QList<MSGSTRUCT> records = runOnce({create, rtToBc(3, 4, 1)}, [] {
        return sksimSetRtModeWords(0, 1, 0xBEEF, 0x0BAD) | sksimSetRtStatusBits(0, 1, 0x0100);
    });
    QCOMPARE(records.size(), 2);
    const MSGSTRUCT &record = records[0];
    QCOMPARE(record.msgType, type);
    QCOMPARE(record.cmdWord1 >> 11, 1);
    QCOMPARE(record.cmdWord1 >> 5 & 0x1F, int(subaddress));
    // The record's command word is compared with the first word seen on the bus, so the subaddress
    // field was really sent as 0 or 31 and not just noted in the record.
    QCOMPARE(attempts[0].words[0], record.cmdWord1);
    QCOMPARE(record.statusWord1, statusWord);
    QCOMPARE(record.statusWord1Valid, uint16_t(1));
    QCOMPARE(record.blockStatus, blockStatus);
    QCOMPARE(record.dataWordCount, uint16_t(dataWord >= 0 ? 1 : 0));
    if (dataWord >= 0)
        QCOMPARE(record.dataWords[0], uint16_t(dataWord));
    QCOMPARE(attempts[0].endUs - attempts[0].startUs, uint64_t(durationUs));
    // The next message starts 4 us after the end of this one, and the tag counts in units of 2 us:
    // 48 + 4 gives 26, and 68 + 4 gives 36.
    QCOMPARE(records[1].timeTag, uint16_t((durationUs + 4) / 2));

    // The RT keeps the data word of a receive mode code it carried out, one word whichever
    // subaddress field, 0 or 31, brought it.
    const bool kept = type == SK_TYPE_MODE_RECEIVE && !(statusWord & kMessageError);
    // For synchronize with data word both queries report one transfer with 0x0100, the first word
    // of block 1. For reserved code 25 with the BC's word both report none, because message error
    // marks it as not carried out.
    for (uint16_t modeSubaddress : {0, 31}) {
        uint16_t words[32];
        uint32_t count = 0, transfers = 0;
        QCOMPARE(sksimGetRtReceived(0, 1, modeSubaddress, words, &count, &transfers), SK_OK);
        QCOMPARE(transfers, kept ? 1u : 0u);
        if (kept)
            QCOMPARE(words[0], blockWord(1, 0));
    }
    // What the RT sent is in word 0 of the data block.
    if (type == SK_TYPE_MODE_TRANSMIT && dataWord >= 0) {
        uint16_t block = 0;
        QCOMPARE(skBCDataBlkRead(0, 1, &block, 1, 0), SK_OK);
        QCOMPARE(block, uint16_t(dataWord));
    }
}

// Each row is a sequence in which the position matters: every expected status word depends on the
// messages before it.
void TestFormats::statusBitsHeldOnlyForTheReportingModeCodes_data()
{
    QTest::addColumn<QList<Create>>("messages");
    QTest::addColumn<SetUp>("setUp");
    QTest::addColumn<QList<int>>("statusWords");   // per record; -1: no status word

    const uint16_t broadcastBits = kRt1 | kBroadcastReceived;
    // Left empty on purpose; runOnce tests the function before it calls it.
    const SetUp none;
    const Create broadcast = bcToRt(31, 7, 4);
    const Create lastCommand = mode(1, 1, 18, true);
    // The flag survives four reporting codes in a row, so reading it does not clear it. The
    // BC-to-RT message that follows is answered with 0x0800 already, so the clearing happens
    // before that answer and not after it.
    QTest::newRow("broadcast received: held, then cleared")
        << QList<Create>({broadcast, txStatus(1), txStatus(1), lastCommand, lastCommand,
                          bcToRt(1, 1, 4), txStatus(1)})
        << none
        << QList<int>({-1, broadcastBits, broadcastBits, broadcastBits, broadcastBits, kRt1, kRt1});
    // The last mask argument selects transmit subaddresses, so only subaddress 2 is illegal, and
    // the later transmit from subaddress 3 is a valid command that clears the bit.
    QTest::newRow("message error of an illegal command: held, then cleared")
        << QList<Create>({rtToBc(1, 2, 4), txStatus(1), lastCommand, rtToBc(1, 3, 4),
                          txStatus(1)})
        << SetUp([] { return sksimSetIllegalCommands(0, 1, 0, 1u << 2, SKSIM_ALWAYS); })
        << QList<int>({kRt1 | kMessageError, kRt1 | kMessageError, kRt1 | kMessageError, kRt1,
                       kRt1});
    // Here the other mask is used, for receive subaddresses: bit 7 matches the broadcast to
    // subaddress 7. No RT answers a broadcast, so the refusal can be seen only by asking for the
    // status word afterwards.
    QTest::newRow("illegal broadcast: message error and broadcast received, no status")
        << QList<Create>({broadcast, txStatus(1)})
        << SetUp([] { return sksimSetIllegalCommands(0, 1, 1u << 7, 0, SKSIM_ALWAYS); })
        << QList<int>({-1, broadcastBits | kMessageError});
    // Busy is set for one occasion, which the broadcast uses up. The status word read next is
    // 0x0C10, with no busy bit 0x0008 in it.
    QTest::newRow("busy broadcast: the same")
        << QList<Create>({broadcast, txStatus(1)})
        << SetUp([] { return sksimSetRtBusy(0, 1, 1); })
        << QList<int>({-1, broadcastBits | kMessageError});
    QTest::newRow("broadcast mode code")
        << QList<Create>({mode(31, 1, 1), txStatus(1)}) << none
        << QList<int>({-1, broadcastBits});
    QTest::newRow("reserved broadcast mode code")
        << QList<Create>({mode(31, 0, 30, true), txStatus(1)}) << none
        << QList<int>({-1, broadcastBits | kMessageError});
}

// The status word answered to transmit status word and transmit last command is that of the
// last command before them, unchanged; every other valid command clears message error and
// broadcast received before the RT answers it.
void TestFormats::statusBitsHeldOnlyForTheReportingModeCodes()
{
    QFETCH(QList<Create>, messages);
    QFETCH(SetUp, setUp);
    QFETCH(QList<int>, statusWords);

    const QList<MSGSTRUCT> records = runOnce(messages, setUp);
    QCOMPARE(records.size(), messages.size());
    const uint16_t transmitLastCommand = command(1, 1, 31, 18);
    // Tracks what the RT should report as its last command. It is updated in the loop below for
    // each message except transmit last command itself.
    uint16_t lastCommand = 0;
    for (int i = 0; i < records.size(); ++i) {
        QCOMPARE(records[i].statusWord1Valid, uint16_t(statusWords[i] >= 0));
        if (statusWords[i] >= 0)
            QCOMPARE(records[i].statusWord1, uint16_t(statusWords[i]));
        // Transmit last command sends the last command before it, transmit status word
        // included and itself excluded, also under message error.
        if (records[i].cmdWord1 == transmitLastCommand) {
            // In the first row the last-command codes follow two transmit status words, so both
            // must return 0x0FE2, the command word of mode code 2 to RT 1. The second does not
            // return the first one's command.
            QCOMPARE(records[i].dataWordCount, uint16_t(1));
            QCOMPARE(records[i].dataWords[0], lastCommand);
            QCOMPARE(records[i].blockStatus & SK_BSW_WORD_COUNT, 0);
        } else {
            lastCommand = records[i].cmdWord1;
        }
    }
}

// Walks one RT through the codes that change its lasting state. The shutdown codes are sent on bus
// A and act on the transmitter of bus B, so each step is followed by a message that shows its
// effect.
void TestFormats::shutdownInhibitAndReset()
{
    const uint32_t busB = 0;
    const Create onB = rtToBc(1, 2, 1, busB);
    // This is the data word of the selected shutdown, which is the seventh message and therefore
    // takes its word from block 7. The setup overwrites word 0 of that block, where the fixture
    // had put 0x0700.
    const uint16_t shutDownBusB = 0x0002;   // the selected transmitter, bit 1: bus B
    const QList<MSGSTRUCT> records = runOnce(
        {mode(1, 1, 4), onB, mode(1, 1, 6), rtToBc(1, 2, 1), mode(1, 1, 5), onB,
         mode(1, 0, 20, true), txStatus(1), onB, mode(1, 1, 8), onB, txStatus(1),
         mode(1, 1, 7)},
        [=] {
            return sksimSetRtStatusBits(0, 1, 0x0001) | skBCDataBlkWrite(0, 7, &shutDownBusB, 1, 0);
        });
    QCOMPARE(records.size(), 13);
    QList<int> status;
    for (const MSGSTRUCT &record : records)
        status << (record.statusWord1Valid ? record.statusWord1 : -1);
    // The terminal flag is set for the whole run, so a status of 0x0800 means it is being
    // inhibited. The inhibit command itself is still answered with the flag, and reset is still
    // answered without it: both take effect after their own answer.
    const int flag = kRt1 | 0x0001;
    QCOMPARE(status, QList<int>({flag, -1,         // shut down bus B; it answers no more
                                 flag, kRt1,       // inhibit: the flag reads 0 afterwards
                                 kRt1, kRt1,       // override: bus B answers again
                                 kRt1, kRt1, -1,   // selected shutdown of bus B
                                 kRt1, flag, flag, // reset: answers, then bus B and the
                                 flag}));          // flag are back
    // The silence must come from the shut transmitter on bus B and is reported as no response
    // there; the same RT answers the next command on bus A.
    QCOMPARE(records[1].blockStatus, uint16_t(kFailed | SK_BSW_NO_RESPONSE | SK_BSW_BUS_B));
    QCOMPARE(records[6].dataWords[0], shutDownBusB);
}

// A busy RT shows busy in its answer to a mode code and carries the code out, but answers
// transmit vector word, a transmit command, with its status word alone; only a data command
// spends an occasion of the busy fault.
void TestFormats::busyRtAnswersModeCodes()
{
    // Busy is set for a single occasion. The two mode codes show 0x0808 without using it up, the
    // transmit command for data uses it, and the final synchronize is answered with 0x0800.
    const QList<MSGSTRUCT> records =
        runOnce({mode(1, 1, 1), mode(1, 1, 16, true), rtToBc(1, 2, 4), mode(1, 1, 1)},
                [] { return sksimSetRtModeWords(0, 1, 0xBEEF, 0) | sksimSetRtBusy(0, 1, 1); });
    QCOMPARE(records.size(), 4);
    const uint16_t busy = kRt1 | 0x0008;
    const uint16_t refused = kFailed | SK_BSW_STATUS_SET;
    QCOMPARE(records[0].statusWord1, busy);
    QCOMPARE(records[0].blockStatus, refused);
    QCOMPARE(records[1].statusWord1, busy);
    QCOMPARE(records[1].blockStatus, refused);
    QCOMPARE(records[1].dataWordCount, uint16_t(0));
    // Command and status take 48 us. With the vector word it would be 68, so the word is missing
    // on the bus and not only in the record.
    QCOMPARE(attempts[1].endUs - attempts[1].startUs, uint64_t(48));
    QCOMPARE(records[2].statusWord1, busy);
    QCOMPARE(records[2].dataWordCount, uint16_t(0));
    QCOMPARE(records[3].statusWord1, kRt1);
    QCOMPARE(records[3].blockStatus, kEnd);
}

// An RT model that does not implement transmit vector word, transmitter shutdown and
// synchronize with data word answers them with message error: as illegal commands, with the
// status word alone, and does not carry them out. Transmit status word and transmit last
// command report the command before whatever the model answers.
void TestFormats::modelRefusesModeCodes()
{
    // The model's reply sets message error for mode codes only, so the data message in the middle
    // still gets a normal answer. The lambda captures nothing, which lets it convert to the plain
    // function pointer the card takes.
    const auto refuse = [](void *, const SKSIM_RT_COMMAND *command, SKSIM_RT_REPLY *reply) {
        if (command->kind == SKSIM_RT_MODE_CODE)
            reply->statusBits = kMessageError;
    };
    const QList<MSGSTRUCT> records =
        runOnce({mode(1, 1, 16, true), mode(1, 1, 4), rtToBc(1, 2, 1, 0), mode(1, 0, 17, true),
                 txStatus(1), mode(1, 1, 18, true)},
                [=] { return sksimSetRtModel(0, 1, refuse, nullptr); });
    QCOMPARE(records.size(), 6);
    // Message error has a block status bit of its own. The status-set bit is not expected beside
    // it, unlike in the rows where RT 1 also has service request set.
    const uint16_t illegal = kFailed | SK_BSW_MSG_ERROR;
    QCOMPARE(records[0].blockStatus, illegal);
    QCOMPARE(records[0].statusWord1, uint16_t(kRt1 | kMessageError));
    QCOMPARE(records[0].dataWordCount, uint16_t(0));
    // Two words on the bus, the command and the status, so the vector word was never sent.
    QCOMPARE(attempts[0].wordCount, uint16_t(2));
    QCOMPARE(records[1].blockStatus, illegal);
    // Bus B still answers: the shutdown was refused.
    QCOMPARE(records[2].blockStatus, uint16_t(kEnd | SK_BSW_BUS_B));
    QCOMPARE(records[3].blockStatus, illegal);
    QCOMPARE(records[4].statusWord1, uint16_t(kRt1 | kMessageError));
    QCOMPARE(records[5].blockStatus, illegal);
    QCOMPARE(records[5].statusWord1, uint16_t(kRt1 | kMessageError));
    QCOMPARE(records[5].dataWordCount, uint16_t(1));
    // The last command is the transmit status word just before it, 0x0FE2. That it arrives at all
    // shows that the model's message error does not suppress the data word of this code.
    QCOMPARE(records[5].dataWords[0], command(1, 1, 31, 2));
    uint16_t words[32];
    uint32_t count = 0, transfers = 0;
    QCOMPARE(sksimGetRtReceived(0, 1, 31, words, &count, &transfers), SK_OK);
    // The refused synchronize sent a data word, but the RT must not have stored it.
    QCOMPARE(transfers, 0u);
}

void TestFormats::rtToRtTransfer()
{
    const QList<MSGSTRUCT> records = runOnce({rtToRt(1, 5, 3, 4, 3), txStatus(1)});
    QCOMPARE(records.size(), 2);
    const MSGSTRUCT &record = records[0];
    QCOMPARE(record.msgType, uint16_t(SK_TYPE_RT_TO_RT));
    QCOMPARE(record.blockStatus, kEnd);
    // The record numbers words by their order on the bus: command 1 is the receive command to RT 1
    // and command 2 the transmit command to RT 3. The statuses run the other way round, the
    // transmitter's first and the receiver's second.
    QCOMPARE(record.cmdWord1, command(1, 0, 5, 3));
    QCOMPARE(record.cmdWord2, command(3, 1, 4, 3));
    QCOMPARE(record.cmdWord2Valid, uint16_t(1));
    QCOMPARE(record.statusWord1, kRt3);
    QCOMPARE(record.statusWord1Valid, uint16_t(1));
    QCOMPARE(record.statusWord2, kRt1);
    QCOMPARE(record.statusWord2Valid, uint16_t(1));
    // RT 3's counting pattern: its transmissions, then subaddress << 8 | index.
    const uint16_t sent[3] = {1, 0x0401, 0x0402};
    QCOMPARE(record.dataWordCount, uint16_t(3));
    uint16_t block[3];
    QCOMPARE(skBCDataBlkRead(0, 1, block, 3, 0), SK_OK);
    uint16_t received[32];
    uint32_t count = 0, transfers = 0;
    QCOMPARE(sksimGetRtReceived(0, 1, 5, received, &count, &transfers), SK_OK);
    QCOMPARE(count, 3u);
    QCOMPARE(transfers, 1u);
    // The same three words must appear in the record, in the BC's data block and in RT 1's receive
    // subaddress; the transfer passes between the RTs, and the BC stores what it hears.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(record.dataWords[i], sent[i]);
        QCOMPARE(block[i], sent[i]);
        QCOMPARE(received[i], sent[i]);
    }

    // On the bus: both commands, RT 3's status and data, RT 1's status, each after 10 us.
    const Attempt &attempt = attempts[0];
    const uint16_t words[] = {record.cmdWord1, record.cmdWord2, kRt3, 1, 0x0401, 0x0402, kRt1};
    QCOMPARE(attempt.wordCount, uint16_t(7));
    QCOMPARE(std::vector<uint16_t>(attempt.words, attempt.words + 7),
             std::vector<uint16_t>(std::begin(words), std::end(words)));
    // Indexes into the words on the bus: after two commands the transmitter's status is word 2,
    // and three data words later the receiver's is word 6.
    QCOMPARE(attempt.statusIndex, uint16_t(2));
    QCOMPARE(attempt.secondStatusIndex, uint16_t(6));
    QCOMPARE(attempt.responseTenthsUs, uint16_t(100));
    QCOMPARE(attempt.secondResponseTenthsUs, uint16_t(100));
    // The fixed part is two commands, two statuses and two silences of 8 us, 4 * 20 + 2 * 8 = 96
    // us. A response time of 10 us corresponds to 8 us of silence between the words.
    QCOMPARE(attempt.endUs - attempt.startUs, uint64_t(96 + 20 * 3));
    // A 32-word RT-to-RT transfer lasts 736 us.
    runOnce({rtToRt(1, 5, 3, 4, 0)});
    // A word count of 0 stands for 32, so the time is 96 + 20 * 32 = 736 us.
    QCOMPARE(attempts[0].endUs - attempts[0].startUs, uint64_t(736));
}

void TestFormats::broadcastRtToRt()
{
    // RT 7 is added so that the broadcast has a second receiver. The two status requests then read
    // from a receiver and from the transmitter whether each counted the message as a broadcast.
    const QList<MSGSTRUCT> records =
        runOnce({rtToRt(31, 5, 3, 4, 2), txStatus(1), txStatus(3)},
                [] { return sksimSetRt(0, 7, SKSIM_RT_PRESENT); });
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].msgType, uint16_t(SK_TYPE_BROADCAST_RT_TO_RT));
    QCOMPARE(records[0].blockStatus, kEnd);
    QCOMPARE(records[0].statusWord1, kRt3);
    QCOMPARE(records[0].statusWord2Valid, uint16_t(0));
    // Two commands, 8 us of silence, the transmitter's status and two data words make 108 us. No
    // receiver answers, so nothing follows the data.
    QCOMPARE(attempts[0].endUs - attempts[0].startUs, uint64_t(40 + 8 + 20 + 40));
    QCOMPARE(attempts[0].secondStatusIndex, kNoWord);
    // Every present RT but the transmitter took the data and knows it was a broadcast.
    for (uint16_t rt : {1, 7}) {
        uint16_t words[32];
        uint32_t count = 0, transfers = 0;
        QCOMPARE(sksimGetRtReceived(0, rt, 5, words, &count, &transfers), SK_OK);
        QCOMPARE(transfers, 1u);
        QCOMPARE(words[1], uint16_t(0x0401));
    }
    // RT 3 sent the words and must not store them under the broadcast's receive subaddress. For
    // the same reason its next status word has no broadcast-received bit.
    uint16_t words[32];
    uint32_t count = 0, transfers = 0;
    QCOMPARE(sksimGetRtReceived(0, 3, 5, words, &count, &transfers), SK_OK);
    QCOMPARE(transfers, 0u);
    QCOMPARE(records[1].statusWord1, uint16_t(kRt1 | kBroadcastReceived));
    QCOMPARE(records[2].statusWord1, kRt3);
}

// All rows use a transfer of four words from RT 3 to RT 1. Faults of the transmitter mostly leave
// the receiver silent as well, so no response is expected together with the bit for the fault
// itself.
void TestFormats::rtToRtFaults_data()
{
    QTest::addColumn<SetUp>("setUp");
    QTest::addColumn<uint32_t>("options");
    QTest::addColumn<uint16_t>("blockStatus");
    QTest::addColumn<int>("transmitterStatus");    // -1: none valid
    QTest::addColumn<int>("receiverStatus");
    QTest::addColumn<bool>("received");            // RT 1 took the data
    QTest::addColumn<uint32_t>("durationUs");      // of the last attempt

    const uint32_t always = SKSIM_ALWAYS;
    const uint16_t noResponse = kFailed | SK_BSW_NO_RESPONSE;
    // The two bases for the durations: 176 us for a complete transfer and 148 us up to the end of
    // the transmitter's data. Where an answer is missing, the BC waits 14 us more by default.
    const uint32_t answered = 96 + 4 * 20;
    const uint32_t txAnswered = 40 + 8 + 20 + 4 * 20;
    auto row = [](const char *name, SetUp setUp, uint32_t options, uint16_t blockStatus, int tx,
                  int rx, bool received, uint32_t durationUs) {
        QTest::newRow(name) << setUp << options << blockStatus << tx << rx << received
                            << durationUs;
    };
    row("transmitter absent", [] { return sksimSetRt(0, 3, 0); }, kBusA, noResponse, -1, -1,
        false, 40 + 14);
    // RT 3 is silent on bus A only, so the retry on bus B succeeds. The duration is that of this
    // second attempt, a full 176 us.
    row("transmitter silent once, retried",
        [] { return sksimSetRt(0, 3, SKSIM_RT_SILENT_A); }, kBusA | SK_MSG_RETRY,
        kEnd | SK_BSW_RETRIED | SK_BSW_BUS_B, kRt3, kRt1, true, answered);
    // A busy transmitter sends its status without data. The receiver gets no words and stays
    // silent: 40 + 8 + 20 + 14 = 82 us.
    row("transmitter busy", [=] { return sksimSetRtBusy(0, 3, always); }, kBusA,
        noResponse | SK_BSW_STATUS_SET, kRt3 | 0x0008, -1, false, 40 + 8 + 20 + 14);
    row("transmitter sends two words too few",
        [=] { return sksimSetWordCountError(0, 3, -2, always); }, kBusA,
        noResponse | SK_BSW_WORD_COUNT, kRt3, -1, false, 40 + 8 + 20 + 40 + 14);
    row("transmitter sends two words too many",
        [=] { return sksimSetWordCountError(0, 3, 2, always); }, kBusA,
        noResponse | SK_BSW_WORD_COUNT, kRt3, -1, false, txAnswered + 40 + 14);
    row("transmitter's data word 2 bad",
        [=] {
            return sksimSetWordErrorAt(0, 3, SKSIM_BOTH_BUSES, SKSIM_WORD_PARITY,
                                       SKSIM_DATA_WORD(2), always);
        },
        kBusA, noResponse | SK_BSW_FORMAT_ERROR, kRt3, -1, false, txAnswered + 14);
    // The status word carries address 5, 5 << 11 = 0x2800. It is still recorded as valid, but the
    // receiver does not accept data that comes under another address.
    row("transmitter's status word says RT 5",
        [=] { return sksimSetStatusAddress(0, 3, 5, always); }, kBusA,
        noResponse | SK_BSW_ADDR_MISMATCH, 0x2800, -1, false, txAnswered + 14);
    row("transmitter too late", [=] { return sksimSetResponseTime(0, 3, 15, always); }, kBusA,
        noResponse, -1, -1, false, 40 + 14);
    // Raising the BC's timeout to 20 us lets it accept an answer after 15 us, but the receiving RT
    // keeps its own limit and rejects the data. The answer comes 5 us later than usual, and the
    // wait for the receiver lasts the new 20 us: 148 + 5 + 20 = 173.
    row("transmitter late for the receiver, in time for the BC",
        [=] { return sksimSetResponseTime(0, 3, 15, always) | sksimSetResponseTimeout(0, 20); },
        kBusA, noResponse, kRt3, -1, false, txAnswered + 5 + 20);
    row("receiver busy", [=] { return sksimSetRtBusy(0, 1, always); }, kBusA,
        kFailed | SK_BSW_STATUS_SET, kRt3, kRt1 | 0x0008, false, answered);
    row("receiver refuses the subaddress",
        [=] { return sksimSetIllegalCommands(0, 1, 1u << 5, 0, always); }, kBusA,
        kFailed | SK_BSW_MSG_ERROR, kRt3, kRt1 | kMessageError, false, answered);
    // In this row and the next two the fault lies in RT 1's answer, after it has taken the data.
    // The transfer therefore counts as received although the BC reports an error.
    row("receiver too late", [=] { return sksimSetResponseTime(0, 1, 15, always); }, kBusA,
        noResponse, kRt3, -1, true, txAnswered + 14);
    row("receiver's status word bad", [=] { return sksimSetWordError(0, 1, always); }, kBusA,
        kFailed | SK_BSW_FORMAT_ERROR, kRt3, -1, true, answered);
    row("receiver's status word says RT 6",
        [=] { return sksimSetStatusAddress(0, 1, 6, always); }, kBusA,
        kFailed | SK_BSW_ADDR_MISMATCH, kRt3, 0x3000, true, answered);
    // BC word faults are set by the message's receiving RT, here 1. RT 1 misses its command and
    // takes nothing, while RT 3 understands its own and transmits as usual.
    row("receive command bad",
        [=] {
            return sksimSetBcWordError(0, 1, SKSIM_BOTH_BUSES, SKSIM_WORD_PARITY,
                                       SKSIM_COMMAND_WORD, always);
        },
        kBusA, noResponse | SK_BSW_LOOPBACK, kRt3, -1, false, txAnswered + 14);
    // In an RT-to-RT message the last word the BC sends is the transmit command. With it bad, RT 3
    // never starts, so the attempt ends after 40 + 14 = 54 us.
    row("transmit command bad",
        [=] {
            return sksimSetBcWordError(0, 1, SKSIM_BOTH_BUSES, SKSIM_WORD_SYNC, SKSIM_LAST_WORD,
                                       always);
        },
        kBusA, noResponse | SK_BSW_LOOPBACK, -1, -1, false, 40 + 14);
}

void TestFormats::rtToRtFaults()
{
    QFETCH(SetUp, setUp);
    QFETCH(uint32_t, options);
    QFETCH(uint16_t, blockStatus);
    QFETCH(int, transmitterStatus);
    QFETCH(int, receiverStatus);
    QFETCH(bool, received);
    QFETCH(uint32_t, durationUs);

    // One retry on the other bus is configured for every row, but only the row whose message has
    // the retry option makes use of it. The lambda may capture by reference because runOnce calls
    // it before returning.
    const QList<MSGSTRUCT> records = runOnce({rtToRt(1, 5, 3, 4, 4, options)}, [&] {
        return setUp() | skBCConfigRetry(0, 1, SK_RETRY_ALT_BUS, SK_RETRY_ALT_BUS, 0);
    });
    QCOMPARE(records.size(), 1);
    const MSGSTRUCT &record = records[0];
    QCOMPARE(record.blockStatus, blockStatus);
    QCOMPARE(record.statusWord1Valid, uint16_t(transmitterStatus >= 0));
    if (transmitterStatus >= 0)
        QCOMPARE(record.statusWord1, uint16_t(transmitterStatus));
    QCOMPARE(record.statusWord2Valid, uint16_t(receiverStatus >= 0));
    if (receiverStatus >= 0)
        QCOMPARE(record.statusWord2, uint16_t(receiverStatus));
    uint16_t words[32];
    uint32_t count = 0, transfers = 0;
    QCOMPARE(sksimGetRtReceived(0, 1, 5, words, &count, &transfers), SK_OK);
    QCOMPARE(transfers, received ? 1u : 0u);
    const Attempt &last = attempts.back();
    QCOMPARE(last.endUs - last.startUs, uint64_t(durationUs));
    // The data block takes the words only from a transfer without error on the bus.
    uint16_t block = 0;
    QCOMPARE(skBCDataBlkRead(0, 1, &block, 1, 0), SK_OK);
    // Only faults in the words count here. A busy or refusing receiver does not: RT 3's words were
    // good, so the BC stores them although RT 1 did not. RT 3's pattern starts with a small
    // transmission count, which cannot be mistaken for the block's initial 0x0100.
    const bool clean = !(blockStatus & (SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR
                                        | SK_BSW_ADDR_MISMATCH | SK_BSW_WORD_COUNT));
    QCOMPARE(block != blockWord(1, 0), clean);
}

void TestFormats::rtToRtRecordKeepsWhatTheTransmitterSent_data()
{
    QTest::addColumn<uint32_t>("wordCount");     // the command's field
    QTest::addColumn<int>("extraWords");
    QTest::addColumn<uint16_t>("recorded");

    QTest::newRow("4 words, 2 too many") << 4u << 2 << uint16_t(6);
    // The field 0 asks for 32 words and the RT sends 34. The record stops at 32, whereas in the
    // first row all six words, two more than asked for, are kept.
    QTest::newRow("32 words, 2 too many") << 0u << 2 << uint16_t(32);
    QTest::newRow("4 words, 1 too few") << 4u << -1 << uint16_t(3);
}

void TestFormats::rtToRtRecordKeepsWhatTheTransmitterSent()
{
    QFETCH(uint32_t, wordCount);
    QFETCH(int, extraWords);
    QFETCH(uint16_t, recorded);

    const QList<MSGSTRUCT> records = runOnce({rtToRt(1, 5, 3, 4, wordCount)}, [=] {
        return sksimSetWordCountError(0, 3, extraWords, SKSIM_ALWAYS);
    });
    QCOMPARE(records.size(), 1);
    // Masked, because a wrong count also makes the receiver stay silent, which adds other bits
    // that rtToRtFaults checks.
    QCOMPARE(records[0].blockStatus & SK_BSW_WORD_COUNT, SK_BSW_WORD_COUNT);
    QCOMPARE(records[0].dataWordCount, recorded);
    QCOMPARE(records[0].dataWords[1], uint16_t(0x0401));
}

void TestFormats::bcWordFaults_data()
{
    QTest::addColumn<Create>("create");
    QTest::addColumn<SetUp>("setUp");
    QTest::addColumn<uint16_t>("blockStatus");
    // Position on the bus with the command as word 0, so data word n of a BC-to-RT message is at n
    // + 1; kNoWord where no single word is bad.
    QTest::addColumn<uint16_t>("badWordIndex");
    QTest::addColumn<uint8_t>("flags");
    QTest::addColumn<uint16_t>("wordCount");       // on the bus
    QTest::addColumn<int>("heldStatus");           // RT 1's status word for transmit status

    // The BC hears its own bad word, which gives the loopback bit, and the RT does not answer,
    // which gives no response.
    const uint16_t lost = kFailed | SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK;
    const uint8_t bad = sksim::tap::kBcWordBad;
    // Once: the transmit status word after it goes out intact.
    auto wordError = [](uint32_t kind, uint16_t word) {
        return SetUp([=] { return sksimSetBcWordError(0, 1, SKSIM_BOTH_BUSES, kind, word, 1); });
    };
    // An RT cannot recognize a command it received badly, so its status is untouched and later
    // reads 0x0800. In the next row the command was valid and only the data was bad, so message
    // error is held.
    QTest::newRow("bad command: ignored")
        << bcToRt(1, 1, 4) << wordError(SKSIM_WORD_PARITY, SKSIM_COMMAND_WORD) << lost
        << uint16_t(0) << bad << uint16_t(5) << int(kRt1);
    QTest::newRow("bad data word: no status, message error")
        << bcToRt(1, 1, 4) << wordError(SKSIM_WORD_MANCHESTER, SKSIM_DATA_WORD(2)) << lost
        << uint16_t(3) << bad << uint16_t(5) << int(kRt1 | kMessageError);
    QTest::newRow("bad last word of a mode code's data")
        << mode(1, 0, 17, true) << wordError(SKSIM_WORD_SYNC, SKSIM_LAST_WORD) << lost
        << uint16_t(1) << bad << uint16_t(2) << int(kRt1 | kMessageError);
    // The BC sends only the command here, so there is no word for the fault to act on. The six
    // words are the command, RT 1's status and its four data words.
    QTest::newRow("a transmit has no BC data word to spoil")
        << rtToBc(1, 2, 4) << wordError(SKSIM_WORD_PARITY, SKSIM_DATA_WORD(0)) << kEnd
        << kNoWord << uint8_t(0) << uint16_t(6) << int(kRt1);
    // A wrong number of words is no fault in any single word, so neither the loopback bit nor a
    // bad word index is expected. The command and six data words make seven.
    QTest::newRow("two words too many")
        << bcToRt(1, 1, 4) << SetUp([] { return sksimSetBcWordCountError(0, 1, 2, 1); })
        << uint16_t(kFailed | SK_BSW_NO_RESPONSE) << kNoWord << sksim::tap::kBcWordCount
        << uint16_t(7) << int(kRt1 | kMessageError);
    QTest::newRow("every word missing")
        << bcToRt(1, 1, 4) << SetUp([] { return sksimSetBcWordCountError(0, 1, -4, 1); })
        << uint16_t(kFailed | SK_BSW_NO_RESPONSE) << kNoWord << sksim::tap::kBcWordCount
        << uint16_t(1) << int(kRt1 | kMessageError);
    // The fault is set for address 31, so it can stay on without touching the status request to RT
    // 1. Nobody answers a broadcast, so there is no no-response bit, and loopback is the BC's only
    // sign of the error.
    QTest::newRow("broadcast data word bad: no RT takes it")
        << bcToRt(31, 1, 4)
        << SetUp([] {
               return sksimSetBcWordError(0, 31, SKSIM_BOTH_BUSES, SKSIM_WORD_PARITY,
                                          SKSIM_DATA_WORD(0), SKSIM_ALWAYS);
           })
        << uint16_t(kFailed | SK_BSW_LOOPBACK) << uint16_t(1) << bad << uint16_t(5)
        << int(kRt1 | kMessageError | kBroadcastReceived);
}

void TestFormats::bcWordFaults()
{
    QFETCH(Create, create);
    QFETCH(SetUp, setUp);
    QFETCH(uint16_t, blockStatus);
    QFETCH(uint16_t, badWordIndex);
    QFETCH(uint8_t, flags);
    QFETCH(uint16_t, wordCount);
    QFETCH(int, heldStatus);

    // The transmit status word that follows is the probe: RT 1 did not answer the faulty message,
    // so this is how its view of that message becomes visible.
    const QList<MSGSTRUCT> records = runOnce({create, txStatus(1)}, setUp);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].blockStatus, blockStatus);
    QCOMPARE(attempts[0].badWordIndex, badWordIndex);
    QCOMPARE(attempts[0].flags, flags);
    QCOMPARE(attempts[0].wordCount, wordCount);
    QCOMPARE(records[1].statusWord1, uint16_t(heldStatus));
    // RT 1 took none of the BC's words.
    uint16_t words[32];
    uint32_t count = 0, transfers = 0;
    // Subaddress 1 is the one the BC-to-RT rows address, the broadcast included.
    QCOMPARE(sksimGetRtReceived(0, 1, 1, words, &count, &transfers), SK_OK);
    QCOMPARE(transfers, 0u);
}

// A late answer stays on the bus: the next command on that bus, started while it lasts, is
// garbled; one on the other bus is not.
void TestFormats::lateAnswerOccupiesTheBus()
{
    const QList<MSGSTRUCT> records = runOnce({rtToBc(1, 2, 2), txStatus(3, 0), txStatus(3)},
                                             [] { return sksimSetResponseTime(0, 1, 20, 1); });
    QCOMPARE(records.size(), 3);
    const Attempt &late = attempts[0];
    // A response time of 20 us is beyond the default timeout of 14. The BC gives up at 20 + 14 =
    // 34 us, yet the tap still lists all four words: the command, the late status and two data
    // words.
    QCOMPARE(late.errors, uint16_t(SK_BSW_NO_RESPONSE));
    QCOMPARE(late.wordCount, uint16_t(4));
    QCOMPARE(late.lateIndex, uint16_t(1));
    QCOMPARE(late.statusIndex, uint16_t(1));
    QCOMPARE(late.words[1], kRt1);
    QCOMPARE(late.responseTenthsUs, uint16_t(200));
    QCOMPARE(late.endUs - late.startUs, uint64_t(20 + 14));
    // The silence is 2 us shorter than the response time, so the answer starts at 38 us, and its
    // three words last until 98.
    QCOMPARE(late.lateEndUs - late.startUs, uint64_t(20 + 18 + 3 * 20));
    QCOMPARE(records[0].statusWord1Valid, uint16_t(0));
    QCOMPARE(records[0].dataWordCount, uint16_t(0));

    // Bus B is free.
    QCOMPARE(records[1].blockStatus, uint16_t(kEnd | SK_BSW_BUS_B));
    QCOMPARE(records[1].statusWord1, kRt3);
    // The third message starts on bus A 90 us in, while the late words last until 98.
    const Attempt &garbled = attempts[2];
    // The first message ends at 34 us, the one on bus B runs from 38 to 86, and after another gap
    // of 4 us the third starts at 90, inside the late answer.
    QCOMPARE(garbled.startUs - late.startUs, uint64_t(34 + 4 + 48 + 4));
    QCOMPARE(garbled.flags, uint8_t(sksim::tap::kBcWordBad | sksim::tap::kGarbled));
    // The command itself is the garbled word. RT 3 does not recognize it and stays silent,
    // although the same RT answered on bus B just before.
    QCOMPARE(garbled.badWordIndex, uint16_t(0));
    QCOMPARE(records[2].blockStatus, uint16_t(kFailed | SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK));
}

void TestFormats::dataBlockReadAndBcState()
{
    // An arbitrary value that is no result of the call: after the refused call it must still be
    // 99, so an error leaves the caller's variable alone.
    uint32_t state = 99;
    uint16_t words[4] = {};
    QCOMPARE(skBCGetState(0, &state), SK_ERR_NOT_INITIALIZED);
    QCOMPARE(skBCDataBlkRead(0, 1, words, 1, 0), SK_ERR_NOT_INITIALIZED);
    QCOMPARE(state, 99u);
    // Uses the shared demo schedule instead of runOnce, since this test needs to look at the BC's
    // state between setup, start and run.
    QCOMPARE(setUpManualDemo(0, kBusA), SK_OK);
    QCOMPARE(skBCGetState(0, nullptr), SK_ERR_NULL_POINTER);
    QCOMPARE(skBCGetState(0, &state), SK_OK);
    QCOMPARE(state, uint32_t(SK_BC_STOPPED));
    QCOMPARE(skBCStart(0, 100, 2), SK_OK);
    QCOMPARE(skBCGetState(0, &state), SK_OK);
    QCOMPARE(state, uint32_t(SK_BC_RUNNING));
    // Two passes were ordered, and the clock is advanced by five frames. The BC must end as
    // finished by itself and not run on with the clock.
    QCOMPARE(sksimRunFrames(0, 5), SK_OK);
    QCOMPARE(skBCGetState(0, &state), SK_OK);
    QCOMPARE(state, uint32_t(SK_BC_FINISHED));

    // Msg 2's answer from RT 1 landed in data block 2: the counting pattern of its second pass.
    QCOMPARE(skBCDataBlkRead(0, 2, words, 4, 0), SK_OK);
    QCOMPARE(std::vector<uint16_t>(words, words + 4), std::vector<uint16_t>({2, 0x0201, 0x0202, 0x0203}));
    // Words 30 and 31 are the end of a 32-word block: 0x021F is subaddress 2 and index 31. Asking
    // for three words from the same offset goes one past the end and is refused as a whole.
    QCOMPARE(skBCDataBlkRead(0, 2, words, 2, 30), SK_OK);
    QCOMPARE(words[1], uint16_t(0x021F));
    QCOMPARE(skBCDataBlkRead(0, 2, words, 3, 30), SK_ERR_BAD_RANGE);
    QCOMPARE(skBCDataBlkRead(0, 9, words, 1, 0), SK_ERR_NO_DATA_BLOCK);
    QCOMPARE(skBCDataBlkRead(0, 0, words, 1, 0), SK_ERR_BAD_ID);
    QCOMPARE(skBCDataBlkRead(0, 2, words, 0, 0), SK_ERR_BAD_COUNT);
    QCOMPARE(skBCDataBlkRead(0, 2, nullptr, 1, 0), SK_ERR_NULL_POINTER);
    // Offset plus count would wrap to 0 in 32 bits, so the range check must not rely on that sum.
    QCOMPARE(skBCDataBlkRead(0, 2, words, 1, 0xFFFFFFFF), SK_ERR_BAD_RANGE);

    // Stopping is also accepted after the schedule has run out, and it turns finished into
    // stopped.
    QCOMPARE(skBCStop(0), SK_OK);
    QCOMPARE(skBCGetState(0, &state), SK_OK);
    QCOMPARE(state, uint32_t(SK_BC_STOPPED));
}

// The tests move the clock themselves and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestFormats)
#include "tst_formats.moc"
