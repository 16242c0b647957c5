#include "recordingsource.h"

#include "ch10/reader.h"

#include <QFileInfo>

#include <map>

using sksim::tap::Attempt;

void assignRecordedFrames(std::vector<Attempt> &attempts)
{
    struct Pass {
        uint16_t firstCommand;
        uint32_t pass;
        uint64_t startUs;
    };
    std::map<uint16_t, Pass> passes;
    for (Attempt &a : attempts) {
        const uint16_t command = a.wordCount ? a.words[0] : 0;
        auto [it, first] = passes.try_emplace(a.channel, Pass{command, 0, a.startUs});
        Pass &pass = it->second;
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
    : AttemptSource(parent), path(filePath)
{
}

void RecordingSource::start()
{
    sksim::ch10::Reader reader;
    std::string error;
    if (!reader.open(QFile::encodeName(path).toStdString(), error)) {
        emit failed(QString::fromStdString(error));
        return;
    }
    AttemptBatch batch;
    Attempt attempt;
    while (reader.next(attempt, error))
        batch.attempts.push_back(attempt);
    assignRecordedFrames(batch.attempts);
    emit stateChanged(QStringLiteral("%1: %2 attempts").arg(name()).arg(batch.attempts.size()));
    emit attemptsArrived(batch);
    if (!error.empty())
        emit failed(QString::fromStdString(error));
}

QString RecordingSource::name() const
{
    return QFileInfo(path).fileName();
}
