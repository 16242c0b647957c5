// terminal.cpp - the card's simulated remote terminal.
#include "terminal.h"

#include "bus.h"

#include <algorithm>
#include <limits>

namespace sksim {

bool SimulatedTerminal::hears(Bus bus) const
{
    return config.behaviour != 0
           && !(config.behaviour & (bus == Bus::B ? SKSIM_RT_SILENT_B : SKSIM_RT_SILENT_A));
}

Response SimulatedTerminal::answer(uint16_t lastWord)
{
    Response response;
    response.heard = true;
    response.answers = true;
    response.statusWord = uint16_t(address << 11 | config.statusBits);
    response.responseUs = bus::kResponseUs;
    // The fault set-up corrupts the last word of the next responses.
    if (config.wordErrors != 0) {
        if (config.wordErrors != std::numeric_limits<uint32_t>::max())
            --config.wordErrors;
        response.badWord = lastWord;
        response.wordError = tap::WordError::Parity;
    }
    return response;
}

Response SimulatedTerminal::receive(uint16_t command, Bus bus)
{
    if (!hears(bus))
        return {};
    if (tap::commandRt(command) == bus::kBroadcastRt) {
        Response response;
        response.heard = true;
        return response;
    }
    return answer(0);
}

void SimulatedTerminal::store(uint16_t command, const uint16_t *words, uint32_t count)
{
    SubaddressState &subaddress = subaddresses[tap::commandSubaddress(command)];
    std::copy_n(words, count, subaddress.received.begin());
    subaddress.receivedCount = count;
    ++subaddress.receptions;
}

Response SimulatedTerminal::transmit(uint16_t command, Bus bus)
{
    if (!hears(bus))
        return {};
    const uint16_t subAddr = tap::commandSubaddress(command);
    const uint16_t count = tap::commandWordCount(command) ? tap::commandWordCount(command)
                                                          : uint16_t(SK_MSG_MAX_WORDS);
    Response response = answer(count);
    SubaddressState &subaddress = subaddresses[subAddr];
    ++subaddress.transmissions;
    response.dataCount = count;
    response.data[0] = uint16_t(subaddress.transmissions);
    for (uint16_t i = 1; i < count; ++i)
        response.data[i] = uint16_t(subAddr << 8 | i);
    return response;
}

} // namespace sksim
