/* SPDX-License-Identifier: Apache-2.0 */
// recordingsource.h - the attempts of a Chapter 10 recording, for browsing in the analyzer.
#ifndef RECORDINGSOURCE_H
#define RECORDINGSOURCE_H

#include "threadedsource.h"

#include <map>
#include <vector>

// A recording carries no major frame passes. They are laid out again per channel: a pass
// begins with each first attempt (not a retry) of the command that the channel's first
// recorded attempt carried, as a cyclic schedule sends its first message once a pass.
// The frame time stays unknown (0), so a recording shows no frame overruns.
class RecordedFrames {
public:
    // Assigns the passes of `attempts`, which follow those given before, in file order.
    void assign(std::vector<sksim::tap::Attempt> &attempts);

private:
    struct Pass {
        uint16_t firstCommand;
        uint32_t pass;
        uint64_t startUs;
    };
    std::map<uint16_t, Pass> passes;    // per channel
};

// Reads the file on a thread of its own and delivers it in batches of kBatchAttempts, with
// its progress, so that the window stays responsive and memory stays bounded however large the
// file: the thread reads ahead at most kMaxQueuedBatches of what the window has not taken yet.
// A fault is reported after the attempts before it.
class RecordingSource : public ThreadedSource {
    Q_OBJECT

public:
    static constexpr size_t kBatchAttempts = 4096;
    static constexpr size_t kMaxQueuedBatches = 4;

    explicit RecordingSource(const QString &path, QObject *parent = nullptr);
    // Stops reading; what was read and not yet delivered is dropped.
    ~RecordingSource() override;

    void start() override;
    QString name() const override;
    bool isLive() const override { return false; }

private:
    void readFile();

    const QString path;
};

#endif
