// SPDX-License-Identifier: Apache-2.0
// recordingsource.cpp - the attempts of a Chapter 10 recording.
#include "recordingsource.h"

#include "reader.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

using sksim::tap::Attempt;

// The passes persist between calls, so one object must see a whole recording in order. Commands A,
// B, A, B on one channel get passes 0, 0, 1, 1; a retry of A stays in the pass of the attempt it
// repeats.
void RecordedFrames::assign(std::vector<Attempt> &attempts)
{
    for (Attempt &a : attempts) {
        // An attempt without words counts as command 0, so that words[0] is not read when nothing
        // was recorded.
        const uint16_t command = a.wordCount ? a.words[0] : 0;
        // Inserts only for a channel not seen before, which starts pass 0 at this attempt.
        auto [it, first] = passes.try_emplace(a.channel, Pass{command, 0, a.startUs});
        Pass &pass = it->second;
        // Without the test of first, the attempt that opens a channel would match its own command
        // and begin pass 1 at once.
        if (!first && a.retry == 0 && command == pass.firstCommand) {
            ++pass.pass;
            pass.startUs = a.startUs;
        }
        a.pass = pass.pass;
        a.passStartUs = pass.startUs;
        a.framePeriodUs = 0;
    }
}

RecordingSource::RecordingSource(const QString &filePath, QObject *parent)
    : ThreadedSource(parent), path(filePath)
{
}

RecordingSource::~RecordingSource()
{
    // Joined before path is destroyed, since readFile() reads it.
    stopThread();
}

void RecordingSource::start()
{
    startThread([this] { readFile(); });
}

QString RecordingSource::name() const
{
    return QFileInfo(path).fileName();
}

void RecordingSource::readFile()
{
    sksim::ch10::Reader reader;
    std::string error;
    if (!reader.open(QFile::encodeName(path).toStdString(), error)) {
        queue(Failure{QString::fromStdString(error)});
        return;
    }
    queue(State{tr("Reading %1").arg(name())});
    RecordedFrames frames;
    uint64_t total = 0;
    int percentShown = -1;
    bool more = true;
    while (more) {
        AttemptBatch batch;
        batch.attempts.reserve(kBatchAttempts);
        Attempt attempt;
        // A full batch ends the loop before next() is called, so more stays true. A file of
        // exactly 4096 attempts therefore takes a second round, which reads nothing, queues no
        // batch and reports 100.
        while (batch.attempts.size() < kBatchAttempts && (more = reader.next(attempt, error)))
            batch.attempts.push_back(attempt);
        total += batch.attempts.size();
        frames.assign(batch.attempts);
        // The limit counts every queued update, progress and state texts included. On a stop the
        // batch in hand is dropped.
        if (!waitUntilQueuedBelow(kMaxQueuedBatches))
            return;
        if (!batch.attempts.empty())
            queue(std::move(batch));
        // 100 only once the whole file is out: the last packets may still be held back.
        const int percent = more ? int(std::min<uint64_t>(99, 100 * reader.position() / reader.size())) : 100;
        // Many batches can fall within one percent, so only a changed figure is queued.
        if (percent != percentShown)
            queue(Progress{percent});
        percentShown = percent;
    }
    // The total goes out even after a fault, and counts what was read before it.
    queue(State{tr("%1: %2 attempts").arg(name(), QLocale().toString(total))});
    // next() returns false at the end of the file and on a fault alike; the error text tells them
    // apart.
    if (!error.empty())
        queue(Failure{QString::fromStdString(error)});
}
