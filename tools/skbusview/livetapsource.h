// livetapsource.h - the attempts of a running card, read from its tap on a thread of their own.
#ifndef LIVETAPSOURCE_H
#define LIVETAPSOURCE_H

#include "attemptsource.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

// Attaches to the card (waiting until a process runs it), and after the card's process ends
// waits for the next one. Reads in batches, one every kBatchIntervalMs at most while the bus
// is busy, so that the GUI thread wakes a few dozen times a second however fast the bus runs,
// and not at all while it is quiet.
class TapReaderThread : public QThread {
    Q_OBJECT

public:
    static constexpr int kBatchIntervalMs = 50;
    static constexpr int kAttachRetryMs = 250;
    static constexpr int kWaitMs = 200;

    explicit TapReaderThread(const QString &card, QObject *parent = nullptr);
    ~TapReaderThread() override;

    void stop();

signals:
    void batchRead(const AttemptBatch &batch);
    void stateChanged(const QString &state);

protected:
    void run() override;

private:
    // Sleeps `ms` or until stop(); true when stop() was asked.
    bool sleepUnlessStopped(int ms);

    const std::string card;
    std::atomic<bool> stopRequested{false};
    std::mutex stopMutex;
    std::condition_variable stopWake;
};

class LiveTapSource : public AttemptSource {
    Q_OBJECT

public:
    // `card` as everywhere else: "" is the default card.
    explicit LiveTapSource(const QString &card, QObject *parent = nullptr);

    void start() override;
    QString name() const override;
    bool isLive() const override { return true; }

private:
    QString card;
    TapReaderThread thread;
};

#endif
