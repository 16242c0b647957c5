// SPDX-License-Identifier: Apache-2.0
// A Chapter 10 recording as a source: the attempts of the file with their retries and frames
// laid out again, read on a thread of its own in batches with progress, and a bad or cut file
// reported with what came before it kept.
#include "attemptfixtures.h"
#include "recordingsource.h"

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

// Everything a source delivered, once it is done (progress 100 and the failure if any).
struct Delivered {
    explicit Delivered(AttemptSource &source)
    {
        QObject::connect(&source, &AttemptSource::attemptsArrived, [this](const AttemptBatch &batch) {
            attempts.insert(attempts.end(), batch.attempts.begin(), batch.attempts.end());
            batchSizes.push_back(batch.attempts.size());
        });
        QObject::connect(&source, &AttemptSource::progressChanged,
                         [this](int percent) { progress << percent; });
        QObject::connect(&source, &AttemptSource::failed, [this](const QString &text) { failures << text; });
        source.start();
    }
    bool done() const { return !progress.isEmpty() && progress.last() == 100; }

    std::vector<Attempt> attempts;
    std::vector<size_t> batchSizes;
    QList<int> progress;
    QStringList failures;
};

// "pass passStartUs" of each attempt.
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
    void largeFileArrivesInBatchesWithProgress();
    void cutFileKeepsWhatCameBefore();
    void destroyedWhileReading();
    void missingFile();
};

void TestRecordingSource::framesLaidOutAgain()
{
    const std::vector<Attempt> original = threePasses();
    std::vector<Attempt> recorded = original;
    for (Attempt &a : recorded)
        a.pass = a.passStartUs = a.framePeriodUs = 0;
    // Given in two parts, as a file is read: a pass goes on across the parts.
    std::vector<Attempt> tail(recorded.begin() + 5, recorded.end());
    recorded.resize(5);
    RecordedFrames frames;
    frames.assign(recorded);
    frames.assign(tail);
    recorded.insert(recorded.end(), tail.begin(), tail.end());
    QCOMPARE(framesOf(recorded), framesOf(original));
    for (const Attempt &a : recorded)
        QCOMPARE(a.framePeriodUs, 0u);
}

void TestRecordingSource::framesOfARecordingStartedMidFrame()
{
    // The recording begins at Msg 3: its passes run from one Msg 3 to the next.
    const std::vector<Attempt> passes = threePasses();
    std::vector<Attempt> recorded(passes.begin() + 2, passes.end());
    RecordedFrames().assign(recorded);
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
    QCOMPARE(writeRecording(path, original), QString());

    RecordingSource source(path);
    Delivered delivered(source);
    QTRY_VERIFY(delivered.done());
    QCOMPARE(delivered.failures, QStringList());
    const std::vector<Attempt> &read = delivered.attempts;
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
    QCOMPARE(writeRecording(path, threePasses()), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() - 50));
    file.close();

    RecordingSource source(path);
    Delivered delivered(source);
    QTRY_COMPARE(delivered.failures.size(), 1);
    QVERIFY(delivered.done());
    QVERIFY(!delivered.attempts.empty());
    QVERIFY2(delivered.failures[0].contains("offset"), qPrintable(delivered.failures[0]));
}

void TestRecordingSource::largeFileArrivesInBatchesWithProgress()
{
    // 2 000 passes of the demo schedule, some retried: 2.5 batches and more.
    FrameBuilder builder(1, 0);
    for (int pass = 0; pass < 2000; ++pass) {
        if (pass)
            builder.nextPass();
        builder.demoPass(pass % 3 == 0 ? 0 : -1);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("large.ch10");
    QCOMPARE(writeRecording(path, builder.attempts), QString());

    RecordingSource source(path);
    Delivered delivered(source);
    QTRY_VERIFY(delivered.done());
    QCOMPARE(delivered.failures, QStringList());
    QCOMPARE(delivered.attempts.size(), builder.attempts.size());
    QVERIFY(delivered.batchSizes.size() > 2);
    for (size_t size : delivered.batchSizes)
        QVERIFY(size <= RecordingSource::kBatchAttempts);
    QCOMPARE(delivered.attempts.back().pass, 1999u);
    QVERIFY(std::is_sorted(delivered.progress.begin(), delivered.progress.end()));
    QCOMPARE(std::count(delivered.progress.begin(), delivered.progress.end(), 100), 1);
}

void TestRecordingSource::destroyedWhileReading()
{
    // The reading thread blocks on the window that takes nothing; deleting the source ends it.
    FrameBuilder builder(0, 0);
    for (int pass = 0; pass < 10000; ++pass) {
        builder.nextPass();
        builder.demoPass();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("big.ch10");
    QCOMPARE(writeRecording(path, builder.attempts), QString());
    auto *source = new RecordingSource(path);
    source->start();
    QThread::msleep(50);
    delete source;
}

void TestRecordingSource::missingFile()
{
    RecordingSource source(QStringLiteral("/nonexistent/none.ch10"));
    Delivered delivered(source);
    QTRY_COMPARE(delivered.failures.size(), 1);
    QVERIFY(delivered.attempts.empty());
    QVERIFY(!delivered.failures[0].isEmpty());
}

QTEST_MAIN(TestRecordingSource)
#include "tst_recordingsource.moc"
