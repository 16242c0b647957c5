// SPDX-License-Identifier: Apache-2.0
// cardtap.cpp - the card's bus tap (Linux).
#include "cardtap.h"

#include "card.h"
#include "tap/tapsocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace sksim {
namespace {

CardTap *processTap = nullptr;

std::string answerToolRequest(const std::string &request)
{
    std::string answer;
    // On the serving thread: a request that runs out of memory is refused, and the card goes on.
    const int16_t status = guarded([&] {
        if (request == tap::kRequestClear) {
            card().applyConfig();
            answer = tap::kAnswerOk;
            return SK_OK;
        }
        answer = card().changeSettings(request.substr(std::strlen(tap::kRequestSet)));
        if (answer.empty())
            answer = tap::kAnswerOk;
        return SK_OK;
    });
    return status == SK_OK ? answer : "out of memory";
}

// The name of this process's program, for the tools and the recording's setup record.
std::string programName()
{
    return program_invocation_short_name;
}

} // namespace

CardTap::CardTap()
{
    // A forked child has the parent's descriptors and mapping but not its threads: it must
    // neither write into the parent's ring nor keep the parent's readers connected.
    processTap = this;
    pthread_atfork(tap::lockDescriptorsForFork, tap::unlockDescriptorsAfterFork,
                   forgetInForkedChild);
}

void CardTap::finishRecording()
{
    // A forked child has no recording of its own, and a thread of the parent may have left
    // the lock held in it.
    if (forked.load(std::memory_order_relaxed))
        return;
    MutexLock lock(mutex);
    recorder.stop();
}

bool CardTap::record(const SimConfig &config, std::string &error)
{
    MutexLock lock(mutex);
    const ch10::Setup setup {programName(), ch10::dataSourceName(config.card), config.channels};
    return recorder.open(config.record, printableSetting("record=" + config.record), setup, error);
}

void CardTap::serve(const std::string &card)
{
    if (forked.load(std::memory_order_relaxed))
        return;
    MutexLock lock(mutex);
    if (server.running())
        return;
    std::string error;
    if (!ringTried) {
        ringTried = true;
        if (writer.create(error))
            startRing();
        else
            std::fprintf(stderr, "skarnel: no bus tap: %s\n", error.c_str());
    }
    // Another process of this user may serve this card now; the next initialisation tries
    // again.
    if (writer.created())
        server.start(card, writer, answerToolRequest, error);
}

void CardTap::startRing()
{
    writer.describe(uint32_t(card().config.channels), programName());
    if (!recorder.isOpen())
        return;
    std::string error;
    bool started = false;
    {
        MutexLock descriptors(tap::descriptorLock());
        const int ringFd = writer.openReadOnly();
        if (ringFd < 0)
            error = std::strerror(errno);
        else
            started = recorder.start(ringFd, error);
        if (ringFd >= 0)
            close(ringFd);
    }
    if (!started) {
        std::fprintf(stderr, "skarnel: the recording stays empty: %s\n", error.c_str());
        recorder.stop();
        return;
    }
    recording.store(true, std::memory_order_release);
}

void CardTap::keepPaceWithRecorder(platform::Alarm &alarm)
{
    if (!recording.load(std::memory_order_acquire))
        return;
    const auto behind = [this] {
        MutexLock lock(mutex);
        return recorder.following() ? writer.published() - recorder.taken() : 0;
    };
    if (behind() <= tap::kRingSlots / 2)
        return;
    constexpr uint64_t kLookNs = 1000000;
    while (behind() > tap::kRingSlots / 4) {
        writer.wakeReaders();
        if (!alarm.sleepUntil(platform::monotonicNs() + kLookNs))
            return;
    }
}

void CardTap::forgetInForkedChild()
{
    // A lock held by one of the parent's threads stays held in the child, so the child takes
    // none of those: it lets the ring and the descriptors go and has no tap of its own. The
    // descriptor lock, which this thread held across the fork, starts anew and guards the
    // closing; every tap descriptor is where the closing finds it.
    tap::resetDescriptorLockInChild();
    if (!processTap)
        return;
    processTap->forked.store(true, std::memory_order_relaxed);
    processTap->writer.close();
    processTap->server.abandon();
    processTap->recorder.abandon();
}

} // namespace sksim
