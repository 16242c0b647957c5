// terminal.cpp - the card's simulated remote terminal.
#include "terminal.h"

#include "bus.h"

#include <algorithm>

namespace sksim {

bool SimulatedTerminal::hears(Bus bus) const
{
    return config.behaviour != 0
           && !(config.behaviour & (bus == Bus::B ? SKSIM_RT_SILENT_B : SKSIM_RT_SILENT_A));
}

uint16_t SimulatedTerminal::refusal(uint16_t command)
{
    const uint32_t subaddress = 1u << tap::commandSubaddress(command);
    const IllegalCommands &illegal = config.illegal.value;
    const uint32_t illegalHere = tap::commandTransmits(command) ? illegal.transmit : illegal.receive;
    if ((illegalHere & subaddress) && config.illegal.count.take())
        return kStatusMessageError;
    if (config.busy.take())
        return kStatusBusy;
    return config.statusBits & (kStatusMessageError | kStatusBusy);
}

Response SimulatedTerminal::answer(uint16_t extraBits)
{
    Response response;
    response.answers = true;
    const uint16_t statusAddress =
        config.statusAddress.count.take() ? config.statusAddress.value : address;
    response.statusWord = uint16_t(statusAddress << 11 | config.statusBits | extraBits);
    // Broadcast received tells the bus controller about the broadcast before this command.
    if (broadcastReceived)
        response.statusWord |= kStatusBroadcastReceived;
    broadcastReceived = false;
    const uint32_t responseUs =
        config.responseUs.count.take() ? config.responseUs.value : kDefaultResponseUs;
    response.responseUs = responseUs - kMeasureBeyondSilenceUs;
    return response;
}

void SimulatedTerminal::spoilWord(Response &response, Bus bus)
{
    CountedFault<WordErrorPlace> &wordError = config.wordError;
    const uint16_t word =
        wordError.value.word == kLastWord ? response.dataCount : wordError.value.word;
    if (!(wordError.value.buses & (1u << uint8_t(bus))) || word > response.dataCount
        || !wordError.count.take())
        return;
    response.badWord = word;
    response.wordError = wordError.value.kind;
}

Response SimulatedTerminal::receive(uint16_t command, Bus bus)
{
    if (!hears(bus))
        return {};
    const uint16_t refused = refusal(command);
    if (tap::commandRt(command) == bus::kBroadcastRt) {
        Response response;
        response.heard = !refused;
        return response;
    }
    Response response = answer(refused);
    response.heard = !refused;
    spoilWord(response, bus);
    return response;
}

void SimulatedTerminal::store(uint16_t command, const uint16_t *words, uint32_t count)
{
    SubaddressState &subaddress = subaddresses[tap::commandSubaddress(command)];
    std::copy_n(words, count, subaddress.received.begin());
    subaddress.receivedCount = count;
    ++subaddress.receptions;
    if (tap::commandRt(command) == bus::kBroadcastRt)
        broadcastReceived = true;
}

void SimulatedTerminal::sendTransmitData(uint16_t command, Response &response)
{
    const uint16_t subAddr = tap::commandSubaddress(command);
    const int asked = tap::commandWordCount(command) ? tap::commandWordCount(command)
                                                     : kMaxDataWords;
    const int sent = config.wordCountError.count.take()
                         ? std::max(0, asked + config.wordCountError.value)
                         : asked;
    SubaddressState &subaddress = subaddresses[subAddr];
    ++subaddress.transmissions;
    response.dataCount = uint16_t(sent);
    auto set = config.transmitData.find(subAddr);
    if (set != config.transmitData.end()) {
        std::copy_n(set->second.begin(), std::min(sent, kMaxDataWords), response.data.begin());
        return;
    }
    response.data[0] = uint16_t(subaddress.transmissions);
    for (int i = 1; i < sent; ++i)
        response.data[i] = uint16_t(subAddr << 8 | i);
}

Response SimulatedTerminal::transmit(uint16_t command, Bus bus)
{
    if (!hears(bus))
        return {};
    const uint16_t refused = refusal(command);
    Response response = answer(refused);
    if (!refused)
        sendTransmitData(command, response);
    spoilWord(response, bus);
    return response;
}

void SimulatedTerminal::forgetTransfers()
{
    subaddresses = {};
    broadcastReceived = false;
}

} // namespace sksim
