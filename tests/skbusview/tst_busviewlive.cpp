// SPDX-License-Identifier: Apache-2.0
// End to end: the demonstration program and the analyzer side by side on one card, RT 3
// silent on bus A and Message Retry checked. The analyzer attaches to the card's tap and shows
// every attempt: Msg 3 and Msg 4 time out on bus A, marked as errors, each grouped with its
// retry on bus B, which the timeline draws as a link from lane A to lane B.
#include "attempttablemodel.h"
#include "busviewwindow.h"
#include "livetapsource.h"
#include "mainwindow.h"
#include "timelinewidget.h"
#include "windowdriver.h"

#include "skarnel_sim.h"

#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTableView>
#include <QtTest>

namespace {

constexpr int kWaitMs = 10000;
constexpr int kAttemptsPerPass = 6;

// The card of this test program, from its SKARNEL_SIM.
QString cardName()
{
    const QRegularExpression card("(?:^|;)\\s*card\\s*=\\s*([^;\\s]+)");
    return card.match(qEnvironmentVariable("SKARNEL_SIM")).captured(1);
}

} // namespace

class TestBusViewLive : public QObject {
    Q_OBJECT

private slots:
    void init() { failOnLostSlots(); }
    void demoScheduleWithSilentRt();
    void sourceReplacedWhileStreaming();
};

void TestBusViewLive::demoScheduleWithSilentRt()
{
    QVERIFY(!cardName().isEmpty());
    QCOMPARE(sksimSetRt(0, 3, SKSIM_RT_SILENT_A), SK_OK);

    MainWindow bcdemo;
    bcdemo.show();
    BusViewWindow analyzer(1000);
    analyzer.setSource(new LiveTapSource(cardName()));
    analyzer.show();
    const QLabel *state = analyzer.findChild<QLabel *>("label_Source");
    QVERIFY(state);

    bcdemo.findChild<QCheckBox *>("checkBox_Retry")->setChecked(true);
    click(bcdemo, "pushButton_InitBC");
    QTRY_VERIFY2_WITH_TIMEOUT(state->text().startsWith("Attached to card"),
                              qPrintable(state->text()), kWaitMs);
    click(bcdemo, "pushButton_StartBC");
    const AttemptTableModel *table = analyzer.attemptModel();
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() >= 2 * kAttemptsPerPass, kWaitMs);
    click(bcdemo, "pushButton_StopBC");
    click(bcdemo, "pushButton_FreeChannel");

    // Every pass: Msg 1 and 2 on A; Msg 3 and 4 fail on A and succeed on B. The stop may have
    // ended a pass early, after any of its transfers.
    const QStringList expected{"A 01-R-01-00 ", "A 01-T-02-00 ", "A 03-R-03-00 no-response",
                               "B 03-R-03-00 ", "A 03-T-04-00 no-response", "B 03-T-04-00 "};
    const QList<int> groups{AttemptTableModel::Single, AttemptTableModel::Single,
                            AttemptTableModel::GroupFirst, AttemptTableModel::GroupLast,
                            AttemptTableModel::GroupFirst, AttemptTableModel::GroupLast};
    for (int row = 0; row < table->rowCount(); ++row) {
        auto cell = [&](int column) { return table->index(row, column).data().toString(); };
        QCOMPARE(cell(AttemptTableModel::BusColumn) + ' ' + cell(AttemptTableModel::CommandTextColumn)
                     + ' ' + cell(AttemptTableModel::ErrorsColumn),
                 expected[row % kAttemptsPerPass]);
        QCOMPARE(int(table->groupPosition(row)), groups[row % kAttemptsPerPass]);
        const bool error = !cell(AttemptTableModel::ErrorsColumn).isEmpty();
        QCOMPARE(table->index(row, 0).data(Qt::DecorationRole).isValid(),
                 error || table->attempt(row).retry > 0);
        QCOMPARE(table->index(row, 0).data(Qt::BackgroundRole).isValid(), error || groups[row % kAttemptsPerPass]);
    }
    QVERIFY(analyzer.findChild<QLabel *>("label_Counts")->text().endsWith("Missed at tap 0"));

    // The first pass, complete: Msg 3 of it selected.
    QTableView *view = analyzer.findChild<QTableView *>("tableView_Attempts");
    view->setCurrentIndex(view->model()->index(2, 0));
    const timeline::FrameLayout &frame = analyzer.findChild<TimelineWidget *>("timeline")->frameLayout();
    QCOMPARE(frame.pass, 0u);
    QCOMPARE(frame.periodUs, 100000.0);
    QCOMPARE(frame.retries.size(), 2u);
    QCOMPARE(frame.retries[0].fromLane, 0);
    QCOMPARE(frame.retries[0].toLane, 1);
}

// Each replacement destroys a source whose thread is reading a busy bus: it stops and joins
// there, and the new source's table holds what the new source read, in bus order.
void TestBusViewLive::sourceReplacedWhileStreaming()
{
    MainWindow bcdemo;
    bcdemo.show();
    BusViewWindow analyzer(1000);
    analyzer.setSource(new LiveTapSource(cardName()));
    analyzer.show();
    click(bcdemo, "pushButton_InitBC");
    click(bcdemo, "pushButton_StartBC");
    const AttemptTableModel *table = analyzer.attemptModel();
    for (int replacement = 0; replacement < 3; ++replacement) {
        QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 0, kWaitMs);
        analyzer.setSource(new LiveTapSource(cardName()));
        QCOMPARE(table->rowCount(), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() >= kAttemptsPerPass, kWaitMs);
    click(bcdemo, "pushButton_StopBC");
    click(bcdemo, "pushButton_FreeChannel");

    QTRY_COMPARE_WITH_TIMEOUT(quint64(table->rowCount()), analyzer.receivedCount(), kWaitMs);
    for (int row = 1; row < table->rowCount(); ++row)
        QVERIFY(table->attempt(row - 1).startUs <= table->attempt(row).startUs);
}

QTEST_MAIN(TestBusViewLive)
#include "tst_busviewlive.moc"
