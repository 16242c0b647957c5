// recordingsource.h - the attempts of a Chapter 10 recording, for browsing in the analyzer.
#ifndef RECORDINGSOURCE_H
#define RECORDINGSOURCE_H

#include "attemptsource.h"

#include <vector>

// A recording carries no major frame passes. They are laid out again per channel: a pass
// begins with each first attempt (not a retry) of the command that the channel's first
// recorded attempt carried, as a cyclic schedule sends its first message once a pass.
// The frame time stays unknown (0), so a recording shows no frame overruns.
void assignRecordedFrames(std::vector<sksim::tap::Attempt> &attempts);

class RecordingSource : public AttemptSource {
    Q_OBJECT

public:
    explicit RecordingSource(const QString &path, QObject *parent = nullptr);

    // Reads the whole file and delivers it in one batch; a fault is reported after the
    // attempts before it.
    void start() override;
    QString name() const override;
    bool isLive() const override { return false; }

private:
    QString path;
};

#endif
