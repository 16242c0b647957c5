// A Chapter 10 recording as a source: the attempts of the file with their retries and frames
// laid out again, and a bad or cut file reported with what came before it kept.
#include "attemptfixtures.h"
#include "recordingsource.h"

#include "ch10/writer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using sksim::tap::Attempt;

namespace {

// Three passes of channel 1, RT 3 silent on bus A in the last two.
std::vector<Attempt> threePasses()
{
    FrameBuilder builder(1);
    builder.demoPass();
    builder.nextPass();
    builder.demoPass(0);
    builder.nextPass();
    builder.demoPass(0);
    return builder.attempts;
}

QString record(const QString &path, const std::vector<Attempt> &attempts)
{
    sksim::ch10::Writer writer;
    if (!writer.open(path.toStdString(), {"tst_recordingsource", "test", 2}))
        return QString::fromStdString(writer.error());
    for (const Attempt &a : attempts)
        if (!writer.add(a))
            return QString::fromStdString(writer.error());
    return writer.close() ? QString() : QString::fromStdString(writer.error());
}

// "pass passStart" of each attempt.
QStringList framesOf(const std::vector<Attempt> &attempts)
{
    QStringList frames;
    for (const Attempt &a : attempts)
        frames << QString("%1 %2").arg(a.pass).arg(a.passStartUs);
    return frames;
}

} // namespace

class TestRecordingSource : public QObject {
    Q_OBJECT

private slots:
    void framesLaidOutAgain();
    void framesOfARecordingStartedMidFrame();
    void readsBackWhatWasRecorded();
    void cutFileKeepsWhatCameBefore();
    void missingFile();
};

void TestRecordingSource::framesLaidOutAgain()
{
    const std::vector<Attempt> original = threePasses();
    std::vector<Attempt> recorded = original;
    for (Attempt &a : recorded)
        a.pass = a.passStartUs = a.framePeriodUs = 0;
    assignRecordedFrames(recorded);
    QCOMPARE(framesOf(recorded), framesOf(original));
    for (const Attempt &a : recorded)
        QCOMPARE(a.framePeriodUs, 0u);
}

void TestRecordingSource::framesOfARecordingStartedMidFrame()
{
    // The recording begins at Msg 3: its passes run from one Msg 3 to the next.
    const std::vector<Attempt> passes = threePasses();
    std::vector<Attempt> recorded(passes.begin() + 2, passes.end());
    assignRecordedFrames(recorded);
    QStringList commands;
    for (const Attempt &a : recorded)
        commands << QString("%1:%2").arg(a.pass).arg(a.words[0], 4, 16, QChar('0'));
    QCOMPARE(commands, (QStringList{"0:1860", "0:1c80", "0:0820", "0:0c40", "1:1860", "1:1860",
                                    "1:1c80", "1:1c80", "1:0820", "1:0c40", "2:1860", "2:1860",
                                    "2:1c80", "2:1c80"}));
}

void TestRecordingSource::readsBackWhatWasRecorded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("three.ch10");
    const std::vector<Attempt> original = threePasses();
    QCOMPARE(record(path, original), QString());

    RecordingSource source(path);
    QSignalSpy arrived(&source, &AttemptSource::attemptsArrived);
    QSignalSpy failed(&source, &AttemptSource::failed);
    source.start();
    QCOMPARE(failed.size(), 0);
    QCOMPARE(arrived.size(), 1);
    const std::vector<Attempt> read = arrived[0][0].value<AttemptBatch>().attempts;
    QCOMPARE(read.size(), original.size());
    for (size_t i = 0; i < read.size(); ++i) {
        QCOMPARE(read[i].channel, original[i].channel);
        QCOMPARE(read[i].bus, original[i].bus);
        QCOMPARE(read[i].errors, original[i].errors);
        QCOMPARE(read[i].retry, original[i].retry);
        QCOMPARE(read[i].wordCount, original[i].wordCount);
        QCOMPARE(read[i].words[0], original[i].words[0]);
        QCOMPARE(read[i].statusIndex, original[i].statusIndex);
        QCOMPARE(read[i].endUs - read[i].startUs, original[i].endUs - original[i].startUs);
    }
    QCOMPARE(framesOf(read).first(), QString("0 0"));
    QCOMPARE(read.back().pass, 2u);
    QCOMPARE(read[4].passStartUs, read[4].startUs);
}

void TestRecordingSource::cutFileKeepsWhatCameBefore()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.ch10");
    QCOMPARE(record(path, threePasses()), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() - 50));
    file.close();

    RecordingSource source(path);
    QSignalSpy arrived(&source, &AttemptSource::attemptsArrived);
    QSignalSpy failed(&source, &AttemptSource::failed);
    source.start();
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed[0][0].toString().contains("offset"), qPrintable(failed[0][0].toString()));
}

void TestRecordingSource::missingFile()
{
    RecordingSource source(QStringLiteral("/nonexistent/none.ch10"));
    QSignalSpy arrived(&source, &AttemptSource::attemptsArrived);
    QSignalSpy failed(&source, &AttemptSource::failed);
    source.start();
    QCOMPARE(arrived.size(), 0);
    QCOMPARE(failed.size(), 1);
    QVERIFY(!failed[0][0].toString().isEmpty());
}

QTEST_MAIN(TestRecordingSource)
#include "tst_recordingsource.moc"
