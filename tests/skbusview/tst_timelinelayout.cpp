// SPDX-License-Identifier: Apache-2.0
// The timeline's layout: where each word, response time, timeout and gap of a frame falls, in
// microseconds from the frame's start.
#include "attemptfixtures.h"
#include "timelinelayout.h"
#include "timelinewidget.h"

#include "skarnel.h"

#include <QtTest>

using sksim::tap::Attempt;
using namespace timeline;

// Checks where layoutFrame places the attempts of one pass in time, and how TimelineWidget shows
// that layout. The cases build attempts with FrameBuilder, sometimes change a few fields by hand,
// and flatten the resulting boxes, spans and minor frames into short strings, so that a failed
// comparison prints readable text. Attempts reach the data-driven tests through QtTest columns,
// which is why both the single attempt and the vector are declared as metatypes. The last test
// sends wheel and mouse events to a shown widget and compares its visible time range before and
// after each.
Q_DECLARE_METATYPE(sksim::tap::Attempt)
Q_DECLARE_METATYPE(std::vector<sksim::tap::Attempt>)

namespace {

// "C 0.0-20.0 A 0820": kind (Command, Status, Data; lower case when bad), start, end, bus,
// value.
QStringList boxTexts(const FrameLayout &frame)
{
    // One decimal is enough for response times in tenths of a microsecond and hides binary
    // rounding, so 50.3 compares as text. The late and async flags do not show in these strings;
    // the tests that need them read the boxes directly.
    QStringList texts;
    for (const WordBox &box : frame.words) {
        QChar kind = box.kind == WordKind::Command ? 'C' : box.kind == WordKind::Status ? 'S' : 'D';
        texts << QString("%1 %2-%3 %4 %5")
                     .arg(box.bad ? kind.toLower() : kind)
                     .arg(box.startUs, 0, 'f', 1)
                     .arg(box.endUs, 0, 'f', 1)
                     .arg(box.lane ? 'B' : 'A')
                     .arg(QString::asprintf("%04X", box.value));
    }
    return texts;
}

// "response 60.0-68.0 A"
QStringList spanTexts(const std::vector<Span> &spans)
{
    // A kind other than Response or NoResponse prints as "gap", so a new SpanKind would need its
    // own branch here to be told apart.
    QStringList texts;
    for (const Span &span : spans) {
        const char *kind = span.kind == SpanKind::Response ? "response"
                           : span.kind == SpanKind::NoResponse ? "timeout" : "gap";
        texts << QString("%1 %2-%3 %4")
                     .arg(kind)
                     .arg(span.startUs, 0, 'f', 1)
                     .arg(span.endUs, 0, 'f', 1)
                     .arg(span.lane ? 'B' : 'A');
    }
    return texts;
}

// The first attempt of a single transfer, returned by value because the builder ends with the
// function. silentOn is the bus on which the RT does not answer; -1 leaves it answering.
Attempt single(uint16_t rt, bool transmit, uint16_t subaddress, int words, uint8_t bus,
               int silentOn = -1)
{
    FrameBuilder builder;
    builder.transfer(rt, transmit, subaddress, words, bus, silentOn);
    return builder.attempts.front();
}

} // namespace

class TestTimelineLayout : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs oneAttempt() once for each row that oneAttempt_data() adds, pairing the two by
    // name; the other _data slots work the same way.
    void oneAttempt_data();
    void oneAttempt();
    void spanLabels();
    void lateWordsFollowTheTimeout();
    void demoFrameWithRetryOnBusB();
    void overrun_data();
    void overrun();
    void minorFrames_data();
    void minorFrames();
    void asyncWordsAreMarked();
    void zoomPanAndFit();
};

void TestTimelineLayout::oneAttempt_data()
{
    // The column types and names must match the QFETCH lines of oneAttempt(), which look the
    // values up by name at run time.
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("spans");

    // 0822 is RT 1 (0800), receive, subaddress 1 (0020), 2 words. Each word takes 20 us, so the
    // BC's three end at 60; 8 us of silence put the status at 68 to 88, and the 4 us gap follows.
    QTest::newRow("BC to RT, answered")
        << single(1, false, 1, 2, 0)
        << QStringList{"C 0.0-20.0 A 0822", "D 20.0-40.0 A 1000", "D 40.0-60.0 A 1001",
                       "S 68.0-88.0 A 0800"}
        << QStringList{"response 60.0-68.0 A", "gap 88.0-92.0 A"};
    // The transmit bit (0400) turns the order round: the RT answers straight after the command,
    // status first, so the response span starts at 20 instead of after the data.
    QTest::newRow("RT to BC on bus B, answered")
        << single(1, true, 2, 2, 1)
        << QStringList{"C 0.0-20.0 B 0C42", "S 28.0-48.0 B 0800", "D 48.0-68.0 B 0200",
                       "D 68.0-88.0 B 0201"}
        << QStringList{"response 20.0-28.0 B", "gap 88.0-92.0 B"};
    // Without an answer the span runs 14 us from the last word sent, here from 40 to 54, and the
    // gap counts from there.
    QTest::newRow("BC to RT, no response")
        << single(3, false, 3, 1, 0, 0)
        << QStringList{"C 0.0-20.0 A 1861", "D 20.0-40.0 A 1000"}
        << QStringList{"timeout 40.0-54.0 A", "gap 54.0-58.0 A"};
    // 32 words are coded as 0 in the command's count field: RT 3 (1800), transmit (0400),
    // subaddress 4 (0080) and 0 give 1C80.
    QTest::newRow("RT to BC, no response")
        << single(3, true, 4, 32, 0, 0)
        << QStringList{"C 0.0-20.0 A 1C80"}
        << QStringList{"timeout 20.0-34.0 A", "gap 34.0-38.0 A"};

    Attempt slow = single(1, false, 1, 1, 0);
    // A response time is 2 us longer than the silence drawn, so 12.3 us put the status at 40 +
    // 10.3 = 50.3. The gap starts at the whole-microsecond endUs, 70, slightly before the status
    // box ends at 70.3.
    slow.responseTenthsUs = 123;            // 10.3 us of silence
    slow.endUs = 70;                        // 20 + 20 + 10.3 + 20, to the microsecond
    QTest::newRow("response time 12.3 us")
        << slow << QStringList{"C 0.0-20.0 A 0821", "D 20.0-40.0 A 1000", "S 50.3-70.3 A 0800"}
        << QStringList{"response 40.0-50.3 A", "gap 70.0-74.0 A"};

    Attempt unmeasured = single(1, true, 2, 1, 0);
    // With no measured time the RT's words are counted back from endUs: two words before 100 start
    // at 60, and the response span fills what is left after the command, 20 to 60.
    unmeasured.responseTenthsUs = 0;        // the RT's words end where the attempt ends
    unmeasured.endUs = 100;
    QTest::newRow("no response time: placed by the end")
        << unmeasured << QStringList{"C 0.0-20.0 A 0C41", "S 60.0-80.0 A 0800", "D 80.0-100.0 A 0200"}
        << QStringList{"response 20.0-60.0 A", "gap 100.0-104.0 A"};

    Attempt bad = single(1, false, 1, 1, 1);
    // Index 2 counts from the command, so it is the status word after one data word; its kind
    // prints in lower case while its place stays the same.
    bad.badWordIndex = 2;
    QTest::newRow("bad status word")
        << bad << QStringList{"C 0.0-20.0 B 0821", "D 20.0-40.0 B 1000", "s 48.0-68.0 B 0800"}
        << QStringList{"response 40.0-48.0 B", "gap 68.0-72.0 B"};

    Attempt late = single(1, false, 1, 1, 0);
    // Start and end move with the pass, and the layout subtracts passStartUs: 100500 - 100000 puts
    // the command at 500. A gapUs of 0 means no next command is known, so no gap span is expected.
    late.passStartUs = 100000;
    late.startUs += 100500;
    late.endUs += 100500;
    late.gapUs = 0;
    QTest::newRow("from the frame's start, last of a recording")
        << late << QStringList{"C 500.0-520.0 A 0821", "D 520.0-540.0 A 1000", "S 548.0-568.0 A 0800"}
        << QStringList{"response 540.0-548.0 A"};

    // Two commands and two responses.
    Attempt rtToRt = FrameBuilder().rtToRt(1, 3, 2, 1, 0);
    // The transmitter's data ends at 88, so the receiver's status runs from 98.5 to 118.5; endUs
    // is that rounded up to 119, where the gap begins.
    rtToRt.secondResponseTenthsUs = 125;    // 10.5 us of silence before the receiver's status
    rtToRt.endUs = 119;
    QTest::newRow("RT to RT: two responses")
        << rtToRt
        << QStringList{"C 0.0-20.0 A 0841", "C 20.0-40.0 A 1C41", "S 48.0-68.0 A 1800",
                       "D 68.0-88.0 A 3000", "S 98.5-118.5 A 0800"}
        << QStringList{"response 40.0-48.0 A", "response 88.0-98.5 A", "gap 119.0-123.0 A"};
    // RT 31 is the broadcast address, to which no receiver answers: the attempt ends with the data
    // word at 88, without a second response or a timeout.
    Attempt broadcast = FrameBuilder().rtToRt(31, 3, 2, 1, 1);
    QTest::newRow("broadcast RT to RT")
        << broadcast
        << QStringList{"C 0.0-20.0 B F841", "C 20.0-40.0 B 1C41", "S 48.0-68.0 B 1800",
                       "D 68.0-88.0 B 3000"}
        << QStringList{"response 40.0-48.0 B", "gap 88.0-92.0 B"};
    // The last argument leaves out the receiver's status. Unlike the broadcast, the BC waits for
    // it, so a 14 us timeout follows the data, 88 to 102.
    Attempt silentReceiver = FrameBuilder().rtToRt(1, 3, 2, 1, 0, false);
    QTest::newRow("RT to RT, the receiver silent")
        << silentReceiver
        << QStringList{"C 0.0-20.0 A 0841", "C 20.0-40.0 A 1C41", "S 48.0-68.0 A 1800",
                       "D 68.0-88.0 A 3000"}
        << QStringList{"response 40.0-48.0 A", "timeout 88.0-102.0 A", "gap 102.0-106.0 A"};
    // A mode code sits in the count field, 17 = 11 hex, with subaddress 0. It must not be read as
    // 17 data words: one word follows the command.
    QTest::newRow("mode code, the BC's data word")
        << FrameBuilder().modeCode(1, false, 17, 0)
        << QStringList{"C 0.0-20.0 A 0811", "D 20.0-40.0 A D011", "S 48.0-68.0 A 0800"}
        << QStringList{"response 40.0-48.0 A", "gap 68.0-72.0 A"};
}

// Each response of an RT-to-RT transfer is labelled with its own time, the gap with the gap's.
void TestTimelineLayout::spanLabels()
{
    Attempt rtToRt = FrameBuilder().rtToRt(1, 3, 2, 1, 0);
    // Differs from the first response's 100 tenths, so that a layout using one time for both spans
    // would fail.
    rtToRt.secondResponseTenthsUs = 115;
    QList<uint32_t> tenths;
    // Reading the spans member directly keeps the temporary FrameLayout alive for the whole loop.
    for (const Span &span : layoutFrame({rtToRt}).spans)
        tenths << span.tenthsUs;
    // The gap's label is 60 tenths although its span is 4 us long: as with responses, the measure
    // is 2 us more than the silence.
    QCOMPARE(tenths, (QList<uint32_t>{100, 115, 60}));
}

// An answer after the BC's timeout: the timeout, then the late words where the RT sent them,
// which keep the bus busy past the attempt's end.
void TestTimelineLayout::lateWordsFollowTheTimeout()
{
    Attempt late = FrameBuilder().modeCode(1, true, 19, 0);
    late.errors = SK_BSW_NO_RESPONSE;
    // Words from index 1 on came after the timeout, so the status and the data word are late and
    // the command is not.
    late.lateIndex = 1;
    // The late status starts at 20 + 20 = 40, and two words of 20 us end at 80, which lateEndUs
    // must match. endUs stays at the timeout, 20 + 14 = 34.
    late.responseTenthsUs = 220;            // 20 us of silence after the command
    late.endUs = 34;
    late.lateEndUs = 80;
    late.gapUs = 4;
    const FrameLayout frame = layoutFrame({late});
    QCOMPARE(boxTexts(frame), (QStringList{"C 0.0-20.0 A 0C13", "S 40.0-60.0 A 0800",
                                           "D 60.0-80.0 A D013"}));
    // The gap still counts from the timeout, so it lies before the late words, while the frame's
    // end below follows lateEndUs.
    QCOMPARE(spanTexts(frame.spans), (QStringList{"timeout 20.0-34.0 A", "gap 34.0-38.0 A"}));
    QCOMPARE(frame.words[0].late, false);
    QCOMPARE(frame.words[1].late, true);
    QCOMPARE(frame.words[2].late, true);
    QCOMPARE(frame.endUs, 80.0);
}

void TestTimelineLayout::oneAttempt()
{
    QFETCH(Attempt, attempt);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, spans);

    const FrameLayout frame = layoutFrame({attempt});
    QCOMPARE(boxTexts(frame), boxes);
    QCOMPARE(spanTexts(frame.spans), spans);
    // Holds because no row has late words; with them the frame ends later than the attempt, as
    // lateWordsFollowTheTimeout() shows.
    QCOMPARE(frame.endUs, double(attempt.endUs - attempt.passStartUs));
    QVERIFY(frame.retries.empty());
}

void TestTimelineLayout::demoFrameWithRetryOnBusB()
{
    // The second pass, RT 3 silent on bus A: Msg 3 and Msg 4 time out on A and are retried on B.
    FrameBuilder builder(1);
    builder.demoPass();
    builder.nextPass();
    builder.demoPass(0);
    // The first pass has four attempts, one for each message; what follows is the second pass,
    // with six attempts because two are retries. layoutFrame takes the attempts of one pass.
    const std::vector<Attempt> pass(builder.attempts.begin() + 4, builder.attempts.end());
    const FrameLayout frame = layoutFrame(pass);

    QCOMPARE(frame.channel, 1);
    QCOMPARE(frame.pass, 1u);
    QCOMPARE(frame.periodUs, 100000.0);
    QVERIFY(!frame.overrun);
    // Msg 1 and 2: 688 us each; Msg 3: 674 on A, 4, 688 on B; Msg 4: 34 on A, 4, 688 on B.
    QCOMPARE(frame.endUs, 688 + 4 + 688 + 4 + 674 + 4 + 688 + 4 + 34 + 4 + 688.0);
    // Msg 3 on A has the command and 32 data words from the BC, 33 in all; Msg 4 is a transmit
    // command, so on A only the command itself was sent.
    QCOMPARE(frame.words.size(), size_t(34 + 34 + 33 + 34 + 1 + 34));

    QStringList laneOfCommands;
    for (const WordBox &box : frame.words)
        if (box.kind == WordKind::Command)
            laneOfCommands << QString("%1 %2").arg(box.startUs).arg(box.lane ? 'B' : 'A');
    // Each start is the previous attempt's end plus the 4 us gap: 1384 + 674 + 4 = 2062 for the
    // first retry and 2754 + 34 + 4 = 2792 for the second.
    QCOMPARE(laneOfCommands, (QStringList{"0 A", "692 A", "1384 A", "2062 B", "2754 A", "2792 B"}));

    std::vector<Span> timeouts;
    for (const Span &span : frame.spans)
        if (span.kind == SpanKind::NoResponse)
            timeouts.push_back(span);
    // The first timeout starts after 33 words, 1384 + 660 = 2044, the second after one word, 2754
    // + 20 = 2774.
    QCOMPARE(spanTexts(timeouts), (QStringList{"timeout 2044.0-2058.0 A", "timeout 2774.0-2788.0 A"}));

    // A retry link runs from the end of the failed attempt, timeout included, to the start of its
    // repeat, so here it spans just the 4 us gap and changes lane.
    QCOMPARE(frame.retries.size(), 2u);
    QCOMPARE(frame.retries[0].fromUs, 2058.0);
    QCOMPARE(frame.retries[0].fromLane, 0);
    QCOMPARE(frame.retries[0].toUs, 2062.0);
    QCOMPARE(frame.retries[0].toLane, 1);
    QCOMPARE(frame.retries[1].fromUs, 2788.0);
    QCOMPARE(frame.retries[1].toUs, 2792.0);
}

void TestTimelineLayout::overrun_data()
{
    QTest::addColumn<uint>("periodUs");
    QTest::addColumn<bool>("overrun");

    // A demo pass takes 2764 us.
    QTest::newRow("100 ms frame") << 100000u << false;
    // The limit itself is allowed: an overrun needs an end later than the period.
    QTest::newRow("2764 us frame, just fits") << 2764u << false;
    QTest::newRow("2 ms frame") << 2000u << true;
    // A period of 0 stands for no period at all, so there is nothing to overrun.
    QTest::newRow("back to back") << 0u << false;
}

void TestTimelineLayout::overrun()
{
    QFETCH(uint, periodUs);
    QFETCH(bool, overrun);

    FrameBuilder builder(0, periodUs);
    builder.demoPass();
    const FrameLayout frame = layoutFrame(builder.attempts);
    // Four messages of 688 us and the three gaps between them, 4 us each; the gap after the last
    // one does not count.
    QCOMPARE(frame.endUs, 2764.0);
    QCOMPARE(frame.overrun, overrun);
}

void TestTimelineLayout::minorFrames_data()
{
    QTest::addColumn<std::vector<Attempt>>("attempts");
    QTest::addColumn<QStringList>("minorFrames");   // "start time", overrun marked "!"

    // Four 20 ms minor frames of a pass, a 4-word transfer (152 us) in each.
    FrameBuilder rateGroups(0, 0);
    for (int frame = 0; frame < 4; ++frame) {
        // Opens a minor frame to which the transfers after it belong. The transfer is far shorter
        // than 20 ms, so the next frame starts on its time and not at the transfer's end.
        rateGroups.minorFrame(20000);
        rateGroups.transfer(1, false, 1, 4, 0);
    }
    QTest::newRow("four on their time")
        << rateGroups.attempts
        << QStringList{"0 20000", "20000 20000", "40000 20000", "60000 20000"};

    // 1 ms minor frames: the second one's two 32-word transfers (692 us each with the gap)
    // overrun it, and the third starts when they end.
    FrameBuilder overrun(0, 0);
    // The second frame starts at 1000 and holds two transfers: 1000 + 2 x 692 = 2384, past its
    // limit of 2000. The third starts there with its full 1000 us again and is not marked.
    overrun.minorFrame(1000);
    overrun.transfer(1, false, 1, 32, 0);
    overrun.minorFrame(1000);
    overrun.transfer(1, false, 1, 32, 0);
    overrun.transfer(1, true, 2, 32, 0);
    overrun.minorFrame(1000);
    overrun.transfer(1, false, 1, 32, 0);
    QTest::newRow("the second overruns")
        << overrun.attempts << QStringList{"0 1000", "1000 1000 !", "2384 1000"};

    // A minor frame calls one without a time and goes on after it: still one frame.
    FrameBuilder calling(0, 0);
    calling.minorFrame(20000);
    for (int transfer = 0; transfer < 3; ++transfer)
        calling.transfer(3, true, 2, 2, 0);
    // The middle transfer gets a start of its own and a time of 0, as in a called frame. The third
    // keeps the first one's start, so the layout must join the two across the call and leave out
    // the untimed one.
    calling.attempts[1].minorFrameStartUs = calling.attempts[1].startUs;
    calling.attempts[1].minorFrameUs = 0;
    QTest::newRow("a call in between") << calling.attempts << QStringList{"0 20000"};

    FrameBuilder program;
    program.demoPass();
    QTest::newRow("the program's minor frames have no time") << program.attempts << QStringList{};
}

void TestTimelineLayout::minorFrames()
{
    QFETCH(std::vector<Attempt>, attempts);
    QFETCH(QStringList, minorFrames);
    QStringList texts;
    // An overrun shows as " !" after the time, so a single string checks the start, the length and
    // the mark.
    for (const MinorFrame &minor : layoutFrame(attempts).minorFrames)
        texts << QString("%1 %2%3").arg(minor.startUs).arg(minor.timeUs).arg(minor.overrun ? " !" : "");
    QCOMPARE(texts, minorFrames);
}

void TestTimelineLayout::asyncWordsAreMarked()
{
    FrameBuilder builder;
    builder.transfer(1, false, 1, 1, 0);
    builder.transfer(1, true, 2, 1, 0);
    // Added to the flags already set. Only the second attempt gets it, and all three of its words,
    // command, status and data, must carry the mark.
    builder.attempts[1].flags |= mil1553::kAsynchronous;
    QStringList marked;
    for (const WordBox &box : layoutFrame(builder.attempts).words)
        marked << QString("%1%2").arg(box.attempt).arg(box.async ? " async" : "");
    QCOMPARE(marked, (QStringList{"0", "0", "0", "1 async", "1 async", "1 async"}));
}

void TestTimelineLayout::zoomPanAndFit()
{
    FrameBuilder builder;
    builder.demoPass();
    // 97236 + 2764 = 100000. The fitted view must not stretch over this long gap, which the upper
    // limit of 3100 below checks.
    builder.attempts.back().gapUs = 97236;      // to the next pass, 100 ms after this one
    TimelineWidget widget;
    widget.resize(1000, 300);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.setFrame(builder.attempts);
    // Fitted: the whole pass (0 to 2764 us) with a margin.
    const double fittedStart = widget.visibleStartUs();
    // Both ends are kept for the later steps, which build on one another: the zoom starts from
    // this view, the drag from the zoomed one, and the double click must return here.
    const double fittedEnd = widget.visibleEndUs();
    QVERIFY(fittedStart < 0 && fittedStart > -200);
    QVERIFY(fittedEnd > 2764 && fittedEnd < 3100);

    // The wheel turned away from the user zooms in around the pointer, which keeps its time.
    const QPointF at(500, 150);
    // The time axis lies between a 64 pixel margin on the left and 8 on the right, 928 of the 1000
    // pixels. Pixel 500 is therefore (500 - 64) / 928, about 47 %, of the way through the visible
    // time.
    const double atUs = fittedStart + (fittedEnd - fittedStart) * (at.x() - 64) / (1000 - 64 - 8);
    QWheelEvent in(at, widget.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers the event before it returns, so the new range can be read at once. An
    // angle of 120 is one notch of a usual wheel.
    QApplication::sendEvent(&widget, &in);
    const double span = widget.visibleEndUs() - widget.visibleStartUs();
    QCOMPARE(span, (fittedEnd - fittedStart) / 1.25);
    // Solves the same equation with the new start and span: the pointer must still be over atUs.
    QCOMPARE(widget.visibleStartUs() + span * (at.x() - 64) / (1000 - 64 - 8), atUs);

    // A drag to the right shows earlier time; the next frame keeps the user's view.
    const double startBefore = widget.visibleStartUs();
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(600, 150));
    QTest::mouseMove(&widget, QPoint(700, 150));
    QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(700, 150));
    // 100 pixels of the 928 are worth 100 * span / 928 us, and the view's start moves back by that
    // much.
    QCOMPARE(widget.visibleStartUs(), startBefore - 100 * span / (1000 - 64 - 8));
    widget.setFrame(builder.attempts);
    QCOMPARE(widget.visibleStartUs(), startBefore - 100 * span / (1000 - 64 - 8));

    // A double click fits the frame again.
    QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(600, 150));
    // The double click must also give up the user's zoom, as both ends come back exactly.
    QCOMPARE(widget.visibleStartUs(), fittedStart);
    QCOMPARE(widget.visibleEndUs(), fittedEnd);
}

QTEST_MAIN(TestTimelineLayout)
#include "tst_timelinelayout.moc"
