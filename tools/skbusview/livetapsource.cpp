#include "livetapsource.h"

#include "tap/tapreader.h"

using sksim::tap::Attempt;

namespace {

QString cardName(const QString &card)
{
    return card.isEmpty() ? QStringLiteral("the default card") : QStringLiteral("card %1").arg(card);
}

} // namespace

TapReaderThread::TapReaderThread(const QString &cardName, QObject *parent)
    : QThread(parent), card(cardName.toStdString())
{
}

TapReaderThread::~TapReaderThread()
{
    stop();
    wait();
}

void TapReaderThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopRequested.store(true, std::memory_order_release);
    }
    stopWake.notify_all();
}

bool TapReaderThread::sleepUnlessStopped(int ms)
{
    std::unique_lock<std::mutex> lock(stopMutex);
    return stopWake.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        return stopRequested.load(std::memory_order_acquire);
    });
}

void TapReaderThread::run()
{
    const QString label = cardName(QString::fromStdString(card));
    sksim::tap::Reader reader;
    std::vector<Attempt> buffer(4096);
    uint64_t missed = 0;
    std::string lastError;
    while (!stopRequested.load(std::memory_order_acquire)) {
        if (!reader.attached()) {
            std::string error;
            if (!reader.attach(card, error)) {
                if (error != lastError)
                    emit stateChanged(QStringLiteral("Waiting for %1: %2")
                                          .arg(label, QString::fromStdString(error)));
                lastError = error;
                sleepUnlessStopped(kAttachRetryMs);
                continue;
            }
            lastError.clear();
            emit stateChanged(QStringLiteral("Attached to %1").arg(label));
        }
        if (!reader.waitForData(kWaitMs)) {
            if (!reader.writerAlive()) {
                reader.detach();
                emit stateChanged(QStringLiteral("%1 ended; waiting for it to run again").arg(label));
            }
            continue;
        }
        AttemptBatch batch;
        size_t n;
        while ((n = reader.read(buffer.data(), buffer.size(), missed)) > 0)
            batch.attempts.insert(batch.attempts.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n));
        batch.missedTotal = missed;
        if (!batch.attempts.empty())
            emit batchRead(batch);
        sleepUnlessStopped(kBatchIntervalMs);
    }
}

LiveTapSource::LiveTapSource(const QString &cardName, QObject *parent)
    : AttemptSource(parent), card(cardName), thread(cardName)
{
    connect(&thread, &TapReaderThread::batchRead, this, &AttemptSource::attemptsArrived);
    connect(&thread, &TapReaderThread::stateChanged, this, &AttemptSource::stateChanged);
}

void LiveTapSource::start()
{
    thread.start();
}

QString LiveTapSource::name() const
{
    return cardName(card);
}
