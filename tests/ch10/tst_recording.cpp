// SPDX-License-Identifier: Apache-2.0
// Recording a running card: `skbus record` in another process records the demonstration
// schedule with faults set, and the recording read back holds every attempt the host buffer
// shows, with its words, bus, errors and time, for every message format too, as a decoder from
// outside the project reads it; `skbus read` prints it as `skbus watch` showed it; a recording
// that ends with the card's process, and the card's own recorder (record= in SKARNEL_SIM),
// leave complete files; a recorder started before the program records it from its first
// attempt; a recording the card cannot make is refused as the library loads, a FIFO that is
// not read holds up neither the card's process nor skbus record, and a full disk leaves every
// whole packet.
#include "demoschedule.h"
#include "outsidedecoder.h"
#include "reader.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using sksim::tap::Attempt;

namespace {

constexpr int16_t kDev = 0;
constexpr int kWaitMs = 30000;
// What skbus record says once it reads the card's tap. Not "recording" alone: the card's name,
// which it says while it waits for the card to start, may hold that word.
constexpr char kRecordingStarted[] = "skbus: recording ";
// A transfer's time tag is 2 us units in 16 bits: it wraps every 131072 us.
constexpr uint64_t kTagWrapUs = 131072;
constexpr uint16_t kAttemptErrors = SK_BSW_ERROR_MASK & ~SK_BSW_ERROR;

QString cardName()
{
    const QString settings = qEnvironmentVariable("SKARNEL_SIM");
    const qsizetype at = settings.indexOf(QStringLiteral("card="));
    return at < 0 ? QString() : settings.mid(at + 5).section(';', 0, 0);
}

struct Recording {
    QList<Attempt> attempts;
    QString error;
    int channels = 0;
};

Recording readRecording(const QString &path)
{
    Recording result;
    sksim::ch10::Reader reader;
    std::string error;
    if (reader.open(path.toStdString(), error)) {
        result.channels = reader.setup().channels;
        Attempt attempt;
        while (reader.next(attempt, error))
            result.attempts.append(attempt);
    }
    result.error = QString::fromStdString(error);
    return result;
}

QList<uint16_t> wordsOf(const Attempt &attempt, int from, int count)
{
    return QList<uint16_t>(attempt.words + from, attempt.words + from + count);
}

// Waits until `process` has written `text` on standard error; everything written so far.
bool waitForError(QProcess &process, const QByteArray &text, QByteArray &written)
{
    QElapsedTimer timer;
    timer.start();
    while (!written.contains(text)) {
        if (timer.elapsed() > kWaitMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        written += process.readAllStandardError();
    }
    return true;
}

// Reads `process`'s standard output into `read` until `done(read)` holds; whether it did in time.
template <typename Done>
bool readOutputUntil(QProcess &process, QByteArray &read, Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done(read) && timer.elapsed() < kWaitMs) {
        process.waitForReadyRead(100);
        read += process.readAllStandardOutput();
    }
    return done(read);
}

// skbus watch prints its header line once it reads the card's tap.
bool printedALine(const QByteArray &out)
{
    return out.contains('\n');
}

// The last attempt of a transfer against its host-buffer record.
void compareLastAttempt(const Attempt &attempt, const MSGSTRUCT &record)
{
    QCOMPARE(attempt.words[0], record.cmdWord1);
    QCOMPARE(attempt.bus, uint8_t(record.blockStatus & SK_BSW_BUS_B ? 1 : 0));
    QCOMPARE(attempt.errors, uint16_t(record.blockStatus & kAttemptErrors & ~SK_BSW_RETRIED));
    const bool receive = record.msgType != SK_TYPE_RT_TO_BC;
    if (receive)
        QCOMPARE(wordsOf(attempt, 1, record.dataWordCount),
                 QList<uint16_t>(record.dataWords, record.dataWords + record.dataWordCount));
    else
        QCOMPARE(wordsOf(attempt, 2, record.dataWordCount),
                 QList<uint16_t>(record.dataWords, record.dataWords + record.dataWordCount));
    if (record.statusWord1Valid)
        QCOMPARE(attempt.words[attempt.statusIndex], record.statusWord1);
    if (record.blockStatus & SK_BSW_NO_RESPONSE)
        QCOMPARE(attempt.statusIndex, sksim::tap::kNoWord);
}

// The data words of an attempt that the BC took (not late ones), in bus order.
QList<uint16_t> takenDataWords(const Attempt &attempt)
{
    QList<uint16_t> words;
    for (unsigned i = 0; i < attempt.wordCount; ++i)
        if (analyzer::wordRole(attempt, i) == analyzer::WordRole::Data
            && !sksim::tap::isLateWord(attempt, i))
            words << attempt.words[i];
    return words;
}

// One message of a schedule of every format: what it creates as message `id` (data block `id`).
struct FormatMessage {
    const char *what;
    std::function<int16_t(uint32_t id)> create;
};

// The environment of a probe whose card records itself to `record`.
QProcessEnvironment recordingTo(const QString &suffix, const QString &record)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SKARNEL_SIM"),
                       qEnvironmentVariable("SKARNEL_SIM") + suffix + ";record=" + record);
    return environment;
}

// A FIFO held open for reading and writing by the test, which never reads it; `fill` writes
// into it until it takes no more.
struct UnreadFifo {
    int fd = -1;

    UnreadFifo(const QString &path, bool fill)
    {
        const QByteArray name = QFile::encodeName(path);
        if (mkfifo(name.constData(), 0600) != 0)
            return;
        fd = ::open(name.constData(), O_RDWR | O_NONBLOCK);
        if (fill)
            this->fill();
    }
    ~UnreadFifo()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void fill() const
    {
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
    }
};

} // namespace

class RecordingTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordingInAnotherProcessMatchesTheHostBuffer();
    void everyFormatRecordedAndDecoded();
    void readPrintsTheLinesOfWatch();
    void recordingEndsWithTheCardsProcess();
    void cardRecordsItselfUntilItsProcessEnds();
    void manualClockWaitsForTheCardsRecorder();
    void recorderStartedFirstRecordsTheCardsFirstAttempt();
    void cardRefusesARecordingItCannotMake_data();
    void cardRefusesARecordingItCannotMake();
    void cardEndsThoughItsFifoStalls();
    void recorderEndsOnASignalThoughItsFifoStalls();
    void recorderOnAFullDiskKeepsWholePackets();

private:
    QTemporaryDir dir;
};

void RecordingTest::init()
{
    QVERIFY(dir.isValid());
}

void RecordingTest::cleanup()
{
    sksimReset();
}

void RecordingTest::recordingInAnotherProcessMatchesTheHostBuffer()
{
    const QString file = dir.filePath(QStringLiteral("bus.ch10"));
    QProcess recorder;
    recorder.start(QStringLiteral(SKBUS), {"record", file, "--card", cardName()});
    QVERIFY(recorder.waitForStarted(kWaitMs));

    // RT 3 never answers on bus A, so Msg 3 and Msg 4 are retried on bus B; RT 1 answers its
    // next 5 transfers with a parity error in the last word.
    QCOMPARE(skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(createDemoSchedule(kDev, SK_MSG_BUS_A | SK_MSG_RETRY), SK_OK);
    QCOMPARE(skBCConfigRetry(kDev, 1, SK_RETRY_ALT_BUS, SK_RETRY_SAME_BUS, 0), SK_OK);
    QCOMPARE(sksimSetRt(kDev, 3, SKSIM_RT_PRESENT | SKSIM_RT_SILENT_A), SK_OK);
    QCOMPARE(sksimSetWordError(kDev, 1, 5), SK_OK);
    QByteArray said;
    QVERIFY2(waitForError(recorder, kRecordingStarted, said), said.constData());

    QList<MSGSTRUCT> records;
    QCOMPARE(skBCStart(kDev, 100, 25), SK_OK);      // 25 passes of 100 ms
    QElapsedTimer timer;
    timer.start();
    do {
        records += readAll(kDev);
        QVERIFY2(timer.elapsed() < kWaitMs, "the schedule did not finish");
        QTest::qWait(20);
    } while (records.size() < 100);
    uint64_t startNs = 0;
    QCOMPARE(sksimGetStartTime(kDev, &startNs), SK_OK);
    QCOMPARE(skBCStop(kDev), SK_OK);
    QCOMPARE(skFree(kDev), SK_OK);

    recorder.terminate();
    QVERIFY(recorder.waitForFinished(kWaitMs));
    said += recorder.readAllStandardError();
    QCOMPARE(recorder.exitStatus(), QProcess::NormalExit);
    QVERIFY2(recorder.exitCode() == 0, said.constData());
    QVERIFY2(!said.contains("missed"), said.constData());

    const Recording recording = readRecording(file);
    QCOMPARE(recording.error, QString());
    QCOMPARE(recording.channels, 4);
    int next = 0;
    uint64_t previousNs = 0;
    int retried = 0;
    for (const MSGSTRUCT &record : records) {
        const int attempts = record.blockStatus & SK_BSW_RETRIED ? 2 : 1;
        QVERIFY2(next + attempts <= recording.attempts.size(), "attempts missing");
        const Attempt &first = recording.attempts[next];
        const Attempt &last = recording.attempts[next + attempts - 1];
        // The record's time tag is the start of the first attempt in virtual time.
        const uint64_t firstNs = first.startNs + first.startUs * 1000;
        const uint64_t virtualUs = (firstNs - startNs + 500) / 1000;
        const uint64_t tagUs = uint64_t(record.timeTag) * 2;
        const uint64_t apart = (virtualUs + kTagWrapUs - tagUs) % kTagWrapUs;
        QVERIFY2(apart <= 1 || apart >= kTagWrapUs - 1,
                 qPrintable(QString("attempt at %1 us, record at %2").arg(virtualUs).arg(tagUs)));
        QVERIFY(firstNs >= previousNs);
        previousNs = last.startNs + last.startUs * 1000;
        compareLastAttempt(last, record);
        QCOMPARE(last.retry, uint8_t(attempts - 1));
        if (attempts == 2) {
            QCOMPARE(first.words[0], record.cmdWord1);
            QCOMPARE(first.bus, uint8_t(0));
            QVERIFY(first.errors & (SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR));
            QCOMPARE(last.transfer, first.transfer);
            ++retried;
        }
        next += attempts;
    }
    QCOMPARE(next, recording.attempts.size());
    // Every transfer of Msg 3 and Msg 4, and those of RT 1 whose first answer was bad.
    QVERIFY(retried > 50);
    const auto badWord = [](const Attempt &attempt) {
        return (attempt.errors & SK_BSW_FORMAT_ERROR) != 0;
    };
    QCOMPARE(std::count_if(recording.attempts.begin(), recording.attempts.end(), badWord), 5);
}

// A schedule of the ten formats and of the BC's own faults and a late answer, watched by
// `skbus watch` and recorded by `skbus record`: the recording read back holds what the host
// buffer shows, `skbus read` prints it as watch did, and the outside decoder splits every
// message into the same commands, status words and data words.
void RecordingTest::everyFormatRecordedAndDecoded()
{
    const auto bcToRt = [](uint32_t rt, uint32_t sa) {
        return [=](uint32_t id) { return skBCMsgCreateBCtoRT(kDev, id, id, rt, sa, 2, 0, SK_MSG_BUS_A); };
    };
    const auto rtToBc = [](uint32_t rt, uint32_t sa) {
        return [=](uint32_t id) { return skBCMsgCreateRTtoBC(kDev, id, id, rt, sa, 2, 0, SK_MSG_BUS_A); };
    };
    const auto rtToRt = [](uint32_t rx, uint32_t tx) {
        return [=](uint32_t id) {
            return skBCMsgCreateRTtoRT(kDev, id, id, rx, 3, tx, 1, 2, 0, SK_MSG_BUS_A);
        };
    };
    const auto mode = [](uint32_t rt, uint32_t tr, uint32_t code) {
        return [=](uint32_t id) {
            return skBCMsgCreateMode(kDev, id, code >= 16 ? id : 0, rt, tr, code, 0, SK_MSG_BUS_A);
        };
    };
    // RT 5's command goes out bad, RT 7 gets one data word too few, RT 9 answers 20 us late,
    // and the transmit status word after it starts while RT 9's late words are on the bus.
    const QList<FormatMessage> schedule = {
        {"BC to RT", bcToRt(1, 1)},
        {"RT to BC", rtToBc(1, 2)},
        {"RT to RT", rtToRt(1, 3)},
        {"mode code without data", mode(1, 1, 2)},
        {"mode code, the RT's data word", mode(1, 1, 19)},
        {"mode code, the BC's data word", mode(1, 0, 17)},
        {"broadcast BC to RT", bcToRt(31, 1)},
        {"broadcast RT to RT", rtToRt(31, 3)},
        {"broadcast mode code without data", mode(31, 1, 1)},
        {"broadcast mode code with data", mode(31, 0, 17)},
        {"the BC's command sent bad", bcToRt(5, 1)},
        {"the BC's data word short", bcToRt(7, 1)},
        {"a late answer", rtToBc(9, 1)},
        {"a command into late words", mode(1, 1, 2)},
    };

    const QString file = dir.filePath(QStringLiteral("formats.ch10"));
    QProcess recorder, watcher;
    recorder.start(QStringLiteral(SKBUS), {"record", file, "--card", cardName()});
    watcher.start(QStringLiteral(SKBUS), {"watch", "--card", cardName()});
    QVERIFY(recorder.waitForStarted(kWaitMs));
    QCOMPARE(sksimSetManualClock(kDev, 1), SK_OK);
    QCOMPARE(skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    std::vector<uint16_t> opcodes;
    for (uint32_t id = 1; id <= uint32_t(schedule.size()); ++id) {
        const uint16_t words[32] = {uint16_t(id << 8), uint16_t(id << 8 | 1)};
        QCOMPARE(skBCDataBlkCreate(kDev, id, 32, words, 32), SK_OK);
        QVERIFY2(schedule[int(id) - 1].create(id) == SK_OK, schedule[int(id) - 1].what);
        QCOMPARE(skBCOpCodeCreate(kDev, id, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, id, 0, 0), SK_OK);
        opcodes.push_back(uint16_t(id));
    }
    QCOMPARE(skBCFrameCreate(kDev, 100, SK_FRAME_MAJOR, opcodes.data(), uint32_t(opcodes.size()),
                             0, 0), SK_OK);
    QCOMPARE(skBCInstallHBuf(kDev, 5000), SK_OK);
    for (uint16_t rt : {5, 7, 9})
        QCOMPARE(sksimSetRt(kDev, rt, SKSIM_RT_PRESENT), SK_OK);
    QCOMPARE(sksimSetBcWordError(kDev, 5, SKSIM_BOTH_BUSES, SKSIM_WORD_PARITY, SKSIM_COMMAND_WORD, 1),
             SK_OK);
    QCOMPARE(sksimSetBcWordCountError(kDev, 7, -1, 1), SK_OK);
    QCOMPARE(sksimSetResponseTime(kDev, 9, 20, 1), SK_OK);
    QByteArray said;
    QVERIFY2(waitForError(recorder, kRecordingStarted, said), said.constData());
    QByteArray watched;
    QVERIFY2(readOutputUntil(watcher, watched, printedALine), "skbus watch printed no header");

    QCOMPARE(skBCStart(kDev, 100, 1), SK_OK);
    QCOMPARE(sksimRunFrames(kDev, 1), SK_OK);
    const QList<MSGSTRUCT> records = readAll(kDev);
    QCOMPARE(records.size(), schedule.size());
    QCOMPARE(skFree(kDev), SK_OK);
    readOutputUntil(watcher, watched,
                    [&](const QByteArray &out) { return out.count('\n') >= 1 + schedule.size(); });
    for (QProcess *tool : {&recorder, &watcher}) {
        tool->terminate();
        QVERIFY(tool->waitForFinished(kWaitMs));
        said += tool->readAllStandardError();
        QVERIFY2(tool->exitCode() == 0, said.constData());
    }

    // skbus read prints the ten formats as skbus watch showed them; of the faults, what the
    // file cannot tell differs (the kind of a bad word, the gap after a late answer).
    QProcess reader;
    reader.start(QStringLiteral(SKBUS), {"read", file});
    QVERIFY(reader.waitForFinished(kWaitMs));
    const QList<QByteArray> readLines = reader.readAllStandardOutput().split('\n');
    const QList<QByteArray> watchedLines = watched.split('\n');
    QCOMPARE(readLines.size(), 2 + schedule.size());
    QCOMPARE(watchedLines.size(), readLines.size());
    for (int line = 0; line <= 10; ++line)
        QCOMPARE(readLines[line], watchedLines[line]);
    for (int line = 11; line <= schedule.size(); ++line)
        QCOMPARE(readLines[line].left(64), watchedLines[line].left(64));

    const Recording recording = readRecording(file);
    QCOMPARE(recording.error, QString());
    QCOMPARE(recording.attempts.size(), schedule.size());
    QString error;
    const QJsonObject outside = decodeOutside(file, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray messages = outside["messages"].toArray();
    QCOMPARE(messages.size(), schedule.size());
    QSet<QString> formats;
    for (int i = 0; i < schedule.size(); ++i) {
        const MSGSTRUCT &record = records[i];
        const Attempt &attempt = recording.attempts[i];
        const QByteArray what = schedule[i].what;
        QVERIFY2(attempt.msgType == record.msgType, what);
        QVERIFY2(attempt.words[0] == record.cmdWord1, what);
        if (record.cmdWord2Valid)
            QVERIFY2(attempt.words[1] == record.cmdWord2, what);
        if (record.statusWord1Valid)
            QVERIFY2(attempt.words[attempt.statusIndex] == record.statusWord1, what);
        if (record.statusWord2Valid)
            QVERIFY2(attempt.words[attempt.secondStatusIndex] == record.statusWord2, what);
        if (!(attempt.flags & sksim::tap::kBcWordCount))
            QVERIFY2(takenDataWords(attempt)
                         == QList<uint16_t>(record.dataWords, record.dataWords + record.dataWordCount),
                     what);
        QVERIFY2(attempt.errors == (record.blockStatus & kAttemptErrors), what);
        const QJsonObject message = messages[i].toObject();
        QVERIFY2(comparable(message) == outsideView(attempt),
                 what + "\n" + QJsonDocument(message).toJson(QJsonDocument::Compact));
        formats << message["format"].toString();
    }
    QCOMPARE(formats.size(), 10);
    QVERIFY(recording.attempts[10].flags & sksim::tap::kBcWordBad);
    QVERIFY(recording.attempts[11].flags & sksim::tap::kBcWordCount);
    QCOMPARE(recording.attempts[12].lateIndex, uint16_t(1));
}

// What `skbus watch` printed while the card ran, `skbus read` prints from the recording, line
// for line; a recording cut short prints what it holds, then the offset where it ends.
void RecordingTest::readPrintsTheLinesOfWatch()
{
    const QString file = dir.filePath(QStringLiteral("watched.ch10"));
    QProcess watcher, recorder;
    watcher.start(QStringLiteral(SKBUS), {"watch", "--card", cardName(), "-v"});
    recorder.start(QStringLiteral(SKBUS), {"record", file, "--card", cardName()});
    QCOMPARE(skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QCOMPARE(createDemoSchedule(kDev, SK_MSG_BUS_A | SK_MSG_RETRY), SK_OK);
    QCOMPARE(skBCConfigRetry(kDev, 1, SK_RETRY_ALT_BUS, SK_RETRY_SAME_BUS, 0), SK_OK);
    QCOMPARE(sksimSetRt(kDev, 3, SKSIM_RT_PRESENT | SKSIM_RT_SILENT_A), SK_OK);
    QByteArray said;
    QVERIFY2(waitForError(recorder, kRecordingStarted, said), said.constData());
    QByteArray watched;
    QVERIFY2(readOutputUntil(watcher, watched, printedALine), "skbus watch printed no header");

    QCOMPARE(skBCStart(kDev, 100, 5), SK_OK);
    QElapsedTimer timer;
    timer.start();
    SKSIM_COUNTERS counters {};
    while (sksimGetCounters(kDev, &counters) == SK_OK && counters.executed < 20) {
        QVERIFY2(timer.elapsed() < kWaitMs, "the schedule did not finish");
        QTest::qWait(20);
    }
    // The last transfer is counted before its pass ends the run: stop what may still run.
    QCOMPARE(skBCStop(kDev), SK_OK);
    QCOMPARE(skFree(kDev), SK_OK);
    // The last attempt of the last pass is the retry of Msg 4: once watch has shown it, it has
    // shown everything.
    readOutputUntil(watcher, watched, [](const QByteArray &out) { return out.count("retry 1") >= 10; });
    for (QProcess *tool : {&watcher, &recorder}) {
        tool->terminate();
        QVERIFY(tool->waitForFinished(kWaitMs));
        QCOMPARE(tool->exitCode(), 0);
    }
    watched += watcher.readAllStandardOutput();

    QProcess reader;
    reader.start(QStringLiteral(SKBUS), {"read", file, "-v"});
    QVERIFY(reader.waitForFinished(kWaitMs));
    QCOMPARE(reader.exitCode(), 0);
    const QByteArray read = reader.readAllStandardOutput();
    // The file ends with the channel's last message: the command after it, and so its gap, is
    // not in the file.
    const qsizetype lastLine = watched.lastIndexOf("retry 1");
    const qsizetype lineStart = watched.lastIndexOf('\n', lastLine) + 1;
    const qsizetype gapEnd = lineStart + watched.indexOf("gap") + 3;
    QVERIFY(lastLine > 0);
    watched.replace(gapEnd - 7, 7, "      -");
    QCOMPARE(read, watched);
    QCOMPARE(read.count("retry 1"), 10);

    // Cut inside the last packet: every line before it, then the offset.
    QFile whole(file);
    QVERIFY(whole.open(QIODevice::ReadWrite));
    const qint64 size = whole.size();
    QVERIFY(whole.resize(size - 4));
    whole.close();
    reader.start(QStringLiteral(SKBUS), {"read", file});
    QVERIFY(reader.waitForFinished(kWaitMs));
    QCOMPARE(reader.exitCode(), 1);
    const QByteArray complaint = reader.readAllStandardError();
    QVERIFY2(complaint.startsWith("skbus: " + file.toUtf8() + ": cut short at offset "),
             complaint.constData());
    QVERIFY(reader.readAllStandardOutput().count('\n') > 1);
}

void RecordingTest::recordingEndsWithTheCardsProcess()
{
    const QString card = cardName() + "-ends";
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SKARNEL_SIM"), "card=" + card);
    holder.setProcessEnvironment(environment);
    holder.start(QStringLiteral(CHANNEL_PROBE), {"hold", "0"});
    while (!holder.canReadLine() && holder.waitForReadyRead(kWaitMs)) {
    }
    QCOMPARE(holder.readLine().trimmed(), QByteArray("0"));

    const QString file = dir.filePath(QStringLiteral("ends.ch10"));
    QProcess recorder;
    recorder.start(QStringLiteral(SKBUS), {"record", file, "--card", card});
    QByteArray said;
    QVERIFY2(waitForError(recorder, kRecordingStarted, said), said.constData());
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(kWaitMs));
    QVERIFY(recorder.waitForFinished(kWaitMs));
    said += recorder.readAllStandardError();
    QVERIFY2(recorder.exitCode() == 0 && said.contains("the card's process ended"),
             said.constData());

    const Recording recording = readRecording(file);
    QCOMPARE(recording.error, QString());
    QCOMPARE(recording.channels, 4);
    QCOMPARE(recording.attempts.size(), 0);
}

void RecordingTest::cardRecordsItselfUntilItsProcessEnds()
{
    const QString file = dir.filePath(QStringLiteral("self.ch10"));
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SKARNEL_SIM"),
                       qEnvironmentVariable("SKARNEL_SIM") + "-self;silentA=3;record=" + file);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(CHANNEL_PROBE), {"pass", "1"});
    QVERIFY(probe.waitForFinished(kWaitMs));
    QCOMPARE(probe.readAllStandardError(), QByteArray());
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("0\n8000 8000 9001 9001 \n"));

    const Recording recording = readRecording(file);
    QCOMPARE(recording.error, QString());
    QCOMPARE(recording.channels, 4);
    QCOMPARE(recording.attempts.size(), 4);
    const uint16_t commands[] = {kCmdMsg1, kCmdMsg2, kCmdMsg3, kCmdMsg4};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(recording.attempts[i].channel, uint16_t(1));
        QCOMPARE(recording.attempts[i].words[0], commands[i]);
        QCOMPARE(recording.attempts[i].errors, uint16_t(i < 2 ? 0 : SK_BSW_NO_RESPONSE));
    }
}

void RecordingTest::manualClockWaitsForTheCardsRecorder()
{
    // 100000 attempts in one sksimRunFrames call, three times the ring, recorded into a FIFO
    // that the test leaves unread at first, so that the recorder stalls: the manual clock has
    // no deadline, so it waits for the recorder, which misses none.
    const QString fifo = dir.filePath(QStringLiteral("many.fifo"));
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const int reading = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reading >= 0);
    QProcess probe;
    probe.setProcessEnvironment(recordingTo(QStringLiteral("-many"), fifo));
    probe.start(QStringLiteral(CHANNEL_PROBE), {"many", "0"});
    // A card that does not wait ends meanwhile, having lapped its stalled recorder.
    probe.waitForFinished(2000);

    QByteArray recorded;
    const QDeadlineTimer deadline(kWaitMs);
    for (;;) {
        pollfd readable {reading, POLLIN, 0};
        if (poll(&readable, 1, int(deadline.remainingTime())) != 1)
            break;
        char buffer[65536];
        const ssize_t got = ::read(reading, buffer, sizeof buffer);
        if (got <= 0)
            break;
        recorded.append(buffer, int(got));
    }
    ::close(reading);
    QVERIFY(probe.state() == QProcess::NotRunning || probe.waitForFinished(kWaitMs));
    QCOMPARE(probe.readAllStandardError(), QByteArray());
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("0\n100000\n"));

    const QString file = dir.filePath(QStringLiteral("many.ch10"));
    QFile copy(file);
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(recorded) == recorded.size());
    copy.close();
    const Recording recording = readRecording(file);
    QCOMPARE(recording.error, QString());
    QCOMPARE(recording.attempts.size(), 100000);
    QCOMPARE(recording.attempts.last().words[0], uint16_t(kCmdMsg4));
}

void RecordingTest::recorderStartedFirstRecordsTheCardsFirstAttempt()
{
    // The recorder waits; the program then initialises, runs a pass on the manual clock and
    // ends, all between two looks of the recorder: every transfer is in the file all the same.
    const QString card = cardName() + "-early";
    const QString file = dir.filePath(QStringLiteral("early.ch10"));
    QProcess recorder;
    recorder.start(QStringLiteral(SKBUS), {"record", file, "--card", card});
    QByteArray said;
    QVERIFY2(waitForError(recorder, "waiting for card " + card.toUtf8(), said), said.constData());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SKARNEL_SIM"), "card=" + card + ";silentA=3");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CHANNEL_PROBE), {"retried", "1"});
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitCode(), 0);
    QList<QByteArray> lines = program.readAllStandardOutput().split('\n');
    QCOMPARE(lines.takeFirst(), QByteArray("0"));
    QList<MSGSTRUCT> records;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> words = line.simplified().split(' ');
        MSGSTRUCT record {};
        QCOMPARE(size_t(words.size()), sizeof record / sizeof(uint16_t));
        for (qsizetype i = 0; i < words.size(); ++i)
            reinterpret_cast<uint16_t *>(&record)[i] = uint16_t(words[i].toUShort(nullptr, 16));
        records.append(record);
    }
    QVERIFY(records.size() >= 4);

    QVERIFY(recorder.waitForFinished(kWaitMs));
    said += recorder.readAllStandardError();
    QVERIFY2(recorder.exitCode() == 0 && said.contains("the card's process ended"),
             said.constData());
    QVERIFY2(!said.contains("missed") && !said.contains("joined"), said.constData());
    const Recording recording = readRecording(file);
    QCOMPARE(recording.error, QString());
    int next = 0, retried = 0;
    for (const MSGSTRUCT &record : records) {
        const int attempts = record.blockStatus & SK_BSW_RETRIED ? 2 : 1;
        retried += attempts - 1;
        next += attempts;
        QVERIFY2(next <= recording.attempts.size(), "attempts missing");
        compareLastAttempt(recording.attempts[next - 1], record);
    }
    // Msg 3 and Msg 4, to RT 3, are retried on bus B.
    QCOMPARE(retried, int(records.size()) / 2);
    QCOMPARE(recording.attempts.size(), next);
}

void RecordingTest::cardRefusesARecordingItCannotMake_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("said");

    QVERIFY(dir.isValid());
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a recording\n");
    notes.close();
    const QString link = dir.filePath(QStringLiteral("link.ch10"));
    QVERIFY(QFile::link(notes.fileName(), link));

    QTest::newRow("FIFO without a reader") << dir.filePath(QStringLiteral("unread.fifo"))
                                           << "cannot be used: is a FIFO that no process reads";
    QTest::newRow("FIFO that takes nothing") << dir.filePath(QStringLiteral("full.fifo"))
                                             << "cannot be used: cannot write: its reader does "
                                                "not take what is written";
    QTest::newRow("file that is not a recording")
        << notes.fileName()
        << "cannot be used: holds something other than a Chapter 10 recording";
    QTest::newRow("symbolic link") << link
                                   << "cannot be used: is a symbolic link, which a recording "
                                      "does not follow";
    // Shown escaped and cut, as every setting is.
    QTest::newRow("escape sequences, and long")
        << "/no/such/\x1b[31m" + QString(300, 'x')
        << "\"record=/no/such/\\033[31m" + QString(40, 'x') + "\"... cannot be used: cannot create: "
           "No such file or directory;";
}

// A recording the card cannot make is said once, and channels do not initialise; the library
// never waits on the file while it loads.
void RecordingTest::cardRefusesARecordingItCannotMake()
{
    QFETCH(QString, record);
    QFETCH(QString, said);
    const bool fifo = record.endsWith(QStringLiteral(".fifo"));
    std::unique_ptr<UnreadFifo> held;
    if (fifo && record.contains(QStringLiteral("full"))) {
        held = std::make_unique<UnreadFifo>(record, true);
        QVERIFY(held->fd >= 0);
    } else if (fifo) {
        QCOMPARE(mkfifo(QFile::encodeName(record).constData(), 0600), 0);
    }
    const QByteArray before = QFile::exists(record) && !fifo ? [&] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }() : QByteArray();

    QProcess probe;
    probe.setProcessEnvironment(recordingTo(QStringLiteral("-refused"), record));
    probe.start(QStringLiteral(CHANNEL_PROBE), {"init", "0"});
    QVERIFY(probe.waitForFinished(kWaitMs));
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("-33\n"));
    const QByteArray complaint = probe.readAllStandardError();
    QVERIFY2(complaint.contains(said.toUtf8()), complaint.constData());
    QCOMPARE(complaint.count('\n'), 1);
    QVERIFY(!complaint.contains('\x1b'));
    if (!before.isEmpty()) {
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

// A process whose recording goes into a FIFO that stops being read still ends: the end of the
// recording waits a second for the reader, then gives it up.
void RecordingTest::cardEndsThoughItsFifoStalls()
{
    const QString record = dir.filePath(QStringLiteral("stalls.fifo"));
    UnreadFifo fifo(record, false);
    QVERIFY(fifo.fd >= 0);
    QProcess holder;
    holder.setProcessEnvironment(recordingTo(QStringLiteral("-stalls"), record));
    holder.start(QStringLiteral(CHANNEL_PROBE), {"hold", "0"});
    while (!holder.canReadLine() && holder.waitForReadyRead(kWaitMs)) {
    }
    QCOMPARE(holder.readLine().trimmed(), QByteArray("0"));
    fifo.fill();
    // The recorder writes its time packet once a second: it meets the full FIFO within it.
    QTest::qWait(1500);
    holder.closeWriteChannel();
    QVERIFY2(holder.waitForFinished(kWaitMs), "the process waited for its FIFO's reader");
    QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(holder.exitCode(), 0);
}

void RecordingTest::recorderEndsOnASignalThoughItsFifoStalls()
{
    const QString record = dir.filePath(QStringLiteral("recorder.fifo"));
    UnreadFifo fifo(record, true);
    QVERIFY(fifo.fd >= 0);
    QCOMPARE(skInitialize(kDev, 0, SK_MODE_BC, 0, 0, 0), SK_OK);
    QProcess recorder;
    recorder.start(QStringLiteral(SKBUS), {"record", record, "--card", cardName()});
    QByteArray said;
    QVERIFY2(waitForError(recorder, "waiting for its reader", said), said.constData());
    QCOMPARE(kill(pid_t(recorder.processId()), SIGTERM), 0);
    QVERIFY2(recorder.waitForFinished(kWaitMs), "skbus record ignored SIGTERM");
    said += recorder.readAllStandardError();
    QCOMPARE(recorder.exitCode(), 1);
    QVERIFY2(said.contains("the recording was given up"), said.constData());
    QCOMPARE(skFree(kDev), SK_OK);
}

// skbus record on a disk that fills up (a file size limit stands for it): the file keeps
// every whole packet, and skbus says how much.
void RecordingTest::recorderOnAFullDiskKeepsWholePackets()
{
    const QString file = dir.filePath(QStringLiteral("full.ch10"));
    QCOMPARE(setUpManualDemo(kDev, SK_MSG_BUS_A), SK_OK);
    QProcess recorder;
    // 10 blocks of 512 bytes: the setup record and a dozen passes.
    recorder.start(QStringLiteral("/bin/sh"),
                   {"-c", "ulimit -f 10 && exec \"$0\" record \"$1\" --card \"$2\"",
                    QStringLiteral(SKBUS), file, cardName()});
    QByteArray said;
    QVERIFY2(waitForError(recorder, kRecordingStarted, said), said.constData());
    QCOMPARE(skBCStart(kDev, 100, -1), SK_OK);
    QCOMPARE(sksimRunFrames(kDev, 100), SK_OK);
    QVERIFY2(recorder.waitForFinished(kWaitMs), "skbus record did not end on the full disk");
    said += recorder.readAllStandardError();
    QCOMPARE(recorder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(recorder.exitCode(), 1);
    QCOMPARE(skBCStop(kDev), SK_OK);
    QCOMPARE(skFree(kDev), SK_OK);

    const Recording recording = readRecording(file);
    QCOMPARE(recording.error, QString());
    QVERIFY(recording.attempts.size() > 0);
    const QString expected = QString("skbus: %1: cannot write: File too large; the file keeps the "
                                     "%2 bytes of whole packets before it, %3 attempts\n")
                                 .arg(file).arg(QFileInfo(file).size())
                                 .arg(recording.attempts.size());
    QVERIFY2(QString(said).endsWith(expected), said.constData());
}

QTEST_GUILESS_MAIN(RecordingTest)
#include "tst_recording.moc"
