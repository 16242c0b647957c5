// SPDX-License-Identifier: Apache-2.0
// livetapsource.cpp - the attempts of a running card, read from its tap.
#include "livetapsource.h"

#include "tapreader.h"

using sksim::tap::Attempt;

// Construction only stores the name; no card is touched and no thread runs until start().
LiveTapSource::LiveTapSource(const QString &cardName, QObject *parent)
    : ThreadedSource(parent), card(cardName)
{
}

LiveTapSource::~LiveTapSource()
{
    // The join has to happen here: readTap() uses card, which is gone by the time the base
    // destructor runs, and that one asserts that the thread was already joined.
    stopThread();
}

void LiveTapSource::start()
{
    startThread([this] { readTap(); });
}

QString LiveTapSource::name() const
{
    return card.isEmpty() ? QStringLiteral("the default card") : QStringLiteral("card %1").arg(card);
}

// Each round does one of three things: tries to attach, waits out a quiet bus, or drains the tap
// into one batch. All of them come back to the stopping() test.
void LiveTapSource::readTap()
{
    const QString label = name();
    const std::string cardName = card.toStdString();
    sksim::tap::Reader tap;
    std::vector<Attempt> buffer(4096);
    uint64_t missed = 0;
    std::string lastError;
    while (!stopping()) {
        if (!tap.attached()) {
            std::string error;
            if (!tap.attach(cardName, error)) {
                // Only a changed error text is queued, so a card that stays away gives one
                // message, not four a second.
                if (error != lastError)
                    queue(State{QStringLiteral("Waiting for %1: %2").arg(label, QString::fromStdString(error))});
                lastError = error;
                sleepUnlessStopped(kAttachRetryMs);
                continue;
            }
            lastError.clear();
            queue(State{QStringLiteral("Attached to %1").arg(label)});
        }
        // stopThread() cannot wake this wait, so kWaitMs bounds how long a stop may take here.
        // When the wait fails with the writer still alive, the loop just goes round again.
        if (!tap.waitForData(kWaitMs)) {
            if (!tap.writerAlive()) {
                // A card that let this reader go runs on: say why, and attach again.
                const QString why = QString::fromStdString(tap.whyEnded());
                tap.detach();
                queue(State{why.isEmpty()
                                ? QStringLiteral("%1 ended; waiting for it to run again").arg(label)
                                : QStringLiteral("%1: %2").arg(label, why)});
            }
            continue;
        }
        // The buffer is read until the tap is empty, so a batch can hold more than the buffer's
        // 4096 attempts.
        AttemptBatch batch;
        size_t n;
        while ((n = tap.read(buffer.data(), buffer.size(), missed)) > 0)
            batch.attempts.insert(batch.attempts.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n));
        // The count lives outside the loop, so it carries over from batch to batch. A change in it
        // is reported only along with the next attempts.
        batch.missedTotal = missed;
        if (!batch.attempts.empty())
            queue(std::move(batch));
        // Attempts pile up in the tap during this pause, which limits delivery to about 20 batches
        // a second.
        sleepUnlessStopped(kBatchIntervalMs);
    }
}
