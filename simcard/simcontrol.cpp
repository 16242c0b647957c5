// SPDX-License-Identifier: Apache-2.0
// simcontrol.cpp - the operations of skarnel_sim.h.
#include "card.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

using namespace sksim;

namespace {

// Applies `change(data, channel)` to the data of channel `dev`, or of every channel.
template <typename Change>
int16_t changeChannels(int16_t dev, Change change)
{
    // SKSIM_ALL_CHANNELS is let past checkDevice because it names no single channel. A nonzero
    // status from checkDevice is returned as it stands, before anything has changed.
    if (dev != SKSIM_ALL_CHANNELS)
        if (int16_t status = checkDevice(dev))
            return status;
    // Refused before the first channel, so that no channel changes.
    if (insideRtModel())
        return SK_ERR_IN_RT_MODEL;
    Card &simulator = card();
    // The loop serves both cases: for one channel it skips the others, and for SKSIM_ALL_CHANNELS
    // it skips none. With two channels and dev 1, channel 0 is passed over and channel 1 is
    // changed.
    for (int16_t channel = 0; channel < simulator.config.channels; ++channel) {
        if (dev != SKSIM_ALL_CHANNELS && dev != channel)
            continue;
        // The channels change one after another, in ascending order, each in a withData call of
        // its own. `change` returns nothing and the lambda's result is SK_OK, so the result of
        // withData is not looked at; a change that can fail has to do its failing part before this
        // loop.
        simulator.channels[channel].withData(Channel::Require::Nothing, [&](ChannelData &data) {
            change(data, channel);
            return SK_OK;
        });
    }
    return SK_OK;
}

// Applies `change` to the bus controller set-up of channel `dev`, or of every channel.
template <typename Change>
int16_t changeBc(int16_t dev, Change change)
{
    return changeChannels(dev, [&](ChannelData &data, int16_t) { change(data.bc); });
}

// Applies `change(terminal, channel)` to the terminal at `rtAddr` of channel `dev`, or of
// every channel.
// SK_OK when channel `dev` (or SKSIM_ALL_CHANNELS) and RT `rtAddr` exist, else why not.
int16_t checkTerminal(int16_t dev, uint16_t rtAddr)
{
    // The device is checked before the RT address, so a call with both wrong reports the device.
    if (dev != SKSIM_ALL_CHANNELS)
        if (int16_t status = checkDevice(dev))
            return status;
    // Addresses below kRtCount pass, because the address goes on to index the RTs of a channel.
    return rtAddr >= kRtCount ? SK_ERR_BAD_RT_ADDRESS : SK_OK;
}

template <typename Change>
int16_t changeTerminal(int16_t dev, uint16_t rtAddr, Change change)
{
    if (int16_t status = checkTerminal(dev, rtAddr))
        return status;
    // The terminal is checked before this call because changeChannels checks the device alone,
    // while the lambda indexes data.rts with rtAddr.
    return changeChannels(
        dev, [&](ChannelData &data, int16_t channel) { change(data.rts[rtAddr], channel); });
}

// Applies `change` to the set-up of RT `rtAddr` of channel `dev`, or of every channel.
template <typename Change>
int16_t changeRt(int16_t dev, uint16_t rtAddr, Change change)
{
    // Hands on the terminal's config alone, so the setters built on this function cannot reach the
    // rest of the terminal's state, such as its received data.
    return changeTerminal(dev, rtAddr,
                          [&](SimulatedTerminal &terminal, int16_t) { change(terminal.config); });
}

// The BC's fault set-up for messages to RT `rtAddr` (0-31) of channel `dev`, or of every
// channel.
template <typename Change>
int16_t changeBcForRt(int16_t dev, uint16_t rtAddr, Change change)
{
    if (dev != SKSIM_ALL_CHANNELS)
        if (int16_t status = checkDevice(dev))
            return status;
    // The test is > and not >=, unlike the one in checkTerminal: address 31 stands for the
    // broadcast address here, which has no terminal but does have a fault set-up for the messages
    // the BC sends to it. The BcConfig arrays indexed with rtAddr need an entry for it.
    if (rtAddr > kRtCount)
        return SK_ERR_BAD_RT_ADDRESS;
    return changeBc(dev, [&](BcConfig &bc) { change(bc, rtAddr); });
}

// A word error of `kind` in `word` on `bus` for the next `times` occasions, or the status
// that refuses a bus, kind or word out of range.
int16_t wordErrorFault(uint32_t bus, uint32_t kind, uint16_t word, uint32_t times,
                       CountedFault<WordErrorPlace> &fault)
{
    // The bus is unsigned, so one comparison with the highest constant is the whole range check.
    if (bus > SKSIM_BOTH_BUSES)
        return SK_ERR_BAD_BUS;
    // The kinds form one run from parity to sync. A word is either a position up to the last data
    // word a message can hold or the separate constant SKSIM_LAST_WORD, which is tested on its
    // own.
    if (kind < SKSIM_WORD_PARITY || kind > SKSIM_WORD_SYNC
        || (word > SKSIM_DATA_WORD(kMaxDataWords - 1) && word != SKSIM_LAST_WORD))
        return SK_ERR_BAD_WORD_ERROR;
    // The fault is filled in only after both checks, so a refused call leaves the caller's object
    // as it was.
    fault.count = times;
    // Turns the bus number into a mask with one bit for each bus: bus 0 gives 1, bus 1 gives 2,
    // and both give 3.
    fault.value.buses = uint8_t(bus == SKSIM_BOTH_BUSES ? 0x3 : 1u << bus);
    // A plain cast without a table, so the SKSIM_WORD_ constants and the enumerators of
    // tap::WordError must keep the same numbers.
    fault.value.kind = tap::WordError(kind);
    fault.value.word = word;
    return SK_OK;
}

bool validExtraWords(int32_t extraWords)
{
    // Zero is refused, since it would leave the word count right and so be no error. The two
    // limits differ: a negative count may go down to -kMaxDataWords, a positive one up to
    // kMaxSurplusWords.
    return extraWords != 0 && extraWords >= -kMaxDataWords && extraWords <= kMaxSurplusWords;
}

} // namespace

extern "C" {

SKAPI int16_t sksimReset(void)
{
    // Taking a model away waits for its callback, so a reset made from inside a callback would
    // wait for itself.
    if (insideRtModel())
        return SK_ERR_IN_RT_MODEL;
    return guarded([] {
        Card &simulator = card();
        // First, as the one step that can run out of memory.
        simulator.applyConfig();
        // Each channel is reset first and then has its RT models replaced by empty ones, which
        // stand for no model.
        for (Channel &channel : simulator.present()) {
            channel.reset();
            for (uint16_t rt = 0; rt < kRtCount; ++rt)
                channel.setRtModel(rt, RtModel {});
        }
        // The trace and the status texts belong to the card and not to a channel, so they are
        // cleared once, after the loop.
        simulator.trace.clear();
        simulator.texts.clear();
        return SK_OK;
    });
}

SKAPI int16_t sksimFailCall(uint32_t ordinal, int16_t status, uint32_t skipCalls,
                            uint32_t failCalls)
{
    // The lookup of the operation's name doubles as the check of the ordinal: no name means no
    // such operation.
    if (!operationName(ordinal))
        return SK_ERR_BAD_ORDINAL;
    // SK_OK is refused because a call that returns it would not count as failed.
    if (status == SK_OK)
        return SK_ERR_BAD_FAULT_STATUS;
    return guarded([&] {
        // The fault is kept for the operation on the whole card; no channel is passed.
        card().faults.set(ordinal, status, skipCalls, failCalls);
        return SK_OK;
    });
}

SKAPI int16_t sksimClearFaults(void)
{
    // This concerns the call faults set by sksimFailCall. Bus faults, such as those of
    // sksimSetWordErrorAt, are kept in the channels' data, which this function does not touch.
    card().faults.clear();
    return SK_OK;
}

SKAPI int16_t sksimSetRt(int16_t dev, uint16_t rtAddr, uint32_t behaviour)
{
    // A bit outside the three known flags refuses the call, rather than being dropped silently.
    if (behaviour & ~uint32_t(SKSIM_RT_PRESENT | SKSIM_RT_SILENT_A | SKSIM_RT_SILENT_B))
        return SK_ERR_BAD_FLAGS;
    // The flags replace the old ones and are not added to them: after PRESENT with SILENT_A, a
    // call with PRESENT alone ends the silence on bus A.
    return changeRt(dev, rtAddr, [behaviour](RtConfig &rt) { rt.behaviour = behaviour; });
}

SKAPI int16_t sksimSetRtStatusBits(int16_t dev, uint16_t rtAddr, uint16_t bits)
{
    if (bits & ~mil1553::kStatusBitMask)
        return SK_ERR_BAD_STATUS_BITS;
    return changeRt(dev, rtAddr, [bits](RtConfig &rt) { rt.statusBits = bits; });
}

SKAPI int16_t sksimSetWordError(int16_t dev, uint16_t rtAddr, uint32_t responses)
{
    // The short form of sksimSetWordErrorAt: a parity error in the last word, on both buses. It
    // needs no checks of its own, as the function it calls makes them.
    return sksimSetWordErrorAt(dev, rtAddr, SKSIM_BOTH_BUSES, SKSIM_WORD_PARITY, SKSIM_LAST_WORD,
                               responses);
}

SKAPI int16_t sksimSetWordErrorAt(int16_t dev, uint16_t rtAddr, uint32_t bus, uint32_t kind,
                                  uint16_t word, uint32_t times)
{
    // The fault is built and checked once, before the device and RT are looked at, so a bad bus is
    // reported ahead of a bad device. Each channel then gets its own copy, with its own count.
    CountedFault<WordErrorPlace> wordError;
    if (int16_t status = wordErrorFault(bus, kind, word, times, wordError))
        return status;
    return changeRt(dev, rtAddr, [&](RtConfig &rt) { rt.wordError = wordError; });
}

SKAPI int16_t sksimSetRtBusy(int16_t dev, uint16_t rtAddr, uint32_t times)
{
    return changeRt(dev, rtAddr, [times](RtConfig &rt) { rt.busy = times; });
}

SKAPI int16_t sksimSetIllegalCommands(int16_t dev, uint16_t rtAddr, uint32_t receiveSubaddresses,
                                      uint32_t transmitSubaddresses, uint32_t times)
{
    // The two masks are joined so that one test finds a stray bit in either of them.
    if ((receiveSubaddresses | transmitSubaddresses) & ~kAllSubaddresses)
        return SK_ERR_BAD_SUBADDRESS;
    return changeRt(dev, rtAddr, [&](RtConfig &rt) {
        // The order in the braces matters: the count comes first, then the receive mask, then the
        // transmit mask. Swapping the masks would still compile, as both are uint32_t.
        rt.illegal = {times, {receiveSubaddresses, transmitSubaddresses}};
    });
}

SKAPI int16_t sksimSetResponseTime(int16_t dev, uint16_t rtAddr, uint32_t responseUs,
                                   uint32_t times)
{
    // Both limits are themselves allowed values.
    if (responseUs < kMinResponseUs || responseUs > kMaxResponseUs)
        return SK_ERR_BAD_RESPONSE_TIME;
    return changeRt(dev, rtAddr, [&](RtConfig &rt) { rt.responseUs = {times, responseUs}; });
}

SKAPI int16_t sksimSetWordCountError(int16_t dev, uint16_t rtAddr, int32_t extraWords,
                                     uint32_t times)
{
    if (!validExtraWords(extraWords))
        return SK_ERR_BAD_COUNT;
    return changeRt(dev, rtAddr, [&](RtConfig &rt) { rt.wordCountError = {times, extraWords}; });
}

SKAPI int16_t sksimSetStatusAddress(int16_t dev, uint16_t rtAddr, uint16_t statusAddr,
                                    uint32_t times)
{
    if (statusAddr > mil1553::kBroadcastAddress) // the address field's highest value
        return SK_ERR_BAD_RT_ADDRESS;
    // An RT that answers with its own address shows no fault, so this value is refused. The test
    // runs before the device and RT are checked.
    if (statusAddr == rtAddr)
        return SK_ERR_SAME_RT;
    return changeRt(dev, rtAddr, [&](RtConfig &rt) { rt.statusAddress = {times, statusAddr}; });
}

SKAPI int16_t sksimSetRtTransmitData(int16_t dev, uint16_t rtAddr, uint16_t subAddr,
                                     const uint16_t *words, uint32_t count)
{
    // Subaddresses 0 and 31 mark mode commands in a 1553 command word and so have no data of their
    // own to set.
    if (subAddr < 1 || subAddr > 30)
        return SK_ERR_BAD_SUBADDRESS;
    if (count > uint32_t(kMaxDataWords))
        return SK_ERR_BAD_COUNT;
    // A count of 0 removes the data set earlier, and for that `words` may be null.
    if (count > 0 && !words)
        return SK_ERR_NULL_POINTER;
    // The words are copied into a full-size array that starts as zeros, so after a count of 3 the
    // fourth word and those after it are 0.
    std::array<uint16_t, kMaxDataWords> data {};
    if (count > 0)
        std::copy_n(words, count, data.begin());
    return guarded([&] {
        // The entry of every channel is made before any channel changes, so that running out
        // of memory changes nothing.
        using TransmitData = decltype(RtConfig::transmitData);
        // Holds map nodes that are already allocated. Each is made in a temporary map and
        // extracted from it, so that the later insert only has to link it in.
        std::vector<TransmitData::node_type> entries;
        if (count > 0) {
            // One node for each channel that changeRt will visit. The device has not been checked
            // yet; if changeRt refuses it, the nodes are simply freed with the vector.
            const int channels = dev == SKSIM_ALL_CHANNELS ? card().config.channels : 1;
            for (int i = 0; i < channels; ++i) {
                TransmitData entry;
                entry.emplace(subAddr, data);
                entries.push_back(entry.extract(subAddr));
            }
        }
        return changeRt(dev, rtAddr, [&](RtConfig &rt) {
            if (count == 0) {
                rt.transmitData.erase(subAddr);
                return;
            }
            // An entry that exists is overwritten in place and its spare node goes unused. The
            // pop_back runs in both cases, so with 4 channels the 4 nodes are used up one for each
            // channel, and back() is not called on an empty vector.
            auto existing = rt.transmitData.find(subAddr);
            if (existing != rt.transmitData.end())
                existing->second = data;
            else
                rt.transmitData.insert(std::move(entries.back()));
            entries.pop_back();
        });
    });
}

SKAPI int16_t sksimSetRtModeWords(int16_t dev, uint16_t rtAddr, uint16_t vectorWord,
                                  uint16_t bitWord)
{
    // Both words may take any 16-bit value, so there is no range check, and they are set in one
    // change.
    return changeRt(dev, rtAddr, [&](RtConfig &rt) {
        rt.vectorWord = vectorWord;
        rt.bitWord = bitWord;
    });
}

SKAPI int16_t sksimSetRtModel(int16_t dev, uint16_t rtAddr, SKSIM_RT_MODEL_FN model, void *user)
{
    // changeChannels is not used here, so its checks are repeated: first the device and RT, then
    // the call from inside a model, both before the first channel is touched.
    if (int16_t status = checkTerminal(dev, rtAddr))
        return status;
    if (insideRtModel())
        return SK_ERR_IN_RT_MODEL;
    // Not through changeChannels: a release waits for a callback, with the data lock given up.
    Card &simulator = card();
    for (int16_t channel = 0; channel < simulator.config.channels; ++channel) {
        if (dev != SKSIM_ALL_CHANNELS && dev != channel)
            continue;
        Channel &target = simulator.channels[channel];
        // Each channel gets a model object of its own, made with its channel number and the RT
        // address, while the `user` pointer is the same for all. A null `model` puts an empty
        // RtModel in place, which removes the old one.
        target.setRtModel(rtAddr, model ? target.makeRtModel(model, user, channel, rtAddr)
                                        : RtModel {});
    }
    return SK_OK;
}

SKAPI int16_t sksimSetBusDead(int16_t dev, uint32_t bus, uint32_t times)
{
    // SKSIM_BOTH_BUSES is refused, unlike in the word error calls, because the bus indexes deadBus
    // below. Two calls are needed to make both buses dead.
    if (bus != SKSIM_BUS_A && bus != SKSIM_BUS_B)
        return SK_ERR_BAD_BUS;
    return changeBc(dev, [&](BcConfig &bc) { bc.deadBus[bus] = times; });
}

SKAPI int16_t sksimSetBcWordError(int16_t dev, uint16_t rtAddr, uint32_t bus, uint32_t kind,
                                  uint16_t word, uint32_t times)
{
    CountedFault<WordErrorPlace> wordError;
    if (int16_t status = wordErrorFault(bus, kind, word, times, wordError))
        return status;
    // The fault is stored under the address the message goes to, so the BC can send bad words to
    // one RT and good ones to another.
    return changeBcForRt(dev, rtAddr,
                         [&](BcConfig &bc, uint16_t rt) { bc.wordError[rt] = wordError; });
}

SKAPI int16_t sksimSetBcWordCountError(int16_t dev, uint16_t rtAddr, int32_t extraWords,
                                       uint32_t times)
{
    if (!validExtraWords(extraWords))
        return SK_ERR_BAD_COUNT;
    return changeBcForRt(dev, rtAddr, [&](BcConfig &bc, uint16_t rt) {
        bc.wordCountError[rt] = {times, extraWords};
    });
}

SKAPI int16_t sksimSetResponseTimeout(int16_t dev, uint32_t timeoutUs)
{
    // The upper limit is the longest response time that sksimSetResponseTime accepts, so the
    // timeout can be set as long as the slowest response.
    if (timeoutUs < kMinTimeoutUs || timeoutUs > kMaxResponseUs)
        return SK_ERR_BAD_RESPONSE_TIME;
    return changeBc(dev, [timeoutUs](BcConfig &bc) { bc.timeoutUs = timeoutUs; });
}

SKAPI int16_t sksimSetStatusMask(int16_t dev, uint16_t mask)
{
    if (mask & ~kMaskableStatusBits)
        return SK_ERR_BAD_STATUS_BITS;
    return changeBc(dev, [mask](BcConfig &bc) { bc.statusMask = mask; });
}

SKAPI int16_t sksimSetStatusText(int16_t status, const char *text)
{
    // Only a status with a built-in text can be given another one; new status codes cannot be
    // added this way.
    if (!builtinStatusText(status))
        return SK_ERR_UNKNOWN_STATUS;
    return guarded([&] {
        card().texts.set(status, text);
        return SK_OK;
    });
}

SKAPI int16_t sksimTraceStart(uint32_t flags)
{
    if (flags & ~uint32_t(SKSIM_TRACE_SKIP_EMPTY_READS))
        return SK_ERR_BAD_FLAGS;
    card().trace.start(flags);
    return SK_OK;
}

SKAPI int16_t sksimTraceStop(void)
{
    card().trace.stop();
    return SK_OK;
}

SKAPI uint32_t sksimTraceCount(void)
{
    return card().trace.count();
}

SKAPI int16_t sksimTraceEntry(uint32_t index, char *text, uint32_t size)
{
    if (!text)
        return SK_ERR_NULL_POINTER;
    // The text is copied inside the callback, while the reference to the entry is valid, and
    // `size` tells copyText how large the caller's buffer is.
    const bool found = card().trace.withEntry(
        index, [&](const std::string &entry) { copyText(entry.c_str(), text, size); });
    return found ? SK_OK : SK_ERR_BAD_INDEX;
}

SKAPI int16_t sksimSetManualClock(int16_t dev, int32_t manual)
{
    if (int16_t status = checkDevice(dev))
        return status;
    return card().channels[dev].withData(Channel::Require::Nothing, [&](ChannelData &channel) {
        // The clock cannot be switched under a running BC. The state is read in the same withData
        // call that sets the flag.
        if (channel.state == BcState::Running)
            return SK_ERR_RUNNING;
        channel.manualClock = manual != 0;
        return SK_OK;
    });
}

SKAPI int16_t sksimRunFrames(int16_t dev, uint32_t passes)
{
    if (int16_t status = checkDevice(dev))
        return status;
    // No exception leaves a C function, a model's or one of the card's (no memory for the
    // trace) alike.
    return guarded([&] { return card().channels[dev].runManualPasses(passes); });
}

SKAPI int16_t sksimGetStartTime(int16_t dev, uint64_t *startNs)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!startNs)
        return SK_ERR_NULL_POINTER;
    return card().channels[dev].withData(Channel::Require::Initialised, [&](ChannelData &channel) {
        // This asks whether the BC was ever started and not whether it runs now, so the start time
        // can still be read after a stop.
        if (!channel.everStarted)
            return SK_ERR_NOT_RUNNING;
        *startNs = channel.startNs;
        return SK_OK;
    });
}

SKAPI int16_t sksimInjectHBufMsg(int16_t dev, const MSGSTRUCT *msg)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!msg)
        return SK_ERR_NULL_POINTER;
    return card().channels[dev].withData(Channel::Require::Initialised, [&](ChannelData &channel) {
        // The message goes into the host buffer, so one has to be installed first.
        if (!channel.hostBuffer.installed())
            return SK_ERR_NO_HBUF;
        channel.hostBuffer.store(*msg);
        return SK_OK;
    });
}

SKAPI int16_t sksimGetCounters(int16_t dev, SKSIM_COUNTERS *counters)
{
    // Asks only for the counters that lie before frameOverruns, so a caller whose structure ends
    // there is not written past its end.
    return sksimGetCountersSized(dev, counters, offsetof(SKSIM_COUNTERS, frameOverruns));
}

SKAPI int16_t sksimGetCountersSized(int16_t dev, SKSIM_COUNTERS *counters, uint32_t size)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!counters)
        return SK_ERR_NULL_POINTER;
    // The size may run from the counters before frameOverruns up to the whole structure, in steps
    // of 8 bytes, so that no counter is copied in half. Four bytes more than the minimum is
    // refused.
    if (size < offsetof(SKSIM_COUNTERS, frameOverruns) || size > sizeof(SKSIM_COUNTERS)
        || size % sizeof(uint64_t))
        return SK_ERR_BAD_STRUCT_SIZE;
    return card().channels[dev].withData(Channel::Require::Nothing, [&](ChannelData &channel) {
        // All counters are taken together, and then the first `size` bytes go to the caller.
        const SKSIM_COUNTERS all = channel.counters();
        std::memcpy(counters, &all, size);
        return SK_OK;
    });
}

SKAPI int16_t sksimGetRtReceived(int16_t dev, uint16_t rtAddr, uint16_t subAddr, uint16_t *words,
                                 uint32_t *wordCount, uint32_t *transfers)
{
    if (int16_t status = checkDevice(dev))
        return status;
    if (!words || !wordCount || !transfers)
        return SK_ERR_NULL_POINTER;
    if (rtAddr >= kRtCount)
        return SK_ERR_BAD_RT_ADDRESS;
    if (subAddr >= kSubaddressCount)
        return SK_ERR_BAD_SUBADDRESS;
    return card().channels[dev].withData(Channel::Require::Nothing, [&](ChannelData &channel) {
        const SubaddressState &subaddress =
            channel.rts[rtAddr].subaddresses[keptSubaddress(subAddr)];
        // No array size is passed, so `words` must have room for as many words as one reception
        // can leave, up to the 32 data words of a 1553 message. The count and the number of
        // transfers are read in the same withData call and so belong to these words.
        std::copy_n(subaddress.received.begin(), subaddress.receivedCount, words);
        *wordCount = subaddress.receivedCount;
        *transfers = subaddress.receptions;
        return SK_OK;
    });
}

} // extern "C"
