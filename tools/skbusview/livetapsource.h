/* SPDX-License-Identifier: Apache-2.0 */
// livetapsource.h - the attempts of a running card, read from its tap on a thread of their own.
#ifndef LIVETAPSOURCE_H
#define LIVETAPSOURCE_H

#include "threadedsource.h"

// Attaches to the card (waiting until a process runs it), and after the card's process ends
// waits for the next one. Reads in batches, one every kBatchIntervalMs at most while the bus
// is busy, so that the GUI thread wakes a few times a second however fast the bus runs, and
// not at all while it is quiet.
class LiveTapSource : public ThreadedSource {
    Q_OBJECT

public:
    static constexpr int kBatchIntervalMs = 50;
    static constexpr int kAttachRetryMs = 250;
    static constexpr int kWaitMs = 200;

    // `card` as everywhere else: "" is the default card.
    explicit LiveTapSource(const QString &card, QObject *parent = nullptr);
    // Stops the reading thread and joins it; what it queued and not yet delivered is dropped.
    ~LiveTapSource() override;

    void start() override;
    QString name() const override;
    bool isLive() const override { return true; }

private:
    void readTap();

    const QString card;
};

#endif
