// SPDX-License-Identifier: Apache-2.0
// RT models: a test program's own callback answers for RT 5, told of every format, with the
// card's protocol and faults on top; its calls back into the library, a slow callback, a reply
// out of range and its release while the bus controller runs.
#include "demoschedule.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Behaviour = std::function<void(const SKSIM_RT_COMMAND &, SKSIM_RT_REPLY &)>;
using SetUp = std::function<int16_t()>;

// RT 5 is the address the schedule talks to and the model answers for. RT 1, the sender of the RT
// to RT transfer, stays one of the card's own terminals.
constexpr uint16_t kModelRt = 5;
// A status word carries the RT address in its top five bits, so 5 << 11 = 0x2800 is a status with
// no flag set. The tests OR single flags into it, and command words for this RT start from the
// same bits.
constexpr uint16_t kModelStatus = kModelRt << 11;
constexpr uint16_t kWords = 4;
constexpr uint16_t kTransmitVectorWord = 16;

// One pass sends block 1 to RT 5 subaddress 1, fetches 4 words from its subaddress 2, asks it
// for its vector word and makes RT 1 send it 4 words (RT to RT), in that order.
enum Record { Receive, Transmit, VectorWord, RtToRt, kRecordsPerPass };

uint16_t sentWord(int i)
{
    return uint16_t(0x1100 + i);
}

// Message, data block and opcode share one number from 1 to 4, and the frame lists the opcodes in
// that order. The Record enumerators, which start at 0, can therefore index both the history
// records and the commands the model was told of.
int16_t createSchedule(int16_t dev, uint32_t frameTime)
{
    uint16_t words[kWords];
    for (int i = 0; i < kWords; ++i)
        words[i] = sentWord(i);
    const uint16_t opcodes[] = {1, 2, 3, 4};
    const uint32_t busA = SK_MSG_BUS_A;
    // A braced list evaluates its calls from left to right, so the blocks exist before the
    // messages that name them, and the messages before the opcodes and the frame. A failed call
    // does not stop the later ones; the loop below returns the first failure.
    const int16_t statuses[] = {
        skBCDataBlkCreate(dev, 1, kWords, words, kWords),
        skBCDataBlkCreate(dev, 2, kWords, nullptr, 0),
        skBCDataBlkCreate(dev, 3, 1, nullptr, 0),
        skBCDataBlkCreate(dev, 4, kWords, nullptr, 0),
        skBCMsgCreateBCtoRT(dev, 1, 1, kModelRt, 1, kWords, 0, busA),
        skBCMsgCreateRTtoBC(dev, 2, 2, kModelRt, 2, kWords, 0, busA),
        skBCMsgCreateMode(dev, 3, 3, kModelRt, 1, kTransmitVectorWord, 0, busA),
        skBCMsgCreateRTtoRT(dev, 4, 4, kModelRt, 3, 1, 4, kWords, 0, busA),
        skBCOpCodeCreate(dev, 1, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 1, 0, 0),
        skBCOpCodeCreate(dev, 2, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 2, 0, 0),
        skBCOpCodeCreate(dev, 3, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 3, 0, 0),
        skBCOpCodeCreate(dev, 4, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 4, 0, 0),
        skBCFrameCreate(dev, 100, SK_FRAME_MAJOR, opcodes, 4, frameTime, 0),
        skBCInstallHBuf(dev, 5000),
    };
    for (int16_t status : statuses)
        if (status != SK_OK)
            return status;
    return SK_OK;
}

// Initialises `dev` with the schedule and starts `passes` passes (-1: until stopped).
int16_t startChannel(int16_t dev, bool manualClock, uint32_t frameTime = 1000, int32_t passes = -1)
{
    // The clock is chosen before the channel is initialised. A model or fault a test has set up
    // earlier stays in force through these steps, which is why tests install first and call this
    // last. Each test of a status relies on SK_OK being zero.
    if (int16_t status = sksimSetManualClock(dev, manualClock))
        return status;
    if (int16_t status = skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0))
        return status;
    if (int16_t status = createSchedule(dev, frameTime))
        return status;
    return skBCStart(dev, 100, passes);
}

// A model that keeps what it was told and answers as `behaviour` says.
struct Model {
    // May be left empty: the model then only records, and the reply goes back just as the library
    // prepared it.
    Behaviour behaviour;
    std::vector<SKSIM_RT_COMMAND> told;     // on the manual clock only: the test's thread
    // Atomic because tests read it from their own thread while another one may be running the
    // callback.
    std::atomic<int> calls {0};

    // The library takes a plain function pointer, so this static function gets its object back
    // from the user pointer that install() passed.
    static void call(void *user, const SKSIM_RT_COMMAND *command, SKSIM_RT_REPLY *reply)
    {
        Model &model = *static_cast<Model *>(user);
        // Counted before the behaviour runs, so a behaviour that tests for calls == 1 acts on the
        // very first command.
        ++model.calls;
        // Channels can run without a pass limit, so the list stops growing at 1000 commands while
        // the calls are still counted.
        if (model.told.size() < 1000)
            model.told.push_back(*command);
        if (model.behaviour)
            model.behaviour(*command, *reply);
    }

    // Registers this object's address, so the Model has to stay alive for as long as the channel
    // can still call it: until the model is released or the library is reset.
    int16_t install(int16_t dev = 0)
    {
        return sksimSetRtModel(dev, kModelRt, &Model::call, this);
    }
};

// Takes just the words the record counts, so a transfer that brought no data gives an empty list
// rather than stale array contents.
QList<uint16_t> dataOf(const MSGSTRUCT &record)
{
    return QList<uint16_t>(record.dataWords, record.dataWords + record.dataWordCount);
}

QList<uint16_t> wordsOf(const SKSIM_RT_COMMAND &command)
{
    return QList<uint16_t>(command.dataWords, command.dataWords + command.dataWordCount);
}

QList<uint16_t> sentWords()
{
    QList<uint16_t> words;
    for (int i = 0; i < kWords; ++i)
        words.append(sentWord(i));
    return words;
}

} // namespace

// Lets QTest carry a std::function as a column of reply_data(). The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(SetUp)

class TestRtModels : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void modelIsToldOfEveryFormat();
    void echoRtSendsWhatItLastReceived();
    void counterRtCountsEveryCommand();
    void serviceRequestAfterTheThirdCommand();
    void busyForTheNextCommands();
    void callsBackIntoTheLibraryAreRefused();
    void slowCallbackIsNoFrameOverrunAndLosesNothing();
    void reply_data();
    void reply();
    void replyToAModeCodeStartsEmpty();
    void releaseWhileRunning();
    void resetReleasesAndArgumentsAreChecked();
};

// QtTest calls this after each test function and each data row, also when a failed QCOMPARE has
// returned early, so a model or fault does not reach the next test.
void TestRtModels::cleanup()
{
    sksimReset();
}

void TestRtModels::modelIsToldOfEveryFormat()
{
    Model model;
    QCOMPARE(model.install(), int16_t(SK_OK));
    QCOMPARE(startChannel(0, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 1), int16_t(SK_OK));

    // One pass gives one callback per message. In the RT to RT transfer the model is only the
    // receiver, so it is told once there, and not of the command that goes to RT 1.
    QCOMPARE(int(model.told.size()), int(kRecordsPerPass));
    const SKSIM_RT_COMMAND &receive = model.told[Receive];
    QCOMPARE(receive.dev, int16_t(0));
    QCOMPARE(receive.rtAddr, kModelRt);
    // 0x2800 for RT 5, 1 << 5 for the subaddress and 4 for the word count make 0x2824. The
    // transmit bit, 0x0400, stays clear because the RT receives.
    QCOMPARE(receive.commandWord, uint16_t(kModelStatus | 1 << 5 | kWords));
    QCOMPARE(receive.kind, uint16_t(SKSIM_RT_RECEIVE));
    QCOMPARE(receive.bus, uint16_t(SKSIM_BUS_A));
    QCOMPARE(receive.subAddr, uint16_t(1));
    QCOMPARE(receive.wordCount, kWords);
    QCOMPARE(receive.dataValid, uint16_t(1));
    QCOMPARE(receive.refusal, uint16_t(0));
    QCOMPARE(wordsOf(receive), sentWords());

    const SKSIM_RT_COMMAND &transmit = model.told[Transmit];
    QCOMPARE(transmit.kind, uint16_t(SKSIM_RT_TRANSMIT));
    QCOMPARE(transmit.subAddr, uint16_t(2));
    QCOMPARE(transmit.wordCount, kWords);
    // A transmit command brings no data to the RT, so the count of words told is 0 although
    // wordCount asks for 4.
    QCOMPARE(transmit.dataWordCount, uint16_t(0));

    const SKSIM_RT_COMMAND &mode = model.told[VectorWord];
    QCOMPARE(mode.kind, uint16_t(SKSIM_RT_MODE_CODE));
    QCOMPARE(mode.modeCode, kTransmitVectorWord);
    // The schedule gives a mode code no subaddress; the library sends it with 31, one of the two
    // subaddress values that mark a mode code.
    QCOMPARE(mode.subAddr, uint16_t(31));

    // RT 1 sends its counting pattern from subaddress 4 to the model's subaddress 3.
    const SKSIM_RT_COMMAND &fromRt = model.told[RtToRt];
    QCOMPARE(fromRt.kind, uint16_t(SKSIM_RT_RECEIVE));
    QCOMPARE(fromRt.subAddr, uint16_t(3));
    // The outer parentheses keep the commas of the braced list from being taken as further
    // arguments of the QCOMPARE macro.
    QCOMPARE(wordsOf(fromRt), (QList<uint16_t> {0x0001, 0x0401, 0x0402, 0x0403}));

    // The card's terminal kept what it took, as for its own RTs.
    uint16_t words[32];
    uint32_t count = 0;
    uint32_t transfers = 0;
    QCOMPARE(sksimGetRtReceived(0, kModelRt, 1, words, &count, &transfers), int16_t(SK_OK));
    QCOMPARE(QList<uint16_t>(words, words + count), sentWords());
}

void TestRtModels::echoRtSendsWhatItLastReceived()
{
    QList<uint16_t> last;
    Model model;
    // Within a pass the receive comes before the transmit, so the answer holds the words of the
    // same pass. The RT to RT words arrive on subaddress 3, and the subaddress test keeps them out
    // of the echo.
    model.behaviour = [&last](const SKSIM_RT_COMMAND &command, SKSIM_RT_REPLY &reply) {
        if (command.kind == SKSIM_RT_RECEIVE && command.subAddr == 1 && command.dataValid)
            last = wordsOf(command);
        if (command.kind == SKSIM_RT_TRANSMIT) {
            reply.dataWordCount = uint16_t(last.size());
            std::copy(last.begin(), last.end(), reply.dataWords);
        }
    };
    QCOMPARE(model.install(), int16_t(SK_OK));
    QCOMPARE(startChannel(0, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 1), int16_t(SK_OK));
    // Block 1 is rewritten between two runs of one frame each, so the first pass has to echo
    // 0x1100 to 0x1103 and the second 0xA to 0xD.
    const uint16_t changed[kWords] = {0xA, 0xB, 0xC, 0xD};
    QCOMPARE(skBCDataBlkWrite(0, 1, changed, kWords, 0), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 1), int16_t(SK_OK));

    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 2 * kRecordsPerPass);
    QCOMPARE(records[Transmit].blockStatus, uint16_t(SK_BSW_END_OF_MSG));
    QCOMPARE(dataOf(records[Transmit]), sentWords());
    QCOMPARE(dataOf(records[kRecordsPerPass + Transmit]),
             QList<uint16_t>(changed, changed + kWords));
}

void TestRtModels::counterRtCountsEveryCommand()
{
    uint16_t commands = 0;
    Model model;
    // The loop limit is the count already in the reply: for a transmit command it comes preset to
    // the number of words asked for, so a model that only fills in data need not set it.
    model.behaviour = [&commands](const SKSIM_RT_COMMAND &command, SKSIM_RT_REPLY &reply) {
        ++commands;
        if (command.kind == SKSIM_RT_TRANSMIT)
            for (uint16_t i = 0; i < reply.dataWordCount; ++i)
                reply.dataWords[i] = uint16_t(commands << 8 | i);
    };
    QCOMPARE(model.install(), int16_t(SK_OK));
    QCOMPARE(startChannel(0, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 3), int16_t(SK_OK));

    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 3 * kRecordsPerPass);
    for (int pass = 0; pass < 3; ++pass) {
        // The transmit is the second of four commands in a pass, so the passes see counts 2, 6 and
        // 10. The words of the second pass are then 0x0600 to 0x0603. A command missed or told
        // twice would shift the later values.
        const uint16_t count = uint16_t(pass * kRecordsPerPass + 2);
        QCOMPARE(dataOf(records[pass * kRecordsPerPass + Transmit]),
                 (QList<uint16_t> {uint16_t(count << 8), uint16_t(count << 8 | 1),
                                   uint16_t(count << 8 | 2), uint16_t(count << 8 | 3)}));
    }
}

void TestRtModels::serviceRequestAfterTheThirdCommand()
{
    constexpr uint16_t kVector = 0xBEEF;
    int commands = 0;
    Model model;
    // The request is made once, in the reply to the third command, and not repeated. What the
    // later records show is therefore state the library keeps for the RT between callbacks.
    model.behaviour = [&commands](const SKSIM_RT_COMMAND &, SKSIM_RT_REPLY &reply) {
        if (++commands == 3) {
            reply.serviceRequest = 1;
            reply.vectorWord = kVector;
        }
    };
    QCOMPARE(model.install(), int16_t(SK_OK));
    QCOMPARE(startChannel(0, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 2), int16_t(SK_OK));
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 2 * kRecordsPerPass);

    // The third command, transmit vector word of the first pass, gets the card's vector word.
    QCOMPARE(records[VectorWord].statusWord1, kModelStatus);
    // The request takes effect after the command that raised it: this record still has a plain
    // status and the vector word 0, although its own callback supplied 0xBEEF.
    QCOMPARE(dataOf(records[VectorWord]), QList<uint16_t> {0});
    // From then on the status words carry service request, which the BC's status mask counts,
    // until transmit vector word has taken the model's vector word.
    const uint16_t requested = kModelStatus | 0x0100;
    const uint16_t flagged = SK_BSW_END_OF_MSG | SK_BSW_ERROR | SK_BSW_STATUS_SET;
    // In an RT to RT record the receiving RT's status is the second one, so the model's flags are
    // looked for in statusWord2 here and in statusWord1 elsewhere.
    QCOMPARE(records[RtToRt].statusWord2, requested);
    QCOMPARE(records[kRecordsPerPass + Receive].statusWord1, requested);
    QCOMPARE(records[kRecordsPerPass + Receive].blockStatus, flagged);
    QCOMPARE(records[kRecordsPerPass + Transmit].statusWord1, requested);
    QCOMPARE(records[kRecordsPerPass + VectorWord].statusWord1, requested);
    QCOMPARE(dataOf(records[kRecordsPerPass + VectorWord]), QList<uint16_t> {kVector});
    // The seventh command, transmit vector word of the second pass, still carries the request and
    // delivers 0xBEEF. The eighth is the first with the flag cleared.
    QCOMPARE(records[kRecordsPerPass + RtToRt].statusWord2, kModelStatus);
    QCOMPARE(records[kRecordsPerPass + RtToRt].blockStatus, uint16_t(SK_BSW_END_OF_MSG));
}

void TestRtModels::busyForTheNextCommands()
{
    Model model;
    // The behaviour reads the counter of the model that owns it. Asking for two busy commands in
    // the first reply leaves that first command itself unaffected.
    model.behaviour = [&model](const SKSIM_RT_COMMAND &, SKSIM_RT_REPLY &reply) {
        if (model.calls == 1)
            reply.busyCommands = 2;
    };
    QCOMPARE(model.install(), int16_t(SK_OK));
    QCOMPARE(startChannel(0, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 2), int16_t(SK_OK));
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 2 * kRecordsPerPass);

    // Busy refuses the data commands after the first: the transmit and the RT to RT receive.
    const uint16_t busy = kModelStatus | 0x0008;
    QCOMPARE(records[Receive].statusWord1, kModelStatus);
    QCOMPARE(records[Transmit].statusWord1, busy);
    QCOMPARE(records[Transmit].dataWordCount, uint16_t(0));
    QCOMPARE(records[RtToRt].statusWord2, busy);
    QCOMPARE(records[kRecordsPerPass + Transmit].statusWord1, kModelStatus);
    QCOMPARE(records[kRecordsPerPass + Transmit].dataWordCount, kWords);
    QCOMPARE(records[kRecordsPerPass + RtToRt].statusWord2, kModelStatus);
}

void TestRtModels::callsBackIntoTheLibraryAreRefused()
{
    std::vector<int16_t> refused;
    // Starts as an error, so the check for SK_OK below also fails if the callback never got as far
    // as this call.
    int16_t textStatus = SK_ERR_RESOURCE;
    char text[128] = {};
    uint16_t rt = 0;
    Model model;
    model.behaviour = [&](const SKSIM_RT_COMMAND &command, SKSIM_RT_REPLY &) {
        // The calls are tried during the first command only. Later commands return at once, so the
        // vector keeps the eleven results of that one callback.
        if (!refused.empty())
            return;
        const uint16_t word = 1;
        MSGSTRUCT record;
        uint32_t count = 0;
        uint32_t lost = 0;
        SKSIM_COUNTERS counters;
        uint16_t tr, subAddr, wordCount;
        // Some of these calls name channel 1 or all channels, while the callback runs on channel
        // 0. The refusal thus covers other channels too, and not just the one that is waiting for
        // the callback to return.
        refused = {
            skBCDataBlkWrite(0, 1, &word, 1, 0),
            skBCGetHBufMsgDecoded(0, &record, &count, &lost, 0),
            skBCStop(0),
            skFree(0),
            skInitialize(1, 0, SK_MODE_BC, 0, 0, 0),
            sksimRunFrames(0, 1),
            sksimReset(),
            sksimSetRtModel(0, kModelRt, nullptr, nullptr),
            sksimSetRtBusy(SKSIM_ALL_CHANNELS, 1, 1),
            sksimSetManualClock(1, 1),
            sksimGetCountersSized(1, &counters, sizeof counters),
        };
        // These two calls only translate a code and split a word, so they work inside a callback.
        // The command word is 0x2824 here, which gives RT 5.
        textStatus = skGetErrorText(SK_ERR_IN_RT_MODEL, text, sizeof text);
        skCmdWordParse(command.commandWord, &rt, &tr, &subAddr, &wordCount);
    };
    QCOMPARE(model.install(), int16_t(SK_OK));
    QCOMPARE(startChannel(0, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 2), int16_t(SK_OK));

    QCOMPARE(refused, std::vector<int16_t>(11, SK_ERR_IN_RT_MODEL));
    QCOMPARE(textStatus, int16_t(SK_OK));
    QCOMPARE(QString(text),
             QString("Not allowed in an RT model's callback: the call would wait for the channel"));
    QCOMPARE(rt, kModelRt);
    // Nothing the refused calls asked for happened: the channel runs on with its model.
    QCOMPARE(model.calls.load(), 2 * kRecordsPerPass);
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 2 * kRecordsPerPass);
    QCOMPARE(dataOf(records[Receive]), sentWords());
    QCOMPARE(records[Transmit].statusWord1, kModelStatus);
}

void TestRtModels::slowCallbackIsNoFrameOverrunAndLosesNothing()
{
    // A callback that sleeps past the 10 ms frame once, in real time and on the manual clock:
    // the passes fit their frame on the bus, so none overruns, and the schedule keeps its
    // frame starts, the later passes catching up instead of starting later.
    constexpr uint16_t kFrameTicks = 10000 / 2;     // time tags count 2 us
    for (const bool manualClock : {false, true}) {
        Model model;
        // The sleep lasts 30 ms, three whole frames, and happens in the first command, so the
        // later passes are already due when it ends.
        model.behaviour = [&model](const SKSIM_RT_COMMAND &, SKSIM_RT_REPLY &) {
            if (model.calls == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
        };
        QCOMPARE(model.install(), int16_t(SK_OK));
        // Frame time 100 is the 10 ms frame, and three passes let the run finish by itself.
        QCOMPARE(startChannel(0, manualClock, 100, 3), int16_t(SK_OK));
        if (manualClock)
            QCOMPARE(sksimRunFrames(0, 3), int16_t(SK_OK));
        uint32_t state = SK_BC_RUNNING;
        // In real time the passes run on after skBCStart has returned, so the state is polled
        // before counters and records are read. On the manual clock sksimRunFrames has already
        // done the work.
        QVERIFY(waitFor([&state] { return skBCGetState(0, &state) == SK_OK
                                          && state == SK_BC_FINISHED; }));

        SKSIM_COUNTERS counters {};
        QCOMPARE(sksimGetCountersSized(0, &counters, sizeof counters), int16_t(SK_OK));
        QCOMPARE(counters.executed, uint64_t(3 * kRecordsPerPass));
        QCOMPARE(counters.stored, counters.executed);
        QCOMPARE(counters.frameOverruns, uint64_t(0));
        const QList<MSGSTRUCT> records = readAll(0);
        QCOMPARE(records.size(), 3 * kRecordsPerPass);
        for (int i = 0; i < records.size(); ++i) {
            QCOMPARE(records[i].blockStatus, uint16_t(SK_BSW_END_OF_MSG));
            // Each record is compared with the same transfer of the first pass: record 9 is
            // transfer 1 of pass 2, so its tag must lie 2 * 5000 = 10000 ticks after that of
            // record 1. The cast keeps the difference correct if the 16-bit tag wraps.
            QCOMPARE(uint16_t(records[i].timeTag - records[i % kRecordsPerPass].timeTag),
                     uint16_t(i / kRecordsPerPass * kFrameTicks));
        }
        QCOMPARE(skFree(0), int16_t(SK_OK));
        // The model lives only for this turn of the loop, so the reset has to release it here;
        // cleanup() would come after the object is gone.
        sksimReset();
    }
}

// Each row describes one reply to the transmit command and the record it should leave. Status and
// data words are given as int so that -1 can stand for a value that is absent.
void TestRtModels::reply_data()
{
    QTest::addColumn<SetUp>("setUp");
    QTest::addColumn<int>("count");         // the reply's data word count
    QTest::addColumn<int>("statusBits");    // the reply's status bits
    QTest::addColumn<int>("blockStatus");   // of the transmit record
    QTest::addColumn<int>("statusWord");    // -1: none valid
    QTest::addColumn<int>("dataWords");     // in the record
    QTest::addColumn<int>("refusal");       // what the model was told; -1: not told at all

    const int end = SK_BSW_END_OF_MSG;
    const int wordCount = SK_BSW_END_OF_MSG | SK_BSW_ERROR | SK_BSW_WORD_COUNT;
    // Declared as SetUp and not as a bare lambda, because the type streamed into a row has to
    // match the column's type exactly. The rows that need a fault wrap their lambda in SetUp for
    // the same reason.
    const SetUp none = [] { return int16_t(SK_OK); };
    QTest::newRow("as asked") << none << 4 << 0 << end << int(kModelStatus) << 4 << 0;
    QTest::newRow("no words") << none << 0 << 0 << wordCount << int(kModelStatus) << 0 << 0;
    QTest::newRow("one too few") << none << 3 << 0 << wordCount << int(kModelStatus) << 3 << 0;
    QTest::newRow("one too many") << none << 5 << 0 << wordCount << int(kModelStatus) << 5 << 0;
    // A reply count far past the limit is cut to the 32 words a transfer can hold and recorded as
    // a word count error.
    QTest::newRow("beyond any") << none << 65535 << 0 << wordCount << int(kModelStatus) << 32
                                << 0;
    QTest::newRow("address bits ignored")
        << none << 4 << 0xF800 << end << int(kModelStatus) << 4 << 0;
    QTest::newRow("subsystem flag")
        << none << 4 << 0x0004 << (end | SK_BSW_ERROR | SK_BSW_STATUS_SET)
        << int(kModelStatus | 0x0004) << 4 << 0;
    // The model sets busy itself, so the RT sends its status alone and the four words are dropped.
    // It was told refusal 0, since the card had no reason to refuse; in the busy fault row the
    // card decides first and the model is told 0x0008.
    QTest::newRow("busy bit") << none << 4 << 0x0008
                              << (end | SK_BSW_ERROR | SK_BSW_STATUS_SET)
                              << int(kModelStatus | 0x0008) << 0 << 0;
    QTest::newRow("message error bit")
        << none << 4 << 0x0400 << (end | SK_BSW_ERROR | SK_BSW_MSG_ERROR)
        << int(kModelStatus | 0x0400) << 0 << 0;
    // The catalogue's faults apply on top of the model.
    QTest::newRow("word count fault")
        << SetUp([] { return sksimSetWordCountError(0, kModelRt, -1, SKSIM_ALWAYS); }) << 4 << 0
        << wordCount << int(kModelStatus) << 3 << 0;
    QTest::newRow("busy fault")
        << SetUp([] { return sksimSetRtBusy(0, kModelRt, SKSIM_ALWAYS); }) << 4 << 0
        << (end | SK_BSW_ERROR | SK_BSW_STATUS_SET) << int(kModelStatus | 0x0008) << 0 << 0x0008;
    // The schedule uses bus A only, so the RT never answers. The model is not called either, which
    // leaves the told value at its initial -1.
    QTest::newRow("silent on bus A")
        << SetUp([] { return sksimSetRt(0, kModelRt, SKSIM_RT_PRESENT | SKSIM_RT_SILENT_A); })
        << 4 << 0 << (end | SK_BSW_ERROR | SK_BSW_NO_RESPONSE) << -1 << 0 << -1;
}

void TestRtModels::reply()
{
    QFETCH(SetUp, setUp);
    QFETCH(int, count);
    QFETCH(int, statusBits);
    QFETCH(int, blockStatus);
    QFETCH(int, statusWord);
    QFETCH(int, dataWords);
    QFETCH(int, refusal);

    int told = -1;
    Model model;
    // The row's values apply to the transmit command alone; the other three messages get the reply
    // as prepared. The whole word array is filled, so a reply longer than asked sends known
    // values: the fifth word of the row with one too many is 0xD004.
    model.behaviour = [&](const SKSIM_RT_COMMAND &command, SKSIM_RT_REPLY &reply) {
        if (command.kind != SKSIM_RT_TRANSMIT)
            return;
        told = command.refusal;
        reply.dataWordCount = uint16_t(count);
        reply.statusBits = uint16_t(statusBits);
        for (int i = 0; i < SKSIM_RT_MAX_REPLY_WORDS; ++i)
            reply.dataWords[i] = uint16_t(0xD000 + i);
    };
    QCOMPARE(model.install(), int16_t(SK_OK));
    // The fault goes in after the model and before the channel starts, which shows that the two
    // work together and that both outlast skInitialize.
    QCOMPARE(setUp(), int16_t(SK_OK));
    QCOMPARE(startChannel(0, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 1), int16_t(SK_OK));

    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), int(kRecordsPerPass));
    const MSGSTRUCT &record = records[Transmit];
    QCOMPARE(int(record.blockStatus), blockStatus);
    // The status word means something only when its valid flag is set, so a missing answer is
    // turned into the -1 of the table.
    QCOMPARE(record.statusWord1Valid ? int(record.statusWord1) : -1, statusWord);
    QCOMPARE(int(record.dataWordCount), dataWords);
    for (int i = 0; i < dataWords; ++i)
        QCOMPARE(record.dataWords[i], uint16_t(i < count ? 0xD000 + i : 0));
    QCOMPARE(told, refusal);
}

// The reply to a mode code that sends no data word starts with no words at all, as to any
// command: not with the RT's built-in-test word, which only transmit built-in-test word sends.
void TestRtModels::replyToAModeCodeStartsEmpty()
{
    constexpr uint16_t kSynchronize = 1;
    QList<int> firstWords;
    Model model;
    model.behaviour = [&](const SKSIM_RT_COMMAND &, SKSIM_RT_REPLY &reply) {
        // Notes the reply exactly as the library hands it over, before anything is written to it.
        firstWords << reply.dataWordCount << reply.dataWords[0];
    };
    QCOMPARE(model.install(), int16_t(SK_OK));
    // Both mode words are set to values other than 0, so either of them turning up in the prepared
    // reply would break the comparison with {0, 0}.
    QCOMPARE(sksimSetRtModeWords(0, kModelRt, 0x7EC7, 0xB17B), int16_t(SK_OK));
    QCOMPARE(sksimSetManualClock(0, true), int16_t(SK_OK));
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), int16_t(SK_OK));
    const uint16_t opcodes[] = {1};
    // The data block is 0 because this mode code carries no data word. The test looks only at what
    // the callback saw, so it installs no history buffer.
    QCOMPARE(skBCMsgCreateMode(0, 1, 0, kModelRt, 1, kSynchronize, 0, SK_MSG_BUS_A),
             int16_t(SK_OK));
    QCOMPARE(skBCOpCodeCreate(0, 1, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, 1, 0, 0),
             int16_t(SK_OK));
    QCOMPARE(skBCFrameCreate(0, 100, SK_FRAME_MAJOR, opcodes, 1, 1000, 0), int16_t(SK_OK));
    QCOMPARE(skBCStart(0, 100, 1), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(0, 1), int16_t(SK_OK));
    QCOMPARE(firstWords, QList<int>({0, 0}));
}

void TestRtModels::releaseWhileRunning()
{
    Model model;
    QCOMPARE(model.install(), int16_t(SK_OK));
    // Frame time 0 runs the passes back to back without a limit, so the release below falls into a
    // busy channel.
    QCOMPARE(startChannel(0, true, 0), int16_t(SK_OK));
    ManualRunner runner(0);
    QVERIFY(waitFor([&model] { return model.calls > 100; }));
    QCOMPARE(sksimSetRtModel(0, kModelRt, nullptr, nullptr), int16_t(SK_OK));
    // Read after the release has returned. From then on the number must not change, which also
    // means that the Model could be destroyed at this point.
    const int callsAtRelease = model.calls;

    // The run goes on without the model: no callback after the release returned, and the
    // address has no RT of the card's, so it does not answer.
    const QList<uint64_t> before = countersOf(0);
    QVERIFY(!before.isEmpty());
    // Waits until the first counter has moved on by more than 100, so the channel has had many
    // chances to call the model again. An empty list gives value(0) = 0, which just lets the wait
    // go on.
    QVERIFY(waitFor([&before] { return countersOf(0).value(0) > before[0] + 100; }));
    QCOMPARE(model.calls.load(), callsAtRelease);
    QCOMPARE(skBCStop(0), int16_t(SK_OK));
    // The runner has to be finished before the records are read; the last of them then surely
    // dates from after the release and shows no response.
    QVERIFY(runner.waitForEnd());
    const QList<MSGSTRUCT> records = readAll(0);
    QVERIFY(records.size() >= 100);
    QCOMPARE(records.last().blockStatus,
             uint16_t(SK_BSW_END_OF_MSG | SK_BSW_ERROR | SK_BSW_NO_RESPONSE));
}

void TestRtModels::resetReleasesAndArgumentsAreChecked()
{
    Model model;
    QCOMPARE(sksimSetRtModel(32, kModelRt, &Model::call, &model), int16_t(SK_ERR_BAD_DEVICE));
    // RT address 31 is the broadcast address of MIL-STD-1553, so it belongs to no single terminal
    // and cannot have a model.
    QCOMPARE(sksimSetRtModel(0, 31, &Model::call, &model), int16_t(SK_ERR_BAD_RT_ADDRESS));

    // Every channel's RT 5, each told its own channel.
    QCOMPARE(model.install(SKSIM_ALL_CHANNELS), int16_t(SK_OK));
    // Channel 1 is used so that the channel number the model is told differs from the default 0.
    QCOMPARE(startChannel(1, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(1, 1), int16_t(SK_OK));
    QCOMPARE(int(model.told.size()), int(kRecordsPerPass));
    QCOMPARE(model.told[0].dev, int16_t(1));

    QCOMPARE(sksimReset(), int16_t(SK_OK));
    QCOMPARE(startChannel(1, true), int16_t(SK_OK));
    QCOMPARE(sksimRunFrames(1, 1), int16_t(SK_OK));
    // The second run adds nothing to the four commands of the first, so the reset has released the
    // model. Its address is then without a terminal, and the first record shows no response.
    QCOMPARE(int(model.told.size()), int(kRecordsPerPass));
    QCOMPARE(readAll(1).first().blockStatus,
             uint16_t(SK_BSW_END_OF_MSG | SK_BSW_ERROR | SK_BSW_NO_RESPONSE));
}

QTEST_GUILESS_MAIN(TestRtModels)
#include "tst_rtmodels.moc"
