#include "livetapsource.h"

#include "tap/tapreader.h"

using sksim::tap::Attempt;

LiveTapSource::LiveTapSource(const QString &cardName, QObject *parent)
    : AttemptSource(parent), card(cardName)
{
    connect(this, &LiveTapSource::updatesQueued, this, &LiveTapSource::deliverQueued,
            Qt::QueuedConnection);
}

LiveTapSource::~LiveTapSource()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopRequested.store(true, std::memory_order_release);
    }
    stopWake.notify_all();
    if (reader.joinable())
        reader.join();
}

void LiveTapSource::start()
{
    reader = std::thread(&LiveTapSource::readTap, this);
}

QString LiveTapSource::name() const
{
    return card.isEmpty() ? QStringLiteral("the default card") : QStringLiteral("card %1").arg(card);
}

void LiveTapSource::sleepUnlessStopped(int ms)
{
    std::unique_lock<std::mutex> lock(stopMutex);
    stopWake.wait_for(lock, std::chrono::milliseconds(ms),
                      [this] { return stopRequested.load(std::memory_order_acquire); });
}

void LiveTapSource::queue(Update update)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queued.push_back(std::move(update));
        wake = !wakePending;
        wakePending = true;
    }
    if (wake)
        emit updatesQueued(QPrivateSignal());
}

void LiveTapSource::deliverQueued()
{
    std::vector<Update> updates;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        updates.swap(queued);
        wakePending = false;
    }
    for (const Update &update : updates) {
        if (const auto *batch = std::get_if<AttemptBatch>(&update))
            emit attemptsArrived(*batch);
        else
            emit stateChanged(std::get<QString>(update));
    }
}

void LiveTapSource::readTap()
{
    const QString label = name();
    const std::string cardName = card.toStdString();
    sksim::tap::Reader tap;
    std::vector<Attempt> buffer(4096);
    uint64_t missed = 0;
    std::string lastError;
    while (!stopRequested.load(std::memory_order_acquire)) {
        if (!tap.attached()) {
            std::string error;
            if (!tap.attach(cardName, error)) {
                if (error != lastError)
                    queue(QStringLiteral("Waiting for %1: %2").arg(label, QString::fromStdString(error)));
                lastError = error;
                sleepUnlessStopped(kAttachRetryMs);
                continue;
            }
            lastError.clear();
            queue(QStringLiteral("Attached to %1").arg(label));
        }
        if (!tap.waitForData(kWaitMs)) {
            if (!tap.writerAlive()) {
                tap.detach();
                queue(QStringLiteral("%1 ended; waiting for it to run again").arg(label));
            }
            continue;
        }
        AttemptBatch batch;
        size_t n;
        while ((n = tap.read(buffer.data(), buffer.size(), missed)) > 0)
            batch.attempts.insert(batch.attempts.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n));
        batch.missedTotal = missed;
        if (!batch.attempts.empty())
            queue(std::move(batch));
        sleepUnlessStopped(kBatchIntervalMs);
    }
}
