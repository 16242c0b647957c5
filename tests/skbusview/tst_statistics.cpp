// SPDX-License-Identifier: Apache-2.0
// Statistics per RT and subaddress and the bus load, over the attempts received.
#include "attemptfixtures.h"
#include "statisticsmodel.h"

#include "skarnel.h"

#include <QtTest>

using sksim::tap::Attempt;

namespace {

// The row of channel, RT, subaddress, direction as "transfers retries noResponse format
// wordCount messageError statusSet address loopback".
QString countsOf(const StatisticsModel &model, int channel, int rt, int subaddress, const QString &tr)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        auto cell = [&](int column) { return model.index(row, column).data().toString(); };
        if (cell(StatisticsModel::ChannelColumn).toInt() != channel
            || cell(StatisticsModel::RtColumn).toInt() != rt
            || cell(StatisticsModel::SubaddressColumn).toInt() != subaddress
            || cell(StatisticsModel::DirectionColumn) != tr)
            continue;
        QStringList counts;
        for (int column = StatisticsModel::TransfersColumn; column < StatisticsModel::ColumnCount; ++column)
            counts << cell(column);
        return counts.join(' ');
    }
    return QString("no row");
}

} // namespace

class TestStatistics : public QObject {
    Q_OBJECT

private slots:
    void countsPerTerminal_data();
    void countsPerTerminal();
    void busLoadPerRefresh();
};

void TestStatistics::countsPerTerminal_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("rt");
    QTest::addColumn<int>("subaddress");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("counts");

    // Three demo passes on channel 0, RT 3 silent on bus A in the last two; one pass on
    // channel 1 whose Msg 2 answers with message error and busy, and an RT-to-RT transfer.
    QTest::newRow("RT 1 SA 1 R") << 0 << 1 << 1 << "R" << "3 0 0 0 0 0 0 0 0";
    QTest::newRow("RT 3 SA 3 R, retried") << 0 << 3 << 3 << "R" << "3 2 2 0 0 0 0 0 0";
    QTest::newRow("RT 3 SA 4 T, retried") << 0 << 3 << 4 << "T" << "3 2 2 0 0 0 0 0 0";
    QTest::newRow("channel 1 RT 1 SA 2 T, status") << 1 << 1 << 2 << "T" << "1 0 0 0 0 1 1 0 0";
    QTest::newRow("no such terminal") << 0 << 5 << 1 << "R" << "no row";
    // Channel 1 also sends RT 6 SA 7 to RT 5 SA 7, the receiver silent: a row for each RT.
    QTest::newRow("RT to RT, the receiver's row") << 1 << 5 << 7 << "R" << "1 0 1 0 0 0 0 0 0";
    QTest::newRow("RT to RT, the transmitter's row") << 1 << 6 << 7 << "T" << "1 0 1 0 0 0 0 0 0";
}

void TestStatistics::countsPerTerminal()
{
    QFETCH(int, channel);
    QFETCH(int, rt);
    QFETCH(int, subaddress);
    QFETCH(QString, direction);
    QFETCH(QString, counts);

    FrameBuilder channel0(0);
    channel0.demoPass();
    channel0.nextPass();
    channel0.demoPass(0);
    channel0.nextPass();
    channel0.demoPass(0);
    FrameBuilder channel1(1);
    channel1.demoPass();
    channel1.attempts[1].errors = SK_BSW_MSG_ERROR | SK_BSW_STATUS_SET;
    channel1.rtToRt(5, 6, 7, 2, 0).errors = SK_BSW_NO_RESPONSE;

    StatisticsModel model;
    model.add(channel0.attempts.data(), channel0.attempts.size());
    model.add(channel1.attempts.data(), channel1.attempts.size());
    QCOMPARE(model.rowCount(), 0);          // nothing shows before the refresh
    model.refresh();
    QCOMPARE(model.rowCount(), 10);
    QCOMPARE(countsOf(model, channel, rt, subaddress, direction), counts);
}

void TestStatistics::busLoadPerRefresh()
{
    // Each demo pass keeps bus A busy for 4 x 34 words = 2720 us; a retry on B adds to B.
    FrameBuilder builder(0);
    builder.demoPass();
    builder.nextPass();
    builder.demoPass();
    StatisticsModel model;
    model.add(builder.attempts.data(), builder.attempts.size());
    model.refresh();
    QCOMPARE(model.busLoad().size(), 1u);
    // From the first command (0) to the end of the second pass (100000 + 2764).
    QCOMPARE(model.busLoad()[0].percent[0], 100.0 * 2 * 2720 / 102764);
    QCOMPARE(model.busLoad()[0].percent[1], 0.0);

    // The next interval runs from there to the end of the third pass (200000 + 3480), whose
    // retries put 2 x 34 words on bus B.
    builder.attempts.clear();
    builder.nextPass();
    builder.demoPass(0);
    model.add(builder.attempts.data(), builder.attempts.size());
    model.refresh();
    QCOMPARE(model.busLoad()[0].percent[0], 100.0 * (34 + 34 + 33 + 1) * 20 / 100716);
    QCOMPARE(model.busLoad()[0].percent[1], 100.0 * (34 + 34) * 20 / 100716);

    // A quiet interval: no load.
    model.refresh();
    QCOMPARE(model.busLoad()[0].percent[0], 0.0);
}

QTEST_MAIN(TestStatistics)
#include "tst_statistics.moc"
