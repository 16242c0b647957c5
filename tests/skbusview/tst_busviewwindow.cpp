// SPDX-License-Identifier: Apache-2.0
// The analyzer's window on attempts delivered by the test: pause and resume, the filter
// widgets, the detail and timeline of a selected attempt, the counts it shows.
#include "attemptfiltermodel.h"
#include "attemptfixtures.h"
#include "attempttablemodel.h"
#include "busviewwindow.h"
#include "statisticsmodel.h"
#include "recordingsource.h"
#include "timelinewidget.h"
#include "windowdriver.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using sksim::tap::Attempt;

namespace {

// Stands in for a live card. Nothing arrives until the test calls deliver(), and the signal is
// emitted in the test's own thread, so a test can check the attempt table right after the call
// without waiting.
class ScriptedSource : public AttemptSource {
public:
    void start() override { started = true; }
    QString name() const override { return QStringLiteral("scripted"); }
    bool isLive() const override { return true; }
    // The second value is a running total, not an increment: countsOfDroppedAndMissed() delivers 3
    // and then 7, and the window shows 7.
    void deliver(const std::vector<Attempt> &attempts, quint64 missed = 0)
    {
        emit attemptsArrived({attempts, missed});
    }
    void announce(const QString &state) { emit stateChanged(state); }
    bool started = false;
};

// Channel 0: a clean pass, then one with RT 3 silent on bus A; channel 1: a clean pass.
std::vector<Attempt> passes(uint16_t channel, int silentInSecond)
{
    // A clean pass gives 4 attempts. With silentInSecond 0, Msg 3 and Msg 4 of the second pass
    // each take two, which makes 4 + 6 = 10; with -1 the second pass is clean too and the total is
    // 8.
    FrameBuilder builder(channel);
    builder.demoPass();
    builder.nextPass();
    builder.demoPass(silentInSecond);
    return builder.attempts;
}

// Gives the window a source that delivers 14 rows: passes(0, 0) on channel 0, then one pass
// on channel 1.
void showFourteenRows(BusViewWindow &window)
{
    auto *source = new ScriptedSource;
    // The window must have the source before the first deliver(), since a signal emitted with
    // nothing connected is lost. The window also takes the source over, so the tests never delete
    // one.
    window.setSource(source);
    source->deliver(passes(0, 0));
    FrameBuilder channel1(1);
    channel1.demoPass();
    source->deliver(channel1.attempts);
}

// Looks up by object name and type together. A missing name or a wrong type ends the whole test
// program through qFatal, which is why callers use the result without a null check. It serves for
// actions as well as widgets.
template <typename T> T *child(const BusViewWindow &window, const char *name)
{
    T *widget = window.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no %s in the window", name);
    return widget;
}

} // namespace

// Each test builds a window of its own, so no rows, filters or pause state carry over. What the
// window updates at once is compared directly; what it refreshes later, such as most labels, is
// polled with the QTRY macros, which keep the event loop running meanwhile.
class TestBusViewWindow : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init() { failOnLostSlots(); }
    void pauseHoldsAttemptsAndResumeAddsThem();
    void filterWidgets_data();
    void filterWidgets();
    void selectedAttemptShowsItsWordsAndFrame();
    void countsOfDroppedAndMissed();
    void recordingLoadsWithinTheCap();
    void windowKeepsItsSizeWhateverTheChannels();
    void findSelectsTheNextMatch_data();
    void findSelectsTheNextMatch();
    void triggerPausesAtTheFirstMatch();
    void recordingFramesHaveNoFrameTime();
};

// Splits the ten attempts where the clean pass ends, so that everything with an error or a retry
// arrives during the pause.
void TestBusViewWindow::pauseHoldsAttemptsAndResumeAddsThem()
{
    BusViewWindow window(1000);
    auto *source = new ScriptedSource;
    window.setSource(source);
    QVERIFY(source->started);
    const std::vector<Attempt> attempts = passes(0, 0);     // 4 + 6 attempts

    source->deliver({attempts.begin(), attempts.begin() + 4});
    QAction *pause = child<QAction>(window, "action_Pause");
    pause->trigger();
    source->deliver({attempts.begin() + 4, attempts.end()});
    QCOMPARE(window.attemptModel()->rowCount(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "label_Paused")->text(),
                              QString("PAUSED: 6 attempts held"), 5000);
    // The statistics go on while the table holds still.
    window.statisticsModel()->refresh();
    // The first four attempts hold no retry, so a count of 1 can only come from the six held back
    // from the table.
    QCOMPARE(window.statisticsModel()->index(2, StatisticsModel::RetriesColumn).data().toInt(), 1);

    pause->trigger();
    QCOMPARE(window.attemptModel()->rowCount(), 10);
    QVERIFY(child<QLabel>(window, "label_Paused")->text().isEmpty());
    // Rows 4 and 5 are Msg 1 and 2 of the second pass; rows 6 and 7 are Msg 3 on bus A and its
    // retry on bus B. Held attempts must therefore be grouped like those added directly.
    QCOMPARE(window.attemptModel()->groupPosition(6), AttemptTableModel::GroupFirst);
    QCOMPARE(window.attemptModel()->groupPosition(7), AttemptTableModel::GroupLast);
}

// The counts follow from rows 0-3 (clean), 4-9 (with retries) and 10-13 (channel 1). RT 3 has 2 +
// 4 + 2 = 8 rows, subaddress 2 one in each pass, and transmit, which is Msg 2 and Msg 4, 2 + 3 + 2
// = 7. The errors are the two failed tries on bus A, rows 6 and 8.
void TestBusViewWindow::filterWidgets_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");

    QTest::newRow("channel 1") << "spinBox_Channel" << 1 << "4 of 14 rows shown";
    QTest::newRow("RT 3") << "spinBox_Rt" << 3 << "8 of 14 rows shown";
    QTest::newRow("subaddress 2") << "spinBox_Subaddress" << 2 << "3 of 14 rows shown";
    QTest::newRow("transmit") << "comboBox_Direction" << 2 << "7 of 14 rows shown";
    QTest::newRow("errors only") << "checkBox_ErrorsOnly" << 1 << "2 of 14 rows shown";
}

void TestBusViewWindow::filterWidgets()
{
    QFETCH(QString, widget);
    QFETCH(int, value);
    QFETCH(QString, shown);

    BusViewWindow window(1000);
    showFourteenRows(window);
    QLabel *label = child<QLabel>(window, "label_Shown");
    // Waits for the unfiltered count first, so that the comparison after the change cannot meet a
    // label still waiting for its first update.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("14 of 14 rows shown"), 5000);

    QWidget *control = child<QWidget>(window, qPrintable(widget));
    // One int column drives three kinds of widget: a spin box takes it as its value, a combo box
    // as the index of an entry, and whatever remains is cast to a check box. A row naming another
    // kind of widget needs a branch of its own.
    if (auto *spin = qobject_cast<QSpinBox *>(control))
        spin->setValue(value);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        combo->setCurrentIndex(value);
    else
        static_cast<QCheckBox *>(control)->setChecked(value);
    QCOMPARE(label->text(), shown);
    // The number is the first word of the expected text, "8" in "8 of 14 rows shown", so label and
    // view are held to the same figure.
    QCOMPARE(child<QTableView>(window, "tableView_Attempts")->model()->rowCount(),
             shown.section(' ', 0, 0).toInt());
}

void TestBusViewWindow::selectedAttemptShowsItsWordsAndFrame()
{
    BusViewWindow window(1000);
    auto *source = new ScriptedSource;
    window.setSource(source);
    source->deliver(passes(0, 0));
    QTableView *table = child<QTableView>(window, "tableView_Attempts");
    TimelineWidget *timeline = child<TimelineWidget>(window, "timeline");

    // Row 6: Msg 3 of the second pass, no response on bus A.
    table->setCurrentIndex(table->model()->index(6, 0));
    const QString detail = child<QPlainTextEdit>(window, "plainTextEdit_Detail")->toPlainText();
    QVERIFY2(detail.contains("Errors   no-response"), qPrintable(detail));
    QVERIFY(detail.contains("No status word"));
    QCOMPARE(timeline->frameLayout().pass, 1u);
    // Two links, one for Msg 3 and one for Msg 4.
    QCOMPARE(timeline->frameLayout().retries.size(), 2u);

    // Row 0 lies in the first pass; its frame has no retry.
    table->setCurrentIndex(table->model()->index(0, 0));
    QCOMPARE(timeline->frameLayout().pass, 0u);
    QVERIFY(timeline->frameLayout().retries.empty());

    // Latest Frame lets the timeline follow new frames again.
    child<QAction>(window, "action_LatestFrame")->trigger();
    QVERIFY(!table->currentIndex().isValid());
    QCOMPARE(timeline->frameLayout().pass, 1u);
    // Channel 3 is new to the window, so its number proves that the timeline moved on. The pass
    // could not show it, being 1 both before and after.
    source->deliver(passes(3, -1));
    QTRY_COMPARE_WITH_TIMEOUT(timeline->frameLayout().channel, 3, 5000);
    QCOMPARE(timeline->frameLayout().pass, 1u);
}

void TestBusViewWindow::countsOfDroppedAndMissed()
{
    BusViewWindow window(16);
    auto *source = new ScriptedSource;
    window.setSource(source);
    // Two deliveries of 10 attempts against a cap of 16: 20 received, 16 kept, 20 - 16 = 4
    // dropped. Attempts missed at the tap are not part of the 20.
    source->deliver(passes(0, 0), 3);
    source->deliver(passes(1, 0), 7);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "label_Counts")->text(),
                              QString("Received 20   Retained 16 (cap 16)   Dropped 4   Missed at tap 7"),
                              5000);
    QCOMPARE(window.attemptModel()->rowCount(), 16);
}

void TestBusViewWindow::recordingLoadsWithinTheCap()
{
    // Twenty times the cap, read while the window goes on: the table keeps the newest rows,
    // the statistics count every attempt, and the progress shows until the file is read.
    FrameBuilder builder(0, 0);
    // A clean pass adds 4 attempts, so the loop ends at exactly 20000 after 5000 passes.
    while (builder.attempts.size() < 20000) {
        builder.nextPass();
        builder.demoPass();
    }
    // Declared before the window so that it is destroyed after it, and the file's directory
    // outlives the window that reads from it.
    QTemporaryDir dir;
    const QString path = dir.filePath("long.ch10");
    QCOMPARE(writeRecording(path, builder.attempts), QString());

    BusViewWindow window(1000);
    // A child of a hidden window never counts as visible, so without show() the progress bar could
    // not be seen at all.
    window.show();
    QProgressBar *progress = child<QProgressBar>(window, "progressBar_Loading");
    int progressShown = 0;
    // With an interval of 0 the timer fires on every round of the event loop and samples the bar
    // while the QTRY macros below wait. It starts before the source is set so that a short load is
    // not missed.
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, [&] { progressShown += progress->isVisible(); });
    watcher.start(0);
    window.setSource(new RecordingSource(path));
    // Formatted by the default locale, as the label is, because the grouping of digits in 20000
    // differs from one locale to another.
    const QString total = QLocale().toString(qulonglong(builder.attempts.size()));
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "label_Source")->text(),
                              QString("long.ch10: %1 attempts").arg(total), 20000);
    QTRY_COMPARE(window.receivedCount(), quint64(builder.attempts.size()));
    QTRY_VERIFY(!progress->isVisible());
    QVERIFY(progressShown > 0);
    // Every attempt received is either still in the table or dropped from it, so the two add up to
    // 20000, with at least 19000 dropped.
    QTRY_COMPARE(window.attemptModel()->droppedCount() + quint64(window.attemptModel()->rowCount()),
                 quint64(builder.attempts.size()));
    QVERIFY(window.attemptModel()->rowCount() <= 1000);
    window.statisticsModel()->refresh();
    // No pass here has a retry, so transfers and attempts are equal in number and the sum over all
    // statistics rows must be 20000.
    quint64 counted = 0;
    for (int row = 0; row < window.statisticsModel()->rowCount(); ++row)
        counted += window.statisticsModel()->index(row, StatisticsModel::TransfersColumn).data().toULongLong();
    QCOMPARE(counted, quint64(builder.attempts.size()));
}

void TestBusViewWindow::windowKeepsItsSizeWhateverTheChannels()
{
    // A card of one channel, of 32, and a recording of 300 channel IDs: the bus load lists
    // every channel in rows of its own table, and the window neither widens nor grows taller.
    // Nor does a long text from the source, such as the path of a file.
    QSize first;
    for (int channels : {1, 32, 300}) {
        BusViewWindow window(1000);
        auto *source = new ScriptedSource;
        window.setSource(source);
        std::vector<Attempt> attempts;
        for (int channel = 0; channel < channels; ++channel) {
            // The braces matter: with parentheses the line would declare a function named builder
            // instead of an object.
            FrameBuilder builder{uint16_t(channel)};
            builder.demoPass();
            attempts.insert(attempts.end(), builder.attempts.begin(), builder.attempts.end());
        }
        source->deliver(attempts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableWidget *loads = child<QTableWidget>(window, "tableWidget_BusLoad");
        QCOMPARE(loads->rowCount(), channels);
        QCOMPARE(loads->item(channels - 1, 0)->text(), QString::number(channels - 1));
        QCOMPARE(loads->item(0, 1)->text(),
                 QString::number(window.statisticsModel()->busLoad()[0].percent[0], 'f', 1));
        // By number, not by text: 299 comes before 99 going down.
        loads->sortItems(0, Qt::DescendingOrder);
        QCOMPARE(loads->item(0, 0)->text(), QString::number(channels - 1));
        // The text grows with the channels: 20, 640 and 6000 characters.
        source->announce(QString(channels * 20, QLatin1Char('x')));
        // Layout changes are posted as events; the sizes below mean something only once these are
        // handled.
        QCoreApplication::processEvents();
        // A default QSize counts as empty, so the one-channel window sets the size that the other
        // two must match.
        if (first.isEmpty())
            first = window.size();
        QCOMPARE(window.size(), first);
        // boundedTo() takes the smaller width and height, so equality says that the minimum size
        // fits within the first size both ways.
        QCOMPARE(window.minimumSizeHint().boundedTo(first), window.minimumSizeHint());
    }
}

// The kind is used as an index into comboBox_FindKind, so the combo's entries must keep the order
// of the AttemptSearch values. A list longer than the number of matches tests going round: RT 3
// has eight matching rows, and the ninth Find Next returns to row 2.
void TestBusViewWindow::findSelectsTheNextMatch_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<int>>("selected");   // source rows after each Find Next, -1 none
    QTest::addColumn<QString>("message");       // after the last

    // Channel 0's two passes (RT 3 silent on bus A in the second) and channel 1's clean pass:
    // rows 0-3, 4-9 and 10-13.
    QTest::newRow("RT 3, round the end") << int(AttemptSearch::Rt) << "3"
                                         << QList<int>{2, 3, 6, 7, 8, 9, 12, 13, 2}
                                         << "Went on from the top";
    QTest::newRow("subaddress 2") << int(AttemptSearch::Subaddress) << "2" << QList<int>{1, 5, 11}
                                  << "";
    QTest::newRow("no-response") << int(AttemptSearch::Error) << "no-response" << QList<int>{6, 8, 6}
                                 << "Went on from the top";
    QTest::newRow("any error") << int(AttemptSearch::Error) << "any" << QList<int>{6, 8} << "";
    QTest::newRow("an error no row has") << int(AttemptSearch::Error) << "parity" << QList<int>{-1}
                                         << "No row shown has error parity";
    // The BC's data words count from 0x1000 (the RTs' from SA << 8).
    QTest::newRow("data word") << int(AttemptSearch::DataWord) << "0x101f" << QList<int>{0, 2, 4}
                               << "";
    QTest::newRow("RT out of range") << int(AttemptSearch::Rt) << "32" << QList<int>{-1}
                                     << "RT takes a number from 0 to 31";
    QTest::newRow("data word not hex") << int(AttemptSearch::DataWord) << "12G4" << QList<int>{-1}
                                       << "Data word takes a value in hex, 0000 to FFFF";
}

void TestBusViewWindow::findSelectsTheNextMatch()
{
    QFETCH(int, kind);
    QFETCH(QString, value);
    QFETCH(QList<int>, selected);
    QFETCH(QString, message);

    BusViewWindow window(1000);
    showFourteenRows(window);
    QTRY_COMPARE(window.attemptModel()->rowCount(), 14);
    child<QComboBox>(window, "comboBox_FindKind")->setCurrentIndex(kind);
    child<QLineEdit>(window, "lineEdit_Find")->setText(value);
    QTableView *table = child<QTableView>(window, "tableView_Attempts");
    QList<int> rows;
    for (int i = 0; i < selected.size(); ++i) {
        child<QAction>(window, "action_FindNext")->trigger();
        const QModelIndex current = table->currentIndex();
        // No filter is set, so the row in the view is also the row in the source model.
        rows << (current.isValid() ? current.row() : -1);
    }
    QCOMPARE(rows, selected);
    // Compared before Find Previous, which is a search of its own and may change the message.
    QCOMPARE(child<QLabel>(window, "label_FindResult")->text(), message);
    // Back again: the match before the last.
    if (selected.size() > 1) {
        // This also goes round the top: the RT 3 search ends on row 2, and the step back must
        // reach row 13. Lists of one entry have no earlier match to return to.
        child<QAction>(window, "action_FindPrevious")->trigger();
        QCOMPARE(table->currentIndex().row(), selected[selected.size() - 2]);
    }
}

void TestBusViewWindow::triggerPausesAtTheFirstMatch()
{
    BusViewWindow window(1000);
    auto *source = new ScriptedSource;
    window.setSource(source);
    child<QComboBox>(window, "comboBox_FindKind")->setCurrentIndex(AttemptSearch::Error);
    child<QLineEdit>(window, "lineEdit_Find")->setText("no-response");
    QCheckBox *armed = child<QCheckBox>(window, "checkBox_Trigger");
    // Kind and value are set first, because arming reads them.
    armed->setChecked(true);
    QCOMPARE(child<QLabel>(window, "label_FindResult")->text(), QString("Waiting for error no-response"));

    // The first pass is clean; the second fails at its Msg 3, attempt 7 of 10.
    const std::vector<Attempt> attempts = passes(0, 0);
    source->deliver({attempts.begin(), attempts.begin() + 4});
    QVERIFY(!child<QAction>(window, "action_Pause")->isChecked());
    // The match is the third of these six attempts. The table takes rows 4 to 6 and stops at 7
    // rows, and the other three are held, although all six came in one batch.
    source->deliver({attempts.begin() + 4, attempts.end()});
    QVERIFY(child<QAction>(window, "action_Pause")->isChecked());
    // The trigger works once and disarms itself as it fires.
    QVERIFY(!armed->isChecked());
    QCOMPARE(window.attemptModel()->rowCount(), 7);
    QCOMPARE(child<QTableView>(window, "tableView_Attempts")->currentIndex().row(), 6);
    QVERIFY(child<QLabel>(window, "label_FindResult")->text().startsWith("Triggered by error no-response at "));
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "label_Paused")->text(),
                              QString("PAUSED: 3 attempts held"), 5000);

    // A trigger that cannot be read is not armed.
    child<QComboBox>(window, "comboBox_FindKind")->setCurrentIndex(AttemptSearch::Rt);
    child<QLineEdit>(window, "lineEdit_Find")->setText("x");
    armed->setChecked(true);
    QVERIFY(!armed->isChecked());
    QCOMPARE(child<QLabel>(window, "label_FindResult")->text(), QString("RT takes a number from 0 to 31"));
}

void TestBusViewWindow::recordingFramesHaveNoFrameTime()
{
    // A card's frames back to back are said to be; a recording's frame time is not known.
    FrameBuilder builder(0, 0);
    builder.demoPass();
    builder.nextPass();
    builder.demoPass();
    QTemporaryDir dir;
    const QString path = dir.filePath("frames.ch10");
    QCOMPARE(writeRecording(path, builder.attempts), QString());

    BusViewWindow window(1000);
    TimelineWidget *timeline = child<TimelineWidget>(window, "timeline");
    auto *card = new ScriptedSource;
    window.setSource(card);
    // The same eight attempts go in twice, first from the live source and then through the file,
    // so a difference in the caption comes from the kind of source.
    card->deliver(builder.attempts);
    QTRY_VERIFY(timeline->captionText().contains("frames back to back"));
    // Replacing the source destroys the earlier one, so card must not be used from here on. The
    // timeline belongs to the window and stays valid.
    window.setSource(new RecordingSource(path));
    QTRY_COMPARE(timeline->captionText(),
                 QString("Channel 0   pass 1   frame time not recorded   4 transfers, 4 attempts"));
}

QTEST_MAIN(TestBusViewWindow)
#include "tst_busviewwindow.moc"
