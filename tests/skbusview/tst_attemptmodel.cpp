// SPDX-License-Identifier: Apache-2.0
// The attempt table, its filters, the grouping of retries, the detail text and the CSV export.
#include "attemptdetail.h"
#include "attemptfiltermodel.h"
#include "attemptfixtures.h"
#include "attempttablemodel.h"
#include "csvexport.h"

#include "skarnel.h"
#include "words.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QtTest>

using sksim::tap::Attempt;
using Group = AttemptTableModel::GroupPosition;
using Direction = AttemptFilterModel::Direction;

// QFETCH and addColumn carry values in a QVariant, so types of our own must be declared as
// metatypes before the test class uses them.
Q_DECLARE_METATYPE(Direction)
Q_DECLARE_METATYPE(sksim::tap::Attempt)

namespace {

// Channel 0: two demo passes, RT 3 silent on bus A in the second (Msg 3 and 4 fail on A and
// are retried on B). Channel 1: one clean demo pass. 4 + 6 + 4 attempts.
std::vector<Attempt> twoChannels()
{
    // Each builder keeps its own clock and transfer count, so both channels start at bus time 0
    // with transfer 1. Rows of different channels can therefore share a transfer number and a pass
    // number.
    FrameBuilder channel0(0);
    channel0.demoPass();
    channel0.nextPass();
    channel0.demoPass(0);
    FrameBuilder channel1(1);
    channel1.demoPass();
    std::vector<Attempt> all = channel0.attempts;
    // Channel 1 goes in after the first attempt of channel 0's second pass. Rows 0 to 4 are
    // channel 0, 5 to 8 channel 1, and 9 to 13 the rest of channel 0, with Msg 3 failing in row 10
    // and its retry in row 11. Other tests rely on these positions.
    all.insert(all.begin() + 5, channel1.attempts.begin(), channel1.attempts.end());
    return all;
}

} // namespace

// Attempts made by FrameBuilder, or filled in by hand, go through the table model and from there
// to the filter, the detail text or the CSV writer, and the tests compare the resulting text. Qt
// Test runs the private slots as test functions and calls a slot named with _data first to supply
// the rows of the one it belongs to, so the two names must stay in step.
class TestAttemptModel : public QObject {
    Q_OBJECT

private slots:
    void filters_data();
    void filters();
    void retryGrouping_data();
    void retryGrouping();
    void cellText_data();
    void cellText();
    void responseOutsideTheStandardIsMarked();
    void scheduleMarks();
    void capDropsOldestInBlocks();
    void wordCountBeyondTheRecordIsCut();
    void frameOfInterleavedChannels();
    void detailText();
    void detailTextOfFaults_data();
    void detailTextOfFaults();
    void detailTextOfFormats_data();
    void detailTextOfFormats();
    void everyFormatInTheTable();
    void csvOfFilteredRows();
};

// The expected counts follow from twoChannels(). RT 3 has two attempts in each clean pass and four
// in the pass with retries, so 2 + 4 + 2 = 8. Transmit gives 2 + 3 + 2 = 7, because the retry of
// Msg 4 counts as a row of its own. Changing the fixture means counting these again.
void TestAttemptModel::filters_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("rt");
    QTest::addColumn<int>("subaddress");
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("errorsOnly");
    QTest::addColumn<int>("rows");

    const int any = AttemptFilterModel::kAny;
    QTest::newRow("everything") << any << any << any << Direction::Any << false << 14;
    QTest::newRow("channel 1") << 1 << any << any << Direction::Any << false << 4;
    QTest::newRow("channel 5, absent") << 5 << any << any << Direction::Any << false << 0;
    QTest::newRow("RT 3") << any << 3 << any << Direction::Any << false << 8;
    QTest::newRow("subaddress 4") << any << any << 4 << Direction::Any << false << 4;
    QTest::newRow("transmit") << any << any << any << Direction::Transmit << false << 7;
    QTest::newRow("receive, RT 1") << any << 1 << any << Direction::Receive << false << 3;
    // Only the two attempts on the silent bus carry errors; their retries on bus B were answered
    // and are filtered out.
    QTest::newRow("errors only") << any << any << any << Direction::Any << true << 2;
    QTest::newRow("errors on channel 1") << 1 << any << any << Direction::Any << true << 0;
    QTest::newRow("channel 0, RT 3, SA 3, receive")
        << 0 << 3 << 3 << Direction::Receive << false << 3;
}

void TestAttemptModel::filters()
{
    QFETCH(int, channel);
    QFETCH(int, rt);
    QFETCH(int, subaddress);
    QFETCH(Direction, direction);
    QFETCH(bool, errorsOnly);
    QFETCH(int, rows);

    AttemptTableModel model;
    AttemptFilterModel filter;
    filter.setAttemptModel(&model);
    filter.setChannel(channel);
    filter.setRt(rt);
    filter.setSubaddress(subaddress);
    filter.setDirection(direction);
    filter.setErrorsOnly(errorsOnly);

    // Filters set first, rows after: new rows are filtered as they arrive.
    const std::vector<Attempt> all = twoChannels();
    // The first batch ends inside channel 1's block, so the filter has to handle an insertion into
    // an empty model and then one behind existing rows.
    model.append(all.data(), 6);
    model.append(all.data() + 6, all.size() - 6);
    QCOMPARE(model.rowCount(), 14);
    QCOMPARE(filter.rowCount(), rows);
    for (int row = 0; row < filter.rowCount(); ++row) {
        // A filter row is not a model row, so it has to be mapped back before the attempt can be
        // read.
        const Attempt &a = model.attempt(filter.mapToSource(filter.index(row, 0)).row());
        QVERIFY(channel == AttemptFilterModel::kAny || a.channel == channel);
        QVERIFY(!errorsOnly || a.errors != 0);
    }

    // Lifting every filter brings every row back.
    filter.setChannel(AttemptFilterModel::kAny);
    // No rows arrive from here on, so the count can only return to 14 if the setters make the
    // filter look again at rows it had rejected.
    filter.setRt(AttemptFilterModel::kAny);
    filter.setSubaddress(AttemptFilterModel::kAny);
    filter.setDirection(Direction::Any);
    filter.setErrorsOnly(false);
    QCOMPARE(filter.rowCount(), 14);
}

void TestAttemptModel::retryGrouping_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("split");     // attempts in the first batch; the rest in a second
    QTest::addColumn<QList<int>>("groups");
    QTest::addColumn<QStringList>("transferTexts");
    QTest::addColumn<int>("earlierRowsChanged");

    // The lists cover only the rows of channel 2: transfer 1, its retry, then transfer 2. The
    // other channel's row is skipped when the results are gathered.
    const QList<int> pair{Group::GroupFirst, Group::GroupLast, Group::Single};
    const QStringList pairTexts{"\u250C 1", "\u2514 retry 1", "2"};
    QTest::newRow("retry in the same batch") << 1 << 3 << pair << pairTexts << 0;
    // With a split of 1 the first attempt stands alone when it is added. Its retry arrives later
    // and turns that row from Single into GroupFirst, which the model must announce with one
    // dataChanged; otherwise a view would keep showing it without its bracket.
    QTest::newRow("retry in the next batch") << 1 << 1 << pair << pairTexts << 1;
    // Two retries and the next transfer make four attempts, so a split of 4 puts them all in the
    // first batch and no earlier row has to change.
    QTest::newRow("two retries")
        << 2 << 4 << QList<int>{Group::GroupFirst, Group::GroupMiddle, Group::GroupLast, Group::Single}
        << QStringList{"\u250C 1", "\u251C retry 1", "\u2514 retry 2", "2"} << 0;
    QTest::newRow("no retry") << 0 << 2 << QList<int>{Group::Single, Group::Single}
                              << QStringList{"1", "2"} << 0;
}

void TestAttemptModel::retryGrouping()
{
    QFETCH(int, retries);
    QFETCH(int, split);
    QFETCH(QList<int>, groups);
    QFETCH(QStringList, transferTexts);
    QFETCH(int, earlierRowsChanged);

    // Transfer 1 with its retries, then transfer 2; another channel's attempt between them
    // must not break the group.
    std::vector<Attempt> attempts;
    for (int retry = 0; retry <= retries; ++retry) {
        Attempt a;
        a.channel = 2;
        a.transfer = 1;
        a.retry = uint8_t(retry);
        // Every attempt but the last fails, as a retry only follows a failure.
        a.errors = retry < retries ? SK_BSW_NO_RESPONSE : 0;
        attempts.push_back(a);
    }
    Attempt next;
    next.channel = 2;
    next.transfer = 2;
    attempts.push_back(next);
    Attempt other;
    other.channel = 3;
    // The same transfer number as the group on channel 2, so grouping by the number alone would
    // join them. This row lies inside the group only when the split is 1; in the other cases it
    // comes last.
    other.transfer = 1;

    AttemptTableModel model;
    // The spy has to exist before the first append, as it records only signals sent after it was
    // made.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.append(attempts.data(), size_t(split));
    model.append(&other, 1);
    // When the split equals the size this appends nothing: the pointer is one past the end and the
    // count is 0, which the model must accept without a dataChanged.
    model.append(attempts.data() + split, attempts.size() - size_t(split));
    QCOMPARE(changed.size(), earlierRowsChanged);

    QList<int> actualGroups;
    QStringList actualTexts;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.attempt(row).channel != 2)
            continue;
        actualGroups << model.groupPosition(row);
        actualTexts << model.index(row, AttemptTableModel::TransferColumn).data().toString();
    }
    QCOMPARE(actualGroups, groups);
    QCOMPARE(actualTexts, transferTexts);
}

void TestAttemptModel::cellText_data()
{
    QTest::addColumn<int>("index");     // into twoChannels()
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<bool>("marked");

    // Channel 0, second pass: Msg 3 fails on bus A (index 8 counting channel 1's four rows).
    QTest::newRow("BC to RT") << 0
        << QStringList{"5.000000", "0", "A", "1", "0820", "01-R-01-00", "0800", "32", "10.0", "6.0", ""}
        << false;
    // The first transfer takes 20 us for the command, 640 for the data, 8 of silence and 20 for
    // the status, 688 in all; with the gap of 4 the second starts at 692 us. The command text
    // shows the raw count field 00, the data word column the 32 it stands for.
    QTest::newRow("RT to BC") << 1
        << QStringList{"5.000692", "0", "A", "2", "0C40", "01-T-02-00", "0800", "32", "10.0", "6.0", ""}
        << false;
    // The second pass starts at 100000 us and two transfers of 692 us come first, hence 5.101384.
    // Without an answer, status and response stay empty, and the gap cell counts from the last
    // word sent: 14 us timeout + 4 us gap + 2 us = 20.0. The 2 us is what the mid-parity to
    // mid-sync measure adds, as in 4 us shown as 6.0.
    QTest::newRow("no response")
        << 10
        << QStringList{"5.101384", "0", "A", "\u250C 7", "1860", "03-R-03-00", "", "32", "", "20.0",
                       "no-response"}
        << true;
    // Starts 660 + 14 + 4 = 678 us after the attempt it repeats. It is not marked, since this
    // attempt itself was answered.
    QTest::newRow("retry on B")
        << 11
        << QStringList{"5.102062", "0", "B", "\u2514 retry 1", "1860", "03-R-03-00", "1800", "32",
                       "10.0", "6.0", ""}
        << false;
}

void TestAttemptModel::cellText()
{
    QFETCH(int, index);
    QFETCH(QStringList, cells);
    QFETCH(bool, marked);

    AttemptTableModel model;
    model.append(twoChannels());
    QStringList actual;
    for (int column = 0; column < AttemptTableModel::ColumnCount; ++column)
        actual << model.index(index, column).data().toString();
    QCOMPARE(actual, cells);
    const QModelIndex first = model.index(index, 0);
    // A retry has an icon even when it succeeded, so row 11 expects a decoration though its marked
    // flag is false.
    QCOMPARE(first.data(Qt::DecorationRole).isValid(), marked || model.attempt(index).retry > 0);
    const QColor background = first.data(Qt::BackgroundRole).value<QBrush>().color();
    // Marked means a clearly reddish background, red more than 16 above green. A row with no
    // background, or with a tint that is not red, counts as unmarked, so the exact colours can
    // change without breaking the test.
    QCOMPARE(marked, background.isValid() && background.red() > background.green() + 16);
}

void TestAttemptModel::responseOutsideTheStandardIsMarked()
{
    std::vector<Attempt> attempts = twoChannels();
    attempts[0].responseTenthsUs = 120;     // the standard's limit: not marked
    attempts[1].responseTenthsUs = 121;
    // Just below the lower limit of 4.0 us. Row 3 keeps the builder's 10.0 and shows that a normal
    // response gets no mark.
    attempts[2].responseTenthsUs = 39;
    AttemptTableModel model;
    model.append(attempts);
    QStringList marked;
    for (int row = 0; row < 4; ++row) {
        const QModelIndex response = model.index(row, AttemptTableModel::ResponseColumn);
        // The cell text is the plain number in either case; the mark is recognised by the
        // permitted range in the tooltip.
        marked << QString("%1 %2").arg(response.data().toString())
                      .arg(response.data(Qt::ToolTipRole).toString().contains("4.0-12.0") ? "marked" : "-");
    }
    QCOMPARE(marked, (QStringList{"12.0 -", "12.1 marked", "3.9 marked", "10.0 -"}));
    QVERIFY(model.headerData(AttemptTableModel::GapColumn, Qt::Horizontal, Qt::ToolTipRole)
                .toString().contains("mid-parity"));
}

// The Transfer column names the marks, its tooltip gives their titles, an overrun in red.
void TestAttemptModel::scheduleMarks()
{
    // A period of 0 makes the passes run back to back. Two transfers of 692 us overrun the first
    // minor frame of 1000 us, so the second frame starts at 1384 instead of 1000.
    FrameBuilder builder(0, 0);
    builder.minorFrame(1000);
    builder.transfer(1, false, 1, 32, 0);
    builder.transfer(1, true, 2, 32, 0);
    builder.minorFrame(1000);
    builder.transfer(3, false, 1, 1, 0);
    // The builder has no argument for host messages, so the flag is set on the stored attempt
    // before the model copies it.
    builder.attempts.back().flags |= mil1553::kAsynchronous;
    AttemptTableModel model;
    model.append(builder.attempts);

    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, AttemptTableModel::TransferColumn).data().toString();
    // Transfer 2 runs from 692 to 1380 us, past the frame's end at 1000, and gets the overrun
    // mark. Transfer 3 shows that one cell can carry two marks, and the tooltip below gives one
    // line for each.
    QCOMPARE(texts, (QStringList{"1  minor frame start", "2  overrun",
                                 "3  minor frame start  async"}));
    const QModelIndex overrun = model.index(1, AttemptTableModel::TransferColumn);
    // A missing foreground would read as a default black brush with red 0, so this also fails when
    // no colour is set at all.
    QVERIFY(overrun.data(Qt::ForegroundRole).value<QBrush>().color().red() > 0x80);
    QVERIFY(!model.index(0, AttemptTableModel::TransferColumn).data(Qt::ForegroundRole).isValid());
    QCOMPARE(model.index(2, AttemptTableModel::TransferColumn).data(Qt::ToolTipRole).toString(),
             QString("The first transfer of a minor frame with a time of its own\n"
                     "Sent by the host outside the schedule"));

    const QStringList detail = attemptDetailText(builder.attempts[2]).split('\n');
    QVERIFY2(detail.contains(QString::fromUtf8(
                 "Minor frame at pass +1384 \u00B5s, 1000 \u00B5s long; this attempt 0 \u00B5s into it")),
             qPrintable(detail.join('\n')));
    QVERIFY(detail.contains("Sent by the host outside the schedule"));
}

void TestAttemptModel::capDropsOldestInBlocks()
{
    std::vector<Attempt> attempts(40);
    // The transfer number equals the position in the input, so attempt(0).transfer tells directly
    // how many of the oldest have gone.
    for (size_t i = 0; i < attempts.size(); ++i)
        attempts[i].transfer = i;

    AttemptTableModel model(16);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.append(attempts.data(), 10);
    model.append(attempts.data() + 10, 10);     // 20 > 16: the oldest 4 go
    QCOMPARE(model.rowCount(), 16);
    QCOMPARE(model.droppedCount(), 4u);
    QCOMPARE(model.attempt(0).transfer, 4u);
    // One row over the cap would need only one removal, but the model drops at least 16 / 8 = 2,
    // leaving 15. Removing in blocks spares a full table from shifting its rows for every single
    // attempt that arrives.
    model.append(attempts.data() + 20, 1);      // a block of an eighth (2) at least
    QCOMPARE(model.rowCount(), 15);
    QCOMPARE(model.droppedCount(), 6u);
    QCOMPARE(model.attempt(0).transfer, 6u);
    QCOMPARE(model.attempt(14).transfer, 20u);
    // The first 3 of the 19 never become rows and the 15 present are removed. Both count as
    // dropped, 6 + 15 + 3 = 24, which is also the transfer number of the oldest row left.
    model.append(attempts.data() + 21, 19);     // larger than the cap: only its newest 16 stay
    QCOMPARE(model.rowCount(), 16);
    QCOMPARE(model.droppedCount(), 6u + 15 + 3);
    QCOMPARE(model.attempt(0).transfer, 24u);
    QCOMPARE(model.attempt(15).transfer, 39u);
    // The rows must go through rowsRemoved, one signal for each append that overflowed, and never
    // through a reset, which would cost attached views their selection and current row.
    QCOMPARE(resets.size(), 0);
    QCOMPARE(removed.size(), 3);
}

void TestAttemptModel::wordCountBeyondTheRecordIsCut()
{
    Attempt bad;
    // Both values point past the words an attempt can hold. append() must cut the count before
    // storing, because the table and the detail text use it to walk the word array; a status index
    // beyond the cut count gives an empty cell.
    bad.wordCount = 500;
    bad.statusIndex = 300;
    AttemptTableModel model;
    model.append(&bad, 1);
    QCOMPARE(model.attempt(0).wordCount, uint16_t(sksim::tap::kMaxAttemptWords));
    QCOMPARE(model.index(0, AttemptTableModel::StatusColumn).data().toString(), QString());
    QVERIFY(attemptDetailText(model.attempt(0)).contains("Words in bus order (42):"));
}

void TestAttemptModel::frameOfInterleavedChannels()
{
    AttemptTableModel model;
    model.append(twoChannels());
    // Row 5 is channel 1's first attempt, among channel 0's second pass.
    const std::vector<Attempt> channel1 = model.frameOf(5);
    QCOMPARE(channel1.size(), 4u);
    for (const Attempt &a : channel1)
        QCOMPARE(a.channel, 1);
    // Row 12 is in channel 0's second pass: its six attempts, none of the first pass.
    const std::vector<Attempt> second = model.frameOf(12);
    QCOMPARE(second.size(), 6u);
    for (const Attempt &a : second)
        QCOMPARE(a.pass, 1u);
    QCOMPARE(model.frameOf(0).size(), 4u);
    // A row outside the table gives an empty frame instead of reading past the end.
    QVERIFY(model.frameOf(99).empty());
}

void TestAttemptModel::detailText()
{
    FrameBuilder builder(2);
    builder.transfer(3, true, 4, 9, 1);
    Attempt a = builder.attempts.front();
    // In an RT to BC transfer the status word directly follows the command, hence index 1. RT 3
    // gives 0x1800, message error adds 0x0400, service request 0x0100 and busy 0x0008.
    a.words[1] = 0x1D08;    // status: message error, service request, busy
    // The error bits are set by hand, as changing the status word after the attempt was built does
    // not touch them.
    a.errors = SK_BSW_MSG_ERROR | SK_BSW_STATUS_SET;
    // The whole text is compared, so spacing counts. The character after each word is the place of
    // its mark, a blank here, and data words break after eight. The 228 us are command 20, silence
    // 8, status 20 and nine data words of 20 each; the 11 words are command, status and data.
    const QString expected = QString::fromUtf8(
        "Time 5.000000 s   Channel 2   Bus B   Transfer 1\n"
        "Bus time 0.000000 s   Pass 0 +0 \u00B5s\n"
        "Format   RT to BC\n"
        "Command 1C89  03-T-04-09   RT 3 transmit, subaddress 4, 9 data words\n"
        "Response 10.0 \u00B5s   Duration 228 \u00B5s   Gap 6.0 \u00B5s\n"
        "Errors   msg-error,status-set\n"
        "\n"
        "Words in bus order (11):\n"
        "  CMD  1C89 \n"
        "  STA  1D08 \n"
        "  DATA 0400  0401  0402  0403  0404  0405  0406  0407 \n"
        "       0408 \n"
        "\n"
        "Status word 1D08   RT 3   set: Message error, Service request, Busy\n"
        "  Message error                    1\n"
        "  Instrumentation                  0\n"
        "  Service request                  1\n"
        "  Broadcast command received       0\n"
        "  Busy                             1\n"
        "  Subsystem flag                   0\n"
        "  Dynamic bus control acceptance   0\n"
        "  Terminal flag                    0");
    QCOMPARE(attemptDetailText(a), expected);
}

void TestAttemptModel::detailTextOfFaults_data()
{
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<QStringList>("lines");

    FrameBuilder silent;
    silent.transfer(3, false, 3, 32, 0, 0);
    // The data the BC sent is still listed although nobody answered. The 32 words count up from
    // 1000 to 101F in four lines, of which the first and the last are checked.
    QTest::newRow("no response, then its retry")
        << silent.attempts[0]
        << QStringList{"Errors   no-response", "No status word",
                       "  DATA 1000  1001  1002  1003  1004  1005  1006  1007 ",
                       "       1018  1019  101A  101B  101C  101D  101E  101F "};
    QTest::newRow("the retry") << silent.attempts[1]
                               << QStringList{"Time 5.000678 s   Channel 0   Bus B   Transfer 1",
                                              "Bus time 0.000678 s   Pass 0 +678 \u00B5s",
                                              "Retry 1 of transfer 1", "  STA  1800 "};

    FrameBuilder parity;
    parity.transfer(1, false, 1, 2, 0);
    Attempt bad = parity.attempts[0];
    bad.errors = SK_BSW_FORMAT_ERROR;
    bad.wordError = sksim::tap::WordError::Parity;
    // In a BC to RT transfer of two words the order is command 0, data 1 and 2, status 3, so this
    // marks the status. The format error shows as the kind given in wordError, parity, and not
    // under its general name.
    bad.badWordIndex = 3;
    QTest::newRow("bad status word")
        << bad << QStringList{"Errors   parity", "Word 3 received bad (marked *)", "  STA  0800*"};

    // Filled in by hand with two words and no status. The expected lines leave out "No status
    // word", which makes detailTextOfFaults() check that the text does not complain of one: no RT
    // answers a broadcast.
    Attempt broadcast;
    broadcast.words[0] = mil1553::commandWord(31, false, 1, 1);
    broadcast.words[1] = 0xABCD;
    broadcast.wordCount = 2;
    QTest::newRow("broadcast has no status word")
        << broadcast << QStringList{"Command F821  31-R-01-01   RT 31 receive, subaddress 1, 1 data words",
                                    "  DATA ABCD "};
}

void TestAttemptModel::detailTextOfFormats_data()
{
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<QStringList>("lines");

    FrameBuilder builder;
    // A copy, not a reference: the calls to the builder further down add attempts and could move
    // the stored ones.
    Attempt rtToRt = builder.rtToRt(1, 3, 2, 2, 0);
    // Only the shown receiver time changes. The duration keeps the built timing: 40 us of
    // commands, 8 + 20 for the transmitter's status, 40 of data, 8 + 20 for the receiver's status,
    // 136 in all.
    rtToRt.secondResponseTenthsUs = 115;
    QTest::newRow("RT to RT")
        << rtToRt
        << QStringList{"Format   RT to RT",
                       "Command 0842  01-R-02-02   RT 1 receive, subaddress 2, 2 data words",
                       "Transmit command 1C42  03-T-02-02   RT 3 transmit, subaddress 2, 2 data words",
                       "Response 10.0 \u00B5s (transmitter), 11.5 \u00B5s (receiver)   Duration 136 \u00B5s   Gap 6.0 \u00B5s",
                       "  CMD  0842  1C42 ", "  STA  1800 ", "  DATA 3000  3001 ", "  STA  0800 ",
                       "Status word 1800   RT 3 (transmitter)   set: none",
                       "Status word 0800   RT 1 (receiver)   set: none"};
    Attempt receiverSilent = builder.rtToRt(1, 3, 2, 2, 0);
    // The six words are two commands, the transmitter's status, two data words and the receiver's
    // status. Cutting to 5 removes the last, and its index must go with it.
    receiverSilent.wordCount = 5;
    receiverSilent.secondStatusIndex = sksim::tap::kNoWord;
    receiverSilent.errors = SK_BSW_NO_RESPONSE;
    QTest::newRow("RT to RT, the receiver silent")
        << receiverSilent << QStringList{"Errors   no-response", "No status word from the receiver"};
    QTest::newRow("broadcast RT to RT")
        << builder.rtToRt(31, 3, 2, 1, 0)
        << QStringList{"Format   Broadcast RT to RT", "Status word 1800   RT 3 (transmitter)   set: none"};
    QTest::newRow("mode code with the RT's data word")
        << builder.modeCode(1, true, 16, 0)
        << QStringList{"Format   Mode code with data, transmit",
                       "Command 0C10  01-T-00-16   RT 1 transmit, mode code 16: transmit vector word",
                       "  STA  0800 ", "  DATA D010 "};
    // Code 1 has no data word. The command is 0xF800 for address 31, 0x0400 for transmit,
    // subaddress 0 and the code in the count field: FC01.
    QTest::newRow("broadcast synchronize")
        << builder.modeCode(31, true, 1, 0)
        << QStringList{"Command FC01  31-T-00-01   RT 31 transmit, mode code 1: synchronize"};

    // The RT answered 6 us after the BC's 14 us timeout: status and data are late.
    Attempt late = FrameBuilder().modeCode(1, true, 19, 0);
    late.errors = SK_BSW_NO_RESPONSE;
    // The status is word 1 and the data word 2, so both get the + mark.
    late.lateIndex = 1;
    // 14 us of timeout and 6 more are 20 us of silence, which reads as 22.0 us from mid-parity to
    // mid-sync.
    late.responseTenthsUs = 220;
    // The attempt ends for the BC after 20 us of command and 14 of timeout. The late words run on
    // to 20 + 20 + 2 * 20 = 80 us, kept separately in lateEndUs.
    late.endUs = late.startUs + 34;
    late.lateEndUs = late.startUs + 80;
    QTest::newRow("late answer")
        << late << QStringList{"Errors   no-response,late",
                               "Words 1 to 2 came after the BC's no-response timeout, until +80 \u00B5s (marked +)",
                               "  STA  0800+", "  DATA D013+",
                               "Status word 0800   RT 1, late   set: none"};
    Attempt badCommand = FrameBuilder().modeCode(1, true, 2, 0);
    // The builder made an answered attempt, so the status word is cut off and its index cleared to
    // leave only the command.
    badCommand.wordCount = 1;
    badCommand.statusIndex = sksim::tap::kNoWord;
    badCommand.errors = SK_BSW_NO_RESPONSE | SK_BSW_LOOPBACK;
    // kBcWordBad turns the bad word into one sent by the BC, so the error reads bc-manchester and
    // the word line says "sent" instead of "received". kGarbled adds the line about late words.
    badCommand.flags = sksim::tap::kBcWordBad | sksim::tap::kGarbled;
    badCommand.wordError = sksim::tap::WordError::Manchester;
    badCommand.badWordIndex = 0;
    QTest::newRow("command garbled by late words")
        << badCommand
        << QStringList{"Errors   no-response,loopback,bc-manchester,garbled",
                       "Word 0 sent bad by the BC (marked *)",
                       "The command went on the bus while late words of an earlier attempt were there",
                       "  CMD  0C02*", "No status word"};
}

void TestAttemptModel::detailTextOfFormats()
{
    QFETCH(Attempt, attempt);
    QFETCH(QStringList, lines);
    const QStringList text = attemptDetailText(attempt).split('\n');
    // Whole lines must match, including the trailing blank of a word line, and a failure prints
    // the complete text so the differing line can be found.
    for (const QString &line : lines)
        QVERIFY2(text.contains(line), qPrintable(line + "\nnot in\n" + text.join('\n')));
}

// The cells of an RT-to-RT transfer hold both commands, both status words and both response
// times; a mode command names its function in the tooltip; the RT filter finds either RT.
void TestAttemptModel::everyFormatInTheTable()
{
    FrameBuilder builder;
    // The returned reference is used up in this statement, before the next call adds an attempt
    // and may invalidate it.
    builder.rtToRt(1, 3, 2, 2, 0).secondResponseTenthsUs = 125;
    builder.rtToRt(31, 3, 2, 2, 0);
    builder.modeCode(5, true, 2, 0);
    AttemptTableModel model;
    model.append(builder.attempts);
    auto cells = [&model](int row) {
        QStringList texts;
        for (int column : {AttemptTableModel::CommandColumn, AttemptTableModel::CommandTextColumn,
                           AttemptTableModel::StatusColumn, AttemptTableModel::DataWordsColumn,
                           AttemptTableModel::ResponseColumn})
            texts << model.index(row, column).data().toString();
        return texts;
    };
    QCOMPARE(cells(0), (QStringList{"0842 / 1C42", "01-R-02-02 / 03-T-02-02", "1800 / 0800", "2",
                                    "10.0 / 12.5"}));
    // In a broadcast only the transmitter answers, so status and response hold one value each
    // while both commands are still shown.
    QCOMPARE(cells(1), (QStringList{"F842 / 1C42", "31-R-02-02 / 03-T-02-02", "1800", "2", "10.0"}));
    QCOMPARE(cells(2), (QStringList{"2C02", "05-T-00-02", "2800", "0", "10.0"}));
    QCOMPARE(model.index(0, AttemptTableModel::CommandColumn).data(Qt::ToolTipRole).toString(),
             QString("RT to RT"));
    QCOMPARE(model.index(2, AttemptTableModel::CommandTextColumn).data(Qt::ToolTipRole).toString(),
             QString("Mode code without data: transmit status word"));

    AttemptFilterModel filter;
    filter.setAttemptModel(&model);
    filter.setRt(3);
    // RT 3 transmits in the first two rows, and the filter must find it there although the first
    // command names another RT.
    QCOMPARE(filter.rowCount(), 2);
    filter.setDirection(Direction::Receive);
    // The direction is judged from the command of the RT chosen in the filter: RT 3 only
    // transmits, so nothing is left. RT 1 below receives in the first row, and in the broadcast
    // the receiver is 31.
    QCOMPARE(filter.rowCount(), 0);
    filter.setRt(1);
    QCOMPARE(filter.rowCount(), 1);
}

void TestAttemptModel::detailTextOfFaults()
{
    QFETCH(Attempt, attempt);
    QFETCH(QStringList, lines);
    const QStringList text = attemptDetailText(attempt).split('\n');
    for (const QString &line : lines)
        QVERIFY2(text.contains(line), qPrintable(line + "\nnot in\n" + text.join('\n')));
    // Checked in both directions: a row that does not list this line also requires it to be
    // absent, as for the broadcast and for attempts that were answered.
    QCOMPARE(text.contains("No status word"), lines.contains("No status word"));
}

void TestAttemptModel::csvOfFilteredRows()
{
    AttemptTableModel model;
    AttemptFilterModel filter;
    filter.setAttemptModel(&model);
    std::vector<Attempt> all = twoChannels();
    all[0].errors = SK_BSW_MSG_ERROR | SK_BSW_STATUS_SET;     // error names with a comma
    // Keeps the Words field short. The status came after the data and is cut off with it, so its
    // field is empty, and the data word field counts the 2 words left, not the 32 of the command.
    all[0].wordCount = 3;
    model.append(all);
    filter.setRt(1);
    // The two attempts without a response belong to RT 3, so RT 1 with errors leaves just the row
    // changed above.
    filter.setErrorsOnly(true);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeAttemptsCsv(filter, buffer));
    // Lines end in CR LF, and the error names are quoted because the comma between them would
    // otherwise start a new field. Transfer and retry are plain numbers here, without the brackets
    // of the table.
    const QByteArray expected =
        "Time (s),Channel,Bus,Transfer,Retry,Command,RT-T/R-SA-WC,Status,Data words,"
        "Response (us mid-parity to mid-sync),Gap (us mid-parity to mid-sync),Errors,Words\r\n"
        "5.000000,0,A,1,0,0820,01-R-01-00,,2,10.0,6.0,\"msg-error,status-set\",0820 1000 1001\r\n";
    QCOMPARE(buffer.data(), expected);

    // Every row, filters lifted: a header and one line each, the retry as its own column.
    filter.setRt(AttemptFilterModel::kAny);
    filter.setErrorsOnly(false);
    QBuffer everything;
    everything.open(QIODevice::WriteOnly);
    QVERIFY(writeAttemptsCsv(filter, everything));
    const QList<QByteArray> lines = everything.data().split('\n');
    // Splitting after the final line end leaves an empty last piece: the header, 14 rows and that
    // one.
    QCOMPARE(lines.size(), 1 + 14 + 1);
    QVERIFY(lines[12].startsWith("5.102062,0,B,7,1,1860,03-R-03-00,1800,32,10.0,6.0,,1860 1000"));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it; without it the meta-object is missing and the program does not
// link.
QTEST_MAIN(TestAttemptModel)
#include "tst_attemptmodel.moc"
