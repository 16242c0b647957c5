// livetapsource.h - the attempts of a running card, read from its tap on a thread of their own.
#ifndef LIVETAPSOURCE_H
#define LIVETAPSOURCE_H

#include "attemptsource.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// Attaches to the card (waiting until a process runs it), and after the card's process ends
// waits for the next one. Reads in batches, one every kBatchIntervalMs at most while the bus
// is busy, so that the GUI thread wakes a few times a second however fast the bus runs, and
// not at all while it is quiet. The reading thread queues its batches and state messages under
// a mutex and wakes the GUI thread once for all it queued since the GUI thread last took them;
// the signals are emitted on the GUI thread, in the order the reading thread queued them.
class LiveTapSource : public AttemptSource {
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

signals:
    // From the reading thread, queued to this object: there is something to deliver.
    void updatesQueued(QPrivateSignal);

private:
    using Update = std::variant<AttemptBatch, QString>;

    void readTap();
    // Sleeps `ms` or until the destructor asks to stop.
    void sleepUnlessStopped(int ms);
    // On the reading thread: queues `update`, and wakes the GUI thread unless a wake is pending.
    void queue(Update update);
    // On the GUI thread: takes everything queued and emits it.
    void deliverQueued();

    const QString card;
    std::atomic<bool> stopRequested{false};
    std::mutex stopMutex;
    std::condition_variable stopWake;
    std::mutex queueMutex;
    std::vector<Update> queued;  // guarded by queueMutex
    bool wakePending = false;    // guarded by queueMutex
    std::thread reader;
};

#endif
