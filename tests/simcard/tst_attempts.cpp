// SPDX-License-Identifier: Apache-2.0
// The bus engine's record of each attempt of a transfer, as a bus tap will publish it, on the
// manual clock. Built into this program with the card's code, so that it can watch the
// channel's inside.
#include "card.h"
#include "demoschedule.h"

#include <QtTest>

#include <functional>
#include <vector>

using sksim::tap::Attempt;
using sksim::tap::kNoWord;
using sksim::tap::WordError;
using SetUp = std::function<int16_t()>;
Q_DECLARE_METATYPE(SetUp)
Q_DECLARE_METATYPE(WordError)

class TestBusAttempts : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void demoScheduleAttempts();
    void retryOnTheOtherBus();
    void faultedAttempts_data();
    void faultedAttempts();

private:
    // Records every attempt that completes on channel 0 from now on.
    void watchAttempts();

    std::vector<Attempt> attempts;
};

void TestBusAttempts::watchAttempts()
{
    attempts.clear();
    sksim::card().channels[0].withData(sksim::Channel::Require::Nothing,
                                       [this](sksim::ChannelData &data) {
                                           data.attemptObserver = [this](const Attempt &attempt) {
                                               attempts.push_back(attempt);
                                           };
                                           return SK_OK;
                                       });
}

void TestBusAttempts::cleanup()
{
    sksim::card().channels[0].withData(sksim::Channel::Require::Nothing,
                                       [](sksim::ChannelData &data) {
                                           data.attemptObserver = nullptr;
                                           return SK_OK;
                                       });
    sksimReset();
}

void TestBusAttempts::demoScheduleAttempts()
{
    QCOMPARE(setUpManualDemo(0, SK_MSG_BUS_A), SK_OK);
    watchAttempts();
    QCOMPARE(skBCStart(0, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 2), SK_OK);
    uint64_t startNs = 0;
    QCOMPARE(sksimGetStartTime(0, &startNs), SK_OK);
    QCOMPARE(attempts.size(), size_t(8));

    const uint16_t commands[] = {kCmdMsg1, kCmdMsg2, kCmdMsg3, kCmdMsg4};
    const uint16_t statusWords[] = {0x0800, 0x0800, 0x1800, 0x1800};
    const uint64_t periodUs = 100000;
    for (int i = 0; i < 8; ++i) {
        const Attempt &attempt = attempts[i];
        const int pass = i / 4;
        const int message = i % 4;
        const bool transmit = message % 2 == 1;
        QCOMPARE(attempt.transfer, uint64_t(i));
        QCOMPARE(attempt.pass, uint32_t(pass));
        QCOMPARE(attempt.passStartUs, pass * periodUs);
        QCOMPARE(attempt.framePeriodUs, uint32_t(periodUs));
        QCOMPARE(attempt.startNs, startNs);
        QCOMPARE(attempt.channel, uint16_t(0));
        QCOMPARE(attempt.msgType, uint16_t(transmit ? SK_TYPE_RT_TO_BC : SK_TYPE_BC_TO_RT));
        QCOMPARE(attempt.bus, uint8_t(0));
        QCOMPARE(attempt.retry, uint8_t(0));
        QCOMPARE(attempt.errors, uint16_t(0));
        QCOMPARE(attempt.startUs, pass * periodUs + message * (kTransferUs + kGapUs));
        QCOMPARE(attempt.endUs, attempt.startUs + kTransferUs);
        // The last transfer of a pass is followed by the next pass's first command.
        const uint64_t gapUs =
            message < 3 ? kGapUs : periodUs - 3 * (kTransferUs + kGapUs) - kTransferUs;
        QCOMPARE(attempt.gapUs, uint32_t(gapUs));
        // 8 us from the end of the last word to the status word: 10 us mid-parity to mid-sync.
        QCOMPARE(attempt.responseTenthsUs, uint16_t(100));
        QCOMPARE(attempt.wordError, sksim::tap::WordError::None);
        QCOMPARE(attempt.badWordIndex, kNoWord);

        // Receive: command, 32 data words, status. Transmit: command, status, 32 data words.
        QCOMPARE(attempt.wordCount, uint16_t(34));
        QCOMPARE(attempt.words[0], commands[message]);
        QCOMPARE(attempt.statusIndex, uint16_t(transmit ? 1 : 33));
        QCOMPARE(attempt.words[attempt.statusIndex], statusWords[message]);
        const uint16_t *data = attempt.words + (transmit ? 2 : 1);
        const uint16_t subAddr = uint16_t(message + 1);
        for (uint16_t w = 0; w < 32; ++w) {
            const uint16_t expected = transmit ? (w == 0 ? uint16_t(pass + 1)
                                                         : uint16_t(subAddr << 8 | w))
                                               : (message == 0 ? uint16_t(w % 4 + 1) : w);
            QCOMPARE(data[w], expected);
        }
    }
}

void TestBusAttempts::retryOnTheOtherBus()
{
    sksimReset();
    QCOMPARE(sksimSetManualClock(0, 1), SK_OK);
    QCOMPARE(sksimSetRt(0, 1, SKSIM_RT_SILENT_A), SK_OK);
    QCOMPARE(skInitialize(0, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(skBCConfigRetry(0, 1, SK_RETRY_ALT_BUS, SK_RETRY_ALT_BUS, 0), SK_OK);
    QCOMPARE(createDemoSchedule(0, SK_MSG_BUS_A | SK_MSG_RETRY), SK_OK);
    watchAttempts();
    QCOMPARE(skBCStart(0, 100, 1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    // Messages 1 and 2 go to RT 1 and take two attempts each; RT 3 answers at once.
    QCOMPARE(attempts.size(), size_t(6));

    // No response on bus A: command and data, then the timeout; the retry follows on bus B.
    const uint64_t silentUs = 20 + 32 * 20 + 14;
    const Attempt &first = attempts[0];
    QCOMPARE(first.transfer, uint64_t(0));
    QCOMPARE(first.retry, uint8_t(0));
    QCOMPARE(first.bus, uint8_t(0));
    QCOMPARE(first.errors, uint16_t(SK_BSW_NO_RESPONSE));
    QCOMPARE(first.startUs, uint64_t(0));
    QCOMPARE(first.endUs, silentUs);
    QCOMPARE(first.gapUs, kGapUs);
    QCOMPARE(first.responseTenthsUs, uint16_t(0));
    QCOMPARE(first.wordCount, uint16_t(33));
    QCOMPARE(first.statusIndex, kNoWord);
    QCOMPARE(first.words[0], uint16_t(kCmdMsg1));

    const Attempt &retry = attempts[1];
    QCOMPARE(retry.transfer, uint64_t(0));
    QCOMPARE(retry.retry, uint8_t(1));
    QCOMPARE(retry.bus, uint8_t(1));
    QCOMPARE(retry.errors, uint16_t(0));
    QCOMPARE(retry.startUs, silentUs + kGapUs);
    QCOMPARE(retry.endUs, retry.startUs + kTransferUs);
    QCOMPARE(retry.gapUs, kGapUs);
    QCOMPARE(retry.responseTenthsUs, uint16_t(100));
    QCOMPARE(retry.wordCount, uint16_t(34));
    QCOMPARE(retry.statusIndex, uint16_t(33));
    QCOMPARE(retry.words[33], uint16_t(0x0800));
    QVERIFY(std::equal(first.words, first.words + 33, retry.words));

    // The RT-to-BC message: no response is the command and the timeout alone.
    QCOMPARE(attempts[2].transfer, uint64_t(1));
    QCOMPARE(attempts[2].startUs, retry.endUs + kGapUs);
    QCOMPARE(attempts[2].endUs, attempts[2].startUs + 20 + 14);
    QCOMPARE(attempts[2].wordCount, uint16_t(1));
    QCOMPARE(attempts[3].transfer, uint64_t(1));
    QCOMPARE(attempts[3].bus, uint8_t(1));
    QCOMPARE(attempts[3].statusIndex, uint16_t(1));
    QCOMPARE(attempts[4].transfer, uint64_t(2));
    QCOMPARE(attempts[4].retry, uint8_t(0));
    QCOMPARE(attempts[4].bus, uint8_t(0));

    // The host buffer's record sums the attempts up.
    const QList<MSGSTRUCT> records = readAll(0);
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[0].blockStatus, uint16_t(SK_BSW_END_OF_MSG | SK_BSW_RETRIED | SK_BSW_BUS_B));
}

void TestBusAttempts::faultedAttempts_data()
{
    QTest::addColumn<SetUp>("setUp");
    QTest::addColumn<int>("message");           // 0: Msg 1 (receive), 1: Msg 2 (transmit)
    QTest::addColumn<uint16_t>("errors");
    QTest::addColumn<uint16_t>("wordCount");
    QTest::addColumn<uint16_t>("statusIndex");
    QTest::addColumn<uint16_t>("statusWord");
    QTest::addColumn<uint16_t>("responseTenthsUs");
    QTest::addColumn<uint16_t>("badWordIndex");
    QTest::addColumn<WordError>("wordError");
    QTest::addColumn<uint32_t>("durationUs");

    const uint32_t always = SKSIM_ALWAYS;
    const WordError none = WordError::None;
    auto row = [](const char *name, SetUp setUp, int message, uint16_t errors,
                  uint16_t wordCount, uint16_t statusIndex, uint16_t statusWord,
                  uint16_t responseTenthsUs, uint16_t badWordIndex, WordError wordError,
                  uint32_t durationUs) {
        QTest::newRow(name) << setUp << message << errors << wordCount << statusIndex
                            << statusWord << responseTenthsUs << badWordIndex << wordError
                            << durationUs;
    };

    // A busy or refusing RT's transmit answer is its status word alone.
    row("busy transmit", [=] { return sksimSetRtBusy(0, 1, always); }, 1, SK_BSW_STATUS_SET, 2,
        1, 0x0808, 100, kNoWord, none, 20 + 8 + 20);
    row("busy receive", [=] { return sksimSetRtBusy(0, 1, always); }, 0, SK_BSW_STATUS_SET, 34,
        33, 0x0808, 100, kNoWord, none, kTransferUs);
    row("illegal transmit", [=] { return sksimSetIllegalCommands(0, 1, 0, 1u << 2, always); }, 1,
        SK_BSW_MSG_ERROR, 2, 1, 0x0C00, 100, kNoWord, none, 20 + 8 + 20);
    // A word count error carries the words the RT sent.
    row("two words more", [=] { return sksimSetWordCountError(0, 1, 2, always); }, 1,
        SK_BSW_WORD_COUNT, 36, 1, 0x0800, 100, kNoWord, none, kTransferUs + 40);
    row("six words more", [=] { return sksimSetWordCountError(0, 1, 6, always); }, 1,
        SK_BSW_WORD_COUNT, 40, 1, 0x0800, 100, kNoWord, none, kTransferUs + 120);
    row("two words fewer", [=] { return sksimSetWordCountError(0, 1, -2, always); }, 1,
        SK_BSW_WORD_COUNT, 32, 1, 0x0800, 100, kNoWord, none, kTransferUs - 40);
    // The response time per RT; past the timeout the BC has stopped listening.
    row("response time 12 us", [=] { return sksimSetResponseTime(0, 1, 12, always); }, 1, 0, 34,
        1, 0x0800, 120, kNoWord, none, kTransferUs + 2);
    // The late status word is on the bus, but the BC took none of it ...
    row("response time 15 us: late status word", [=] { return sksimSetResponseTime(0, 1, 15, 1); },
        0, SK_BSW_NO_RESPONSE, 34, 33, 0x0800, 150, kNoWord, none, 20 + 32 * 20 + 14);
    // ... and garbles the next command, which starts while it lasts.
    row("response time 15 us: next command garbled",
        [=] { return sksimSetResponseTime(0, 1, 15, always); }, 1,
        SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK, 1, kNoWord, 0, 0, 0, WordError::Manchester,
        20 + 14);
    row("status word of RT 6", [=] { return sksimSetStatusAddress(0, 1, 6, always); }, 0,
        SK_BSW_ADDR_MISMATCH, 34, 33, 0x3000, 100, kNoWord, none, kTransferUs);
    // A bad word is flagged where it went, with its kind.
    row("parity error in the receive status word", [=] { return sksimSetWordError(0, 1, always); },
        0, SK_BSW_FORMAT_ERROR, 34, 33, 0x0800, 100, 33, WordError::Parity, kTransferUs);
    row("Manchester error in the transmit status word",
        [=] {
            return sksimSetWordErrorAt(0, 1, SKSIM_BOTH_BUSES, SKSIM_WORD_MANCHESTER,
                                       SKSIM_STATUS_WORD, always);
        },
        1, SK_BSW_FORMAT_ERROR, 34, 1, 0x0800, 100, 1, WordError::Manchester, kTransferUs);
    row("sync error in data word 3",
        [=] {
            return sksimSetWordErrorAt(0, 1, SKSIM_BUS_A, SKSIM_WORD_SYNC, SKSIM_DATA_WORD(3),
                                       always);
        },
        1, SK_BSW_FORMAT_ERROR, 34, 1, 0x0800, 100, 5, WordError::Sync, kTransferUs);
    // A dead bus carried none of the words.
    row("bus A dead", [=] { return sksimSetBusDead(0, SKSIM_BUS_A, always); }, 1,
        SK_BSW_LOOPBACK | SK_BSW_NO_RESPONSE, 0, kNoWord, 0, 0, kNoWord, none, 20 + 14);
}

void TestBusAttempts::faultedAttempts()
{
    QFETCH(SetUp, setUp);
    QFETCH(int, message);
    QFETCH(uint16_t, errors);
    QFETCH(uint16_t, wordCount);
    QFETCH(uint16_t, statusIndex);
    QFETCH(uint16_t, statusWord);
    QFETCH(uint16_t, responseTenthsUs);
    QFETCH(uint16_t, badWordIndex);
    QFETCH(WordError, wordError);
    QFETCH(uint32_t, durationUs);

    QCOMPARE(setUpManualDemo(0, SK_MSG_BUS_A), SK_OK);
    QCOMPARE(setUp(), SK_OK);
    watchAttempts();
    QCOMPARE(skBCStart(0, 100, 1), SK_OK);
    QCOMPARE(sksimRunFrames(0, 1), SK_OK);
    QCOMPARE(attempts.size(), size_t(4));

    const Attempt &attempt = attempts[message];
    QCOMPARE(attempt.errors, errors);
    QCOMPARE(attempt.wordCount, wordCount);
    QCOMPARE(attempt.statusIndex, statusIndex);
    if (statusIndex != kNoWord)
        QCOMPARE(attempt.words[statusIndex], statusWord);
    // The command the BC sent, also when a dead bus did not carry it.
    QCOMPARE(attempt.words[0], message == 0 ? uint16_t(kCmdMsg1) : uint16_t(kCmdMsg2));
    QCOMPARE(attempt.responseTenthsUs, responseTenthsUs);
    QCOMPARE(attempt.badWordIndex, badWordIndex);
    QCOMPARE(attempt.wordError, wordError);
    QCOMPARE(attempt.endUs - attempt.startUs, uint64_t(durationUs));
    QCOMPARE(attempts[message + 1].startUs, attempt.endUs + kGapUs);
}

QTEST_APPLESS_MAIN(TestBusAttempts)
#include "tst_attempts.moc"
