// SPDX-License-Identifier: Apache-2.0
// Analyzer text of attempts: the columns of a line, the error names and the data words.
#include "attempttext.h"

#include "attemptbuilder.h"
#include "skarnel.h"
#include "words.h"

#include <QtTest>

using mil1553::Attempt;
// Checks the text and the measures that the analyzer derives from an attempt: the line with its
// columns and data words, error names, word roles, schedule marks, gap and bus time. Most cases
// start from transfer(), which builds a regular attempt of 32 data words, and then change single
// fields to describe one special situation. Nothing recomputes the other fields after such a
// change, so a case that alters the word count or response time also sets whatever else its
// expected text depends on. Apart from the header test, which compares header and line with each
// other, expectations are written out in full.
Q_DECLARE_METATYPE(mil1553::Attempt)

namespace {

// A transfer of 32 data words (whatever its word count field says) of the demonstration
// schedule as it went on the bus, the RT answering after 8.0 us, then 4 us of silence to the
// next command.
Attempt transfer(uint16_t command, bool answered)
{
    // The type follows the command's transmit bit, which decides whether the status comes before
    // or after the data. Broadcast, RT-to-RT and mode code cases set their own type or indices
    // afterwards.
    AttemptShape shape;
    shape.type = mil1553::commandTransmits(command) ? SK_TYPE_RT_TO_BC : SK_TYPE_BC_TO_RT;
    shape.command = command;
    shape.firstDataWord = 0x0100;
    shape.dataWords = 32;
    shape.answered = answered;
    shape.responseTenthsUs = 80;
    shape.startUs = 123456;
    Attempt attempt = buildAttempt(shape);
    // The printed time is this base plus startUs: 3805 s and 123456 us give 3805.123456.
    attempt.startNs = 3805000000000ull;
    // 4 us of silence print as a gap of 6.0, because the gap measure is 2 us more than the
    // silence.
    attempt.gapUs = 4;
    return attempt;
}

} // namespace

class TestAttemptText : public QObject {
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void errorNames_data();
    void errorNames();
    void bcWordFaults_data();
    void bcWordFaults();
    void wordRoles();
    void headerTitlesItsColumns();
    void measures_data();
    void measures();
    void scheduleMarks_data();
    void scheduleMarks();
};

void TestAttemptText::line_data()
{
    // With verbose set, the expected text may go on with lines of data words, separated by a line
    // feed and indented by 16 spaces.
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("expected");

    // The command's count field prints as it stands, 00, while the wc column gives the 32 data
    // words counted in the attempt.
    QTest::newRow("BC to RT") << transfer(0x0820, true) << false
        << "   3805.123456   A    0  0820 01-R-01-00  0800    32    8.0      6.0";
    QTest::newRow("RT to BC") << transfer(0x0C40, true) << false
        << "   3805.123456   A    0  0C40 01-T-02-00  0800    32    8.0      6.0";
    // The RT's silence is part of the gap: 14 us of timeout, 4 us to the next command and the 2 us
    // of the measure make 20.0.
    Attempt silent = transfer(0x1C80, false);
    silent.channel = 12;
    QTest::newRow("no response") << silent << false
        << "   3805.123456   A   12  1C80 03-T-04-00  ----     0      -     20.0  no-response";
    // The command a dead bus did not carry is shown, marked so; the bus was silent from the
    // attempt's start to the next command.
    Attempt dead;
    // Built from an empty attempt, so wordCount stays 0: words[0] holds the command for display
    // although no word was on the bus. The gap covers the whole time, 20 * 33 + 14 + 4 + 2 =
    // 680.0, and verbose adds no data line.
    dead.startNs = 3805000000000ull;
    dead.startUs = 123456;
    dead.words[0] = 0x1860;
    dead.errors = SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK;
    dead.endUs = dead.startUs + 20 * 33 + 14;
    dead.gapUs = 4;
    QTest::newRow("dead bus") << dead << true
        << "   3805.123456   A    0  1860 03-R-03-00  ----     0      -    680.0  "
           "no-response,loopback  not on the bus";
    Attempt retried = transfer(0x1860, true);
    retried.bus = 1;
    retried.retry = 1;
    retried.errors = SK_BSW_STATUS_SET;
    // Sets the busy bit in RT 3's status word, 1800 to 1808, through statusIndex, as the status
    // lies after the data in this direction.
    retried.words[retried.statusIndex] |= 0x0008;
    QTest::newRow("retry on bus B, busy") << retried << false
        << "   3805.123456   B    0  1860 03-R-03-00  1808    32    8.0      6.0  status-set  retry 1";
    Attempt parity = transfer(0x0C42, true);
    // Command, status and two data words, to agree with the count field of 0C42. Index 3 is then
    // the second data word, which gets the asterisk; the kind of word error replaces the general
    // name "format".
    parity.wordCount = 4;
    parity.errors = SK_BSW_FORMAT_ERROR;
    parity.wordError = mil1553::WordError::Parity;
    parity.badWordIndex = 3;
    parity.gapUs = 0;           // the channel's last attempt: no next command known
    QTest::newRow("verbose, parity error in the last word") << parity << true
        << "   3805.123456   A    0  0C42 01-T-02-02  0800     2    8.0        -  parity\n"
           "                0100  0101*";
    Attempt slow = transfer(0x0820, true);
    slow.responseTenthsUs = 125;
    // 12.5 us are 4.5 more than the 8.0 of transfer(), rounded up to 5 as endUs holds whole
    // microseconds. The gap is kept apart in gapUs and stays 6.0.
    slow.endUs += 5;
    QTest::newRow("response beyond 12 us, marked") << slow << false
        << "   3805.123456   A    0  0820 01-R-01-00  0800    32   12.5      6.0  resp>12us";
    Attempt fast = transfer(0x0C40, true);
    fast.responseTenthsUs = 35;
    // Here the response is 4.5 us shorter and endUs moves by 4. The response mark comes before the
    // retry number in the line.
    fast.endUs -= 4;
    fast.retry = 2;
    QTest::newRow("response under 4 us, marked, retry") << fast << false
        << "   3805.123456   A    0  0C40 01-T-02-00  0800    32    3.5      6.0  resp<4us  retry 2";
    Attempt broadcast = transfer(0xF860, true);
    // The command and nine data words. A broadcast has no status, hence kNoWord and the dashes,
    // and the ninth word starts a second line, as a line holds eight.
    broadcast.wordCount = 10;
    broadcast.statusIndex = mil1553::kNoWord;
    broadcast.responseTenthsUs = 0;
    broadcast.gapUs = 0;
    QTest::newRow("verbose broadcast, nine words on two lines") << broadcast << true
        << "   3805.123456   A    0  F860 31-R-03-00  ----     9      -        -\n"
           "                0100  0101  0102  0103  0104  0105  0106  0107\n"
           "                0108";

    // RT 3 subaddress 1 to RT 1 subaddress 1, two words; the receiver answers after 12.5 us.
    Attempt rtToRt = transfer(0x0822, false);
    // Starting from the unanswered shape leaves a no-response error, so errors must be cleared as
    // well as the type set.
    rtToRt.msgType = SK_TYPE_RT_TO_RT;
    rtToRt.errors = 0;
    // Bus order: receive command, transmit command, the transmitter's status, two data words, the
    // receiver's status. The usual columns take the first command and status; the other two go to
    // the tx and rx parts.
    const uint16_t rtToRtWords[] = {0x0822, 0x1C22, 0x1800, 0x0301, 0x0302, 0x0800};
    std::copy(std::begin(rtToRtWords), std::end(rtToRtWords), rtToRt.words);
    rtToRt.wordCount = 6;
    rtToRt.statusIndex = 2;
    rtToRt.responseTenthsUs = 100;
    rtToRt.secondStatusIndex = 5;
    rtToRt.secondResponseTenthsUs = 125;
    rtToRt.gapUs = 0;
    // The first response, 10.0 us, is within the limit; the mark comes from the receiver's 12.5
    // us, so both times are checked.
    QTest::newRow("verbose RT to RT") << rtToRt << true
        << "   3805.123456   A    0  0822 01-R-01-02  1800     2   10.0        -  tx 1C22 03-T-01-02  rx 0800 12.5  resp>12us\n"
           "                0301  0302";
    // The receiver's status is dropped from the count, its index and its time together; the rx
    // part stays, with dashes for the missing answer.
    Attempt receiverSilent = rtToRt;
    receiverSilent.wordCount = 5;
    receiverSilent.secondStatusIndex = mil1553::kNoWord;
    receiverSilent.secondResponseTenthsUs = 0;
    receiverSilent.errors = SK_BSW_NO_RESPONSE;
    QTest::newRow("RT to RT, the receiver silent") << receiverSilent << false
        << "   3805.123456   A    0  0822 01-R-01-02  1800     2   10.0        -  tx 1C22 03-T-01-02  rx ---- -  no-response";
    // Has the same five words as the silent receiver, but a broadcast expects no second status:
    // the line has no rx part at all, and no error.
    Attempt broadcastRtToRt = receiverSilent;
    broadcastRtToRt.msgType = SK_TYPE_BROADCAST_RT_TO_RT;
    broadcastRtToRt.words[0] = 0xF822;
    broadcastRtToRt.errors = 0;
    QTest::newRow("broadcast RT to RT") << broadcastRtToRt << false
        << "   3805.123456   A    0  F822 31-R-01-02  1800     2   10.0        -  tx 1C22 03-T-01-02";
    // 0C13 has subaddress 0, so 19 is a mode code and not a word count; wc shows 1 for the one
    // data word at index 2.
    Attempt mode = transfer(0x0C13, true);
    mode.msgType = SK_TYPE_MODE_TRANSMIT;
    mode.wordCount = 3;
    mode.words[2] = 0xCAFE;
    mode.gapUs = 0;
    QTest::newRow("verbose mode code with the RT's data word") << mode << true
        << "   3805.123456   A    0  0C13 01-T-00-19  0800     1    8.0        -  mode transmit built-in-test word\n"
           "                CAFE";
    // The RT's status word and data came 6 us after the BC's timeout.
    Attempt late = transfer(0x0C42, true);
    // lateIndex 1 makes the status and both data words late. The status still prints in its
    // column, each data word gets a plus sign, and "late" joins the error names.
    late.wordCount = 4;
    late.errors = SK_BSW_NO_RESPONSE;
    late.lateIndex = 1;
    late.responseTenthsUs = 200;
    late.gapUs = 0;
    QTest::newRow("verbose late answer") << late << true
        << "   3805.123456   A    0  0C42 01-T-02-02  0800     2   20.0        -  no-response,late  resp>12us\n"
           "                0100+ 0101+";
    // Only the command went out and it is the bad word, index 0. As the BC sent it, the kind of
    // error carries the "bc-" prefix.
    Attempt garbled = transfer(0xFC1F, false);
    garbled.wordCount = 1;
    garbled.errors = SK_BSW_LOOPBACK;
    garbled.flags = mil1553::kBcWordBad | mil1553::kGarbled;
    garbled.wordError = mil1553::WordError::Manchester;
    garbled.badWordIndex = 0;
    garbled.gapUs = 0;
    QTest::newRow("a broadcast reserved mode code garbled") << garbled << false
        << "   3805.123456   A    0  FC1F 31-T-00-31  ----     0      -        -  mode reserved  loopback,bc-manchester,garbled";
    // The schedule's marks come last; a minor frame without a time of its own has none.
    Attempt untimed = transfer(0x0820, true);
    // Start equal to the attempt's own start is not enough for a mark; minorFrameUs must be set
    // too, as the next row shows.
    untimed.minorFrameStartUs = untimed.startUs;
    QTest::newRow("first of a minor frame without a time") << untimed << false
        << "   3805.123456   A    0  0820 01-R-01-00  0800    32    8.0      6.0";
    Attempt opening = untimed;
    opening.minorFrameUs = 20000;
    QTest::newRow("first of a minor frame with a time") << opening << false
        << "   3805.123456   A    0  0820 01-R-01-00  0800    32    8.0      6.0  minor frame start";
    Attempt async = transfer(0x1C80, false);
    // The attempt is both asynchronous and a retry, which pins the order: errors, retry number,
    // then schedule marks.
    async.flags = mil1553::kAsynchronous;
    async.retry = 1;
    QTest::newRow("an asynchronous retry without response") << async << false
        << "   3805.123456   A    0  1C80 03-T-04-00  ----     0      -     20.0  no-response  retry 1  async";
}

void TestAttemptText::line()
{
    QFETCH(Attempt, attempt);
    QFETCH(bool, verbose);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(analyzer::attemptLine(attempt, verbose)), expected);
}

void TestAttemptText::errorNames_data()
{
    // Both values travel as int, so the enum needs no metatype; errorNames() casts them back to
    // the field types.
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("wordError");
    QTest::addColumn<QString>("expected");

    using mil1553::WordError;
    QTest::newRow("none") << 0 << int(WordError::None) << "";
    QTest::newRow("format, kind unknown") << SK_BSW_FORMAT_ERROR << int(WordError::None) << "format";
    QTest::newRow("manchester") << SK_BSW_FORMAT_ERROR << int(WordError::Manchester) << "manchester";
    QTest::newRow("sync") << SK_BSW_FORMAT_ERROR << int(WordError::Sync) << "sync";
    // With a known kind of word error the format bit gives that kind's name in the same place,
    // here "parity" as the second of seven.
    QTest::newRow("all, in block status order")
        << (SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR | SK_BSW_ADDR_MISMATCH | SK_BSW_WORD_COUNT
            | SK_BSW_MSG_ERROR | SK_BSW_STATUS_SET | SK_BSW_LOOPBACK)
        << int(WordError::Parity)
        << "no-response,parity,addr-mismatch,word-count,msg-error,status-set,loopback";
    // Bits without a name are collected into one hex number after the names, so none is lost from
    // the text.
    QTest::newRow("unknown bits as hex") << (SK_BSW_MSG_ERROR | 0x4010) << int(WordError::None)
                                         << "msg-error,0x4010";
}

void TestAttemptText::bcWordFaults_data()
{
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("expected");

    using namespace analyzer;
    using namespace mil1553;
    // The kind of the bad word is the BC's, not the RT's.
    QTest::newRow("BC word sent bad") << (SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK) << int(kBcWordBad)
                                      << "no-response,loopback,bc-parity";
    // The recorded kind belongs to the BC's word, so the RT's format error falls back to "format"
    // and the parity error is named once, with the prefix.
    QTest::newRow("BC word bad, RT format error too")
        << SK_BSW_FORMAT_ERROR << int(kBcWordBad) << "format,bc-parity";
    QTest::newRow("BC word count") << SK_BSW_NO_RESPONSE << int(kBcWordCount)
                                   << "no-response,bc-word-count";
}

void TestAttemptText::bcWordFaults()
{
    QFETCH(int, errors);
    QFETCH(int, flags);
    QFETCH(QString, expected);
    Attempt attempt;
    attempt.errors = uint16_t(errors);
    attempt.flags = uint8_t(flags);
    // The same for all rows. In the word count row it must not show, since without kBcWordBad or a
    // format error it describes nothing.
    attempt.wordError = mil1553::WordError::Parity;
    QCOMPARE(QString::fromStdString(analyzer::errorNames(attempt)), expected);
}

void TestAttemptText::wordRoles()
{
    using analyzer::WordRole;
    Attempt rtToRt;
    rtToRt.msgType = SK_TYPE_RT_TO_RT;
    rtToRt.wordCount = 6;
    rtToRt.statusIndex = 2;
    rtToRt.secondStatusIndex = 5;
    // Word 1 is a command here only because of the message type; words 2 and 5 are status words
    // through the two indices, and the rest is data.
    const WordRole expected[] = {WordRole::Command, WordRole::Command, WordRole::Status,
                                 WordRole::Data, WordRole::Data, WordRole::Status};
    for (unsigned i = 0; i < 6; ++i)
        QCOMPARE(analyzer::wordRole(rtToRt, i), expected[i]);
    QCOMPARE(analyzer::dataWordCount(rtToRt), 2u);
    // Word 1 of any other format is a status or data word.
    rtToRt.msgType = SK_TYPE_BC_TO_RT;
    QCOMPARE(analyzer::wordRole(rtToRt, 1), WordRole::Data);
    QCOMPARE(QString(analyzer::modeCodeName(2)), QString("transmit status word"));
    QCOMPARE(QString(analyzer::modeCodeName(12)), QString("reserved"));
    // 12 is a reserved code within the 32 that the field can hold; 99 is beyond them and must get
    // the same name instead of reading past a table.
    QCOMPARE(QString(analyzer::modeCodeName(99)), QString("reserved"));
}

void TestAttemptText::errorNames()
{
    QFETCH(int, errors);
    QFETCH(int, wordError);
    QFETCH(QString, expected);
    Attempt attempt;
    attempt.errors = uint16_t(errors);
    attempt.wordError = mil1553::WordError(wordError);
    QCOMPARE(QString::fromStdString(analyzer::errorNames(attempt)), expected);
}

void TestAttemptText::headerTitlesItsColumns()
{
    // Each title ends where its column ends, so that people read them as one table.
    const std::string header = analyzer::attemptHeader();
    const std::string line = analyzer::attemptLine(transfer(0x0820, true), false);
    // These columns are right-aligned, so the ends are compared; the two left-aligned ones below
    // are compared by their starts.
    for (const char *title : {"time", "ch", "wc", "resp", "gap"}) {
        // A missing title fails as well: npos plus the title's length wraps round to a small
        // index, where the line has its leading spaces.
        const size_t end = header.find(title) + std::strlen(title);
        QVERIFY2(line[end - 1] != ' ' && (end == line.size() || line[end] == ' '), title);
    }
    QCOMPARE(header.find("command"), line.find("0820"));
    QCOMPARE(header.find("status"), line.find("0800"));
}

void TestAttemptText::measures_data()
{
    QTest::addColumn<Attempt>("attempt");
    // The gap is in tenths of a microsecond and the bus time in whole ones: 4 us of silence are 40
    // + 20 = 60 tenths, 34 words are 680 us.
    QTest::addColumn<uint>("gapTenths");
    QTest::addColumn<uint>("busTimeUs");

    // The gap in the standard's measure, 2 us more than the silence after the last word; the
    // bus time counts words only.
    QTest::newRow("answered") << transfer(0x0820, true) << 60u << 34u * 20;
    QTest::newRow("no response: the timeout is silence") << transfer(0x1C80, false) << 200u << 20u;
    Attempt rtToRt = transfer(0x0820, false);   // RX command, TX command, TX status, 2 data words
    rtToRt.words[1] = 0x1C22;
    rtToRt.words[2] = 0x1800;
    rtToRt.statusIndex = 2;
    rtToRt.responseTenthsUs = 100;
    rtToRt.wordCount = 5;
    // Two commands, 8 us of silence, status and two data words, then 14 us of timeout. The gap
    // counts from the last word, 14 + 4 + 2 = 20 us, while the bus time is five words, 100 us.
    rtToRt.endUs = rtToRt.startUs + 40 + 8 + 60 + 14;  // then the receiving RT's timeout
    QTest::newRow("RT to RT, receiving RT silent") << rtToRt << 200u << 100u;
    Attempt late = transfer(0x1C80, false);     // the RT's words came after the timeout
    late.words[1] = 0x1800;
    late.wordCount = 2;
    late.lateIndex = 1;
    // The late word ends 10 us after the attempt, but the next command comes 4 us after it, so no
    // silence is left and the gap is 0. The late word still counts as bus time, two words in all.
    late.lateEndUs = late.endUs + 10;
    QTest::newRow("late words") << late << 0u << 40u;
    Attempt unknown = transfer(0x0820, true);
    unknown.gapUs = 0;
    QTest::newRow("no next command") << unknown << 0u << 34u * 20;
    Attempt beyond = transfer(0x0820, true);
    // A count larger than the record can hold must be cut off: the bus time stops at 42 words, 840
    // us.
    beyond.wordCount = 60000;
    QTest::newRow("word count past the record") << beyond << 60u << 42u * 20;
}

void TestAttemptText::measures()
{
    QFETCH(Attempt, attempt);
    QFETCH(uint, gapTenths);
    QFETCH(uint, busTimeUs);
    QCOMPARE(analyzer::gapTenthsUs(attempt), gapTenths);
    QCOMPARE(uint(mil1553::busTimeUs(attempt)), busTimeUs);
}

void TestAttemptText::scheduleMarks_data()
{
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<QString>("marks");

    const Attempt plain = transfer(0x0820, true);
    // 688 us of transfer and 4 us of gap put the next command 692 us after this one's start; the
    // limits below are set to this point exactly.
    const uint64_t nextCommandUs = plain.endUs + plain.gapUs;
    QTest::newRow("outside minor frames, the program's schedule") << plain << "";
    Attempt first = plain;
    first.minorFrameStartUs = first.startUs;
    first.minorFrameUs = 20000;
    QTest::newRow("first of a minor frame") << first << "minor frame start";
    Attempt second = first;
    // Moves the frame's start back by one whole transfer with its gap, so this attempt is no
    // longer the first in it.
    second.minorFrameStartUs -= 692;
    QTest::newRow("second of a minor frame") << second << "";
    Attempt retried = first;
    // The start still matches, but a repeat does not open the frame a second time, so the mark
    // needs retry 0.
    retried.retry = 1;
    QTest::newRow("a retry where its frame started") << retried << "";
    // The next command is the measure, as the card counts an overrun: the gap after the
    // frame's last transfer reaches the next frame.
    Attempt fits = second;
    // Two transfers of 692 us make 1384 us. Reaching the limit exactly is no overrun; one
    // microsecond less, 1383, is.
    fits.minorFrameUs = uint32_t(nextCommandUs - fits.minorFrameStartUs);
    QTest::newRow("next command on the frame's time") << fits << "";
    Attempt over = fits;
    over.minorFrameUs -= 1;
    QTest::newRow("next command 1 us past the frame's time") << over << "overrun";
    Attempt lastKnown = over;
    // Without a next command only the attempt's own end is left to judge by: 692 + 688 = 1380 us,
    // still within 1383.
    lastKnown.gapUs = 0;
    QTest::newRow("its end before the frame's time, no next command") << lastKnown << "";
    Attempt major = plain;
    major.passStartUs = major.startUs - 500;
    // The same limit for the major frame: 500 us before the attempt and 692 us with it give a
    // period of 1192 us, which just fits.
    major.framePeriodUs = uint32_t(nextCommandUs - major.passStartUs);
    QTest::newRow("next command on the major frame's time") << major << "";
    major.framePeriodUs -= 1;
    QTest::newRow("past the major frame's time") << major << "overrun";
    Attempt all = first;
    all.minorFrameUs = 100;
    // The second flag is there to show that the asynchronous bit is tested alone, whatever other
    // flags are set with it.
    all.flags = mil1553::kAsynchronous | mil1553::kBcWordCount;
    QTest::newRow("every mark") << all << "minor frame start,overrun,async";
}

void TestAttemptText::scheduleMarks()
{
    QFETCH(Attempt, attempt);
    QFETCH(QString, marks);
    QStringList names;
    // Walks the table in its own order, which is therefore the order of the names in the expected
    // text.
    for (const analyzer::ScheduleMark &mark : analyzer::kScheduleMarks)
        if (mark.applies(attempt))
            names << mark.name;
    QCOMPARE(names.join(','), marks);
}

// Only text and numbers are tested, so the program runs without a GUI application and needs no
// display.
QTEST_GUILESS_MAIN(TestAttemptText)
#include "tst_attempttext.moc"
