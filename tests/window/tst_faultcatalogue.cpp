// SPDX-License-Identifier: Apache-2.0
// The fault catalogue of docs/simulated-bus.md holds: for each of its rows, the card set up by
// that SKARNEL_SIM setting runs two passes of the program's schedule in a second process, and
// the program's formatter prints, for each pane the row names, the block status and the error
// line it says, and for every other pane a clean transfer. The second pass shows the same,
// unless the row says "first pass only": then every pane is clean again.
#include "mainwindow.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

struct CatalogueRow {
    QString setting;
    bool retry = false;
    QList<int> panes;       // message numbers 1-4
    bool firstPassOnly = false;
    QString blockStatus;
    QString errorLine;      // empty: none
};

QList<CatalogueRow> catalogueRows()
{
    QFile file(QStringLiteral(SIMULATED_BUS_DOC));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n## Fault catalogue"));
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    QList<CatalogueRow> rows;
    const QRegularExpression paneNumber(QStringLiteral("Msg (\\d)"));
    for (const QString &line : text.mid(start, end - start).split('\n')) {
        const QStringList cells = line.split('|');
        // | `setting` | Retry | Panes | On the bus | BSW | Error line |
        if (cells.size() != 8 || !cells[1].trimmed().startsWith('`'))
            continue;
        if (!cells[3].contains(QStringLiteral("Msg")))
            continue;
        CatalogueRow row;
        row.setting = cells[1].trimmed().remove('`');
        row.retry = cells[2].trimmed() == QStringLiteral("yes");
        for (const QRegularExpressionMatch &match : paneNumber.globalMatch(cells[3]))
            row.panes << match.captured(1).toInt();
        row.firstPassOnly = cells[3].contains(QStringLiteral("first pass only"));
        row.blockStatus = cells[5].trimmed();
        const QString error = cells[6].trimmed();
        if (error != QStringLiteral("none"))
            row.errorLine = error.mid(1, error.size() - 2);
        rows << row;
    }
    return rows;
}

// The records of two passes of the program's schedule on a card set up by `setting`.
QList<MSGSTRUCT> runPasses(const QString &setting, bool retry)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SKARNEL_SIM"),
                       qEnvironmentVariable("SKARNEL_SIM") + ';' + setting);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(CHANNEL_PROBE), {retry ? "retried" : "records", "0"});
    if (!probe.waitForFinished(30000))
        probe.kill();
    QList<MSGSTRUCT> records;
    const QStringList lines =
        QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines.mid(1)) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        MSGSTRUCT record {};
        auto *recordWords = reinterpret_cast<uint16_t *>(&record);
        for (qsizetype i = 0; i < words.size() && i < qsizetype(sizeof record / 2); ++i)
            recordWords[i] = uint16_t(words[i].toUInt(nullptr, 16));
        records << record;
    }
    return records;
}

constexpr int kMessages = 4;
const QString kCleanBlockStatus = QStringLiteral("8000");

// What is wrong with the pane text of `record`, given the block status and error line it must
// show (an empty error line: none); empty when nothing is.
QString paneProblem(const MSGSTRUCT &record, const QString &blockStatus, const QString &errorLine)
{
    const QString text = MainWindow::formatMessage(record);
    const QStringList errorLines =
        text.split('\n').filter(QRegularExpression(QStringLiteral("^ ERROR: ")));
    if (!text.contains(QStringLiteral("\tBSW ") + blockStatus + ' ')
        || errorLines != (errorLine.isEmpty() ? QStringList() : QStringList({errorLine})))
        return QStringLiteral("expected BSW %1 and error line \"%2\", the pane shows:\n%3")
            .arg(blockStatus, errorLine, text);
    return {};
}

} // namespace

class TestFaultCatalogue : public QObject {
    Q_OBJECT

private slots:
    void paneShowsWhatTheCatalogueSays_data();
    void paneShowsWhatTheCatalogueSays();
};

void TestFaultCatalogue::paneShowsWhatTheCatalogueSays_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QList<int>>("panes");
    QTest::addColumn<bool>("firstPassOnly");
    QTest::addColumn<QString>("blockStatus");
    QTest::addColumn<QString>("errorLine");

    const QList<CatalogueRow> rows = catalogueRows();
    QVERIFY2(rows.size() >= 10, "the catalogue table of docs/simulated-bus.md was not found");
    for (const CatalogueRow &row : rows)
        QTest::newRow(qPrintable(row.setting + (row.retry ? " with retry" : "")))
            << row.setting << row.retry << row.panes << row.firstPassOnly << row.blockStatus
            << row.errorLine;
}

void TestFaultCatalogue::paneShowsWhatTheCatalogueSays()
{
    QFETCH(QString, setting);
    QFETCH(bool, retry);
    QFETCH(QList<int>, panes);
    QFETCH(bool, firstPassOnly);
    QFETCH(QString, blockStatus);
    QFETCH(QString, errorLine);

    const QList<MSGSTRUCT> records = runPasses(setting, retry);
    QCOMPARE(records.size(), 2 * kMessages);
    QVERIFY(!panes.isEmpty());
    for (int pass = 0; pass < 2; ++pass) {
        for (int message = 1; message <= kMessages; ++message) {
            const bool faulty = panes.contains(message) && (pass == 0 || !firstPassOnly);
            const QString problem =
                paneProblem(records[pass * kMessages + message - 1],
                            faulty ? blockStatus : kCleanBlockStatus, faulty ? errorLine : QString());
            QVERIFY2(problem.isEmpty(),
                     qPrintable(QStringLiteral("pass %1, Msg %2: ").arg(pass + 1).arg(message)
                                + problem));
        }
    }
}

QTEST_MAIN(TestFaultCatalogue)
#include "tst_faultcatalogue.moc"
