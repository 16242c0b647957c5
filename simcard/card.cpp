// SPDX-License-Identifier: Apache-2.0
// card.cpp - the process-wide simulated card.
#include "card.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace sksim {

void Faults::set(uint32_t ordinal, int16_t status, uint32_t skipCalls, uint32_t failCalls)
{
    MutexLock lock(mutex);
    faults[ordinal] = Fault {status, skipCalls, failCalls};
    any.store(true, std::memory_order_relaxed);
}

void Faults::assign(const std::vector<CallFault> &list)
{
    std::map<uint32_t, Fault> replacement;
    for (const CallFault &fault : list)
        replacement[fault.ordinal] = Fault {fault.status, 0, 0};
    MutexLock lock(mutex);
    faults.swap(replacement);
    any.store(!faults.empty(), std::memory_order_relaxed);
}

void Faults::clear()
{
    MutexLock lock(mutex);
    faults.clear();
    any.store(false, std::memory_order_relaxed);
}

int16_t Faults::take(uint32_t ordinal)
{
    if (!any.load(std::memory_order_relaxed))
        return 0;
    MutexLock lock(mutex);
    auto found = faults.find(ordinal);
    if (found == faults.end())
        return 0;
    Fault &fault = found->second;
    if (fault.skipCalls > 0) {
        --fault.skipCalls;
        return 0;
    }
    const int16_t status = fault.status;
    if (fault.failCalls > 0 && --fault.failCalls == 0) {
        faults.erase(found);
        any.store(!faults.empty(), std::memory_order_relaxed);
    }
    return status;
}

void StatusTexts::set(int16_t status, const char *text)
{
    // The text is copied before the lock, so that running out of memory changes nothing.
    std::string copied = text ? text : "";
    MutexLock lock(mutex);
    if (text)
        overrides.insert_or_assign(status, std::move(copied));
    else
        overrides.erase(status);
    any.store(!overrides.empty(), std::memory_order_relaxed);
}

void StatusTexts::clear()
{
    MutexLock lock(mutex);
    overrides.clear();
    any.store(false, std::memory_order_relaxed);
}

bool StatusTexts::copy(int16_t status, char *buffer, uint32_t size)
{
    const char *builtin = builtinStatusText(status);
    if (any.load(std::memory_order_relaxed)) {
        MutexLock lock(mutex);
        auto found = overrides.find(status);
        if (found != overrides.end()) {
            copyText(found->second.c_str(), buffer, size);
            return true;
        }
    }
    copyText(builtin ? builtin : builtinStatusText(SK_ERR_UNKNOWN_STATUS), buffer, size);
    return builtin != nullptr;
}

int16_t checkDevice(int16_t dev)
{
    if (dev < 0 || dev > SK_MAX_DEVICE)
        return SK_ERR_BAD_DEVICE;
    if (dev >= card().config.channels)
        return SK_ERR_NO_CHANNEL;
    return SK_OK;
}

void copyText(const char *text, char *buffer, uint32_t size)
{
    const size_t length = std::strlen(text);
    if (length < size) {
        std::memcpy(buffer, text, length + 1);
    } else {
        std::memcpy(buffer, text, size);
    }
}

namespace {

// A child forked without exec gets none of the parent's channels, only the card's set-up:
// the locks its copy needs whole are held across the fork, and the child then drops every
// channel. Lock order: the channels' data, the holds, the faults, the texts, the trace.
void prepareFork() SKSIM_NO_THREAD_SAFETY_ANALYSIS
{
    Card &simulator = card();
    for (Channel &channel : simulator.present())
        channel.lockForFork();
    platform::ChannelHold::lockAll();
    simulator.faults.lockForFork();
    simulator.texts.lockForFork();
    simulator.trace.lockForFork();
}

void unlockCardAfterFork() SKSIM_NO_THREAD_SAFETY_ANALYSIS
{
    Card &simulator = card();
    simulator.trace.unlockAfterFork();
    simulator.texts.unlockAfterFork();
    simulator.faults.unlockAfterFork();
    platform::ChannelHold::unlockAll();
}

void resumeParentAfterFork() SKSIM_NO_THREAD_SAFETY_ANALYSIS
{
    unlockCardAfterFork();
    for (Channel &channel : card().present())
        channel.unlockAfterFork();
}

void startForkedChild() SKSIM_NO_THREAD_SAFETY_ANALYSIS
{
    noteForkedChild();
    unlockCardAfterFork();
    for (Channel &channel : card().present())
        channel.resetInForkedChild();
}

// The card stays as long as the process (see Card); only its recording is completed at exit.
void finishAtExit()
{
    card().tap.finishRecording();
}

} // namespace

Card::Card() : config(parseSimConfig(std::getenv("SKARNEL_SIM")))
{
    std::string error;
    if (!config.badSetting.empty())
        refuseSetting(config.badSetting, config.badReason);
    else if (!config.record.empty() && !tap.record(config, error))
        refuseSetting("record=" + config.record, "cannot be used: " + error);
    for (Channel &channel : channels)
        channel.withData(Channel::Require::Nothing, [this](ChannelData &data) {
            data.publishAttempt = [](const tap::Attempt &attempt) { card().tap.publish(attempt); };
            data.runEnded = [] { card().tap.runEnded(); };
            if (!config.record.empty())
                data.paceTap = [](platform::Alarm &alarm) {
                    card().tap.keepPaceWithRecorder(alarm);
                };
            data.trace = &trace;
            return SK_OK;
        });
    applyConfig();
    platform::onFork(prepareFork, resumeParentAfterFork, startForkedChild);
    std::atexit(finishAtExit);
}

void Card::refuseSetting(const std::string &setting, const std::string &reason)
{
    std::fprintf(stderr, "skarnel: SKARNEL_SIM setting %s %s; channels will not initialise\n",
                 printableSetting(setting).c_str(), reason.c_str());
    configUsable = false;
}

void Card::applyConfig()
{
    // What can run out of memory comes first, the copies of the RT set-up included; then it is
    // moved in, which cannot fail, so that running out of memory changes nothing.
    std::vector<std::array<RtConfig, kRtCount>> rts(size_t(config.channels), config.rts);
    faults.assign(config.faults);
    auto channelRts = rts.begin();
    for (Channel &channel : present())
        channel.withData(Channel::Require::Nothing, [&](ChannelData &data) {
            for (int rt = 0; rt < kRtCount; ++rt)
                data.rts[rt].config = std::move((*channelRts)[rt]);
            data.bc = config.bc;
            ++channelRts;
            return SK_OK;
        });
}

std::string Card::changeSettings(const std::string &settings)
{
    // Checked whole first, so that a wrong setting changes nothing.
    SimConfig change;
    SettingsError error;
    if (!applySimSettings(settings.c_str(), SettingsUse::WhileRunning, change, error))
        return error.text();
    for (Channel &channel : present())
        channel.withData(Channel::Require::Nothing, [&settings, &error](ChannelData &data) {
            SimConfig current;
            for (int rt = 0; rt < kRtCount; ++rt)
                current.rts[rt] = data.rts[rt].config;
            current.bc = data.bc;
            applySimSettings(settings.c_str(), SettingsUse::WhileRunning, current, error);
            // Moved back, which cannot fail and copies no transmit data again under the lock.
            for (int rt = 0; rt < kRtCount; ++rt)
                data.rts[rt].config = std::move(current.rts[rt]);
            data.bc = current.bc;
            return SK_OK;
        });
    for (const CallFault &fault : change.faults)
        faults.set(fault.ordinal, fault.status, 0, 0);
    return {};
}

Card &card()
{
    // Made on first use and never destroyed (see Card); the pointer keeps it reachable, so that
    // leak checkers do not report it.
    static Card *const instance = new Card;
    return *instance;
}

namespace {
// Reads SKARNEL_SIM when the library is loaded, so that a malformed value is reported at once.
[[maybe_unused]] const bool configReadAtLoad = (card(), true);
} // namespace

} // namespace sksim
