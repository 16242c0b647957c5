// SPDX-License-Identifier: Apache-2.0
// terminal.cpp - the card's simulated remote terminal.
#include "terminal.h"

#include "bus.h"

#include <algorithm>

namespace sksim {
namespace {

// The mode codes this terminal carries out (the standard's table).
enum ModeCode : uint16_t {
    kDynamicBusControl = 0,
    kSynchronize = 1,
    kTransmitStatusWord = 2,
    kInitiateSelfTest = 3,
    kTransmitterShutdown = 4,
    kOverrideTransmitterShutdown = 5,
    kInhibitTerminalFlag = 6,
    kOverrideInhibitTerminalFlag = 7,
    kResetRemoteTerminal = 8,
    kTransmitVectorWord = 16,
    kSynchronizeWithData = 17,
    kTransmitLastCommand = 18,
    kTransmitBitWord = 19,
    kSelectedTransmitterShutdown = 20,
    kOverrideSelectedTransmitterShutdown = 21,
};

// Whether the terminal implements mode code `code` with this T/R bit and, for a broadcast,
// whether the standard allows it broadcast. Reserved codes are not implemented.
bool legalModeCode(uint16_t code, bool transmits, bool broadcast)
{
    switch (code) {
    case kDynamicBusControl:
    case kTransmitStatusWord:
    case kTransmitVectorWord:
    case kTransmitLastCommand:
    case kTransmitBitWord:
        return transmits && !broadcast;
    case kSynchronize:
    case kInitiateSelfTest:
    case kTransmitterShutdown:
    case kOverrideTransmitterShutdown:
    case kInhibitTerminalFlag:
    case kOverrideInhibitTerminalFlag:
    case kResetRemoteTerminal:
        return transmits;
    case kSynchronizeWithData:
    case kSelectedTransmitterShutdown:
    case kOverrideSelectedTransmitterShutdown:
        return !transmits;
    }
    return false;
}

// The data words a transmit command asks for.
uint16_t commandWords(uint16_t command)
{
    return tap::commandWordCount(command) ? tap::commandWordCount(command) : kMaxDataWords;
}

uint8_t otherBus(Bus bus)
{
    return bus == Bus::A ? 0x2 : 0x1;
}

} // namespace

bool SimulatedTerminal::hears(Bus bus) const
{
    return (config.behaviour != 0 || model.installed())
           && !(config.behaviour & (bus == Bus::B ? SKSIM_RT_SILENT_B : SKSIM_RT_SILENT_A));
}

void SimulatedTerminal::takeCommand(uint16_t command)
{
    heldBits = tap::commandRt(command) == bus::kBroadcastRt ? kStatusBroadcastReceived : 0;
    lastCommand = command;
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

uint16_t SimulatedTerminal::statusWord(uint16_t extraBits)
{
    if (extraBits & kStatusMessageError)
        heldBits |= kStatusMessageError;
    uint16_t bits = config.statusBits | heldBits | extraBits;
    if (terminalFlagInhibited)
        bits &= uint16_t(~kStatusTerminalFlag);
    lastStatus = uint16_t(address << 11 | bits);
    commanded = true;
    return lastStatus;
}

Response SimulatedTerminal::answer(uint16_t status, Bus bus)
{
    Response response;
    if (shutdownBuses & (1u << uint8_t(bus)))
        return response;
    response.answers = true;
    response.statusWord = status;
    if (config.statusAddress.count.take())
        response.statusWord = uint16_t(config.statusAddress.value << 11 | (status & 0x07FF));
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
    if (!response.answers || !(wordError.value.buses & (1u << uint8_t(bus)))
        || word > response.dataCount || !wordError.count.take())
        return;
    response.badWord = word;
    response.wordError = wordError.value.kind;
}

std::optional<uint16_t> SimulatedTerminal::askInstalledModel(const ModelCall &call,
                                                             uint16_t sends, uint16_t dataWord,
                                                             SKSIM_RT_REPLY &reply)
{
    reply = SKSIM_RT_REPLY {};
    reply.dataWordCount = sends;
    reply.dataWords[0] = dataWord;
    const std::optional<uint16_t> bits = model.ask(call, reply, config.busy);
    modelFailures += !bits;
    return bits;
}

Response SimulatedTerminal::receive(uint16_t command, Words words, Arrival data, Bus bus)
{
    if (!hears(bus))
        return {};
    takeCommand(command);
    // Without a transmitting RT's words (RT to RT) there is nothing to take or answer.
    if (data == Arrival::Missing) {
        statusWord(0);
        return {};
    }
    const bool broadcast = tap::commandRt(command) == bus::kBroadcastRt;
    // An invalid message is not answered; a broadcast that the RT cannot take counts as one.
    uint16_t refused = data == Arrival::Invalid ? kStatusMessageError : refusal(command);
    SKSIM_RT_REPLY reply;
    const std::optional<uint16_t> modelAnswer =
        askModel({command, SKSIM_RT_RECEIVE, uint8_t(bus), words.words, words.count,
                  data == Arrival::Intact, refused},
                 0, 0, reply);
    if (!modelAnswer)
        return {};
    const uint16_t modelBits = *modelAnswer;
    refused |= modelBits & (kStatusMessageError | kStatusBusy);
    if (broadcast && refused)
        refused = kStatusMessageError;
    const uint16_t status = statusWord(refused | modelBits);
    Response response;
    if (!broadcast && data == Arrival::Intact) {
        response = answer(status, bus);
        spoilWord(response, bus);
    }
    response.heard = !refused;
    return response;
}

void SimulatedTerminal::store(uint16_t command, const uint16_t *words, uint32_t count)
{
    SubaddressState &subaddress = subaddresses[keptSubaddress(tap::commandSubaddress(command))];
    std::copy_n(words, count, subaddress.received.begin());
    subaddress.receivedCount = count;
    ++subaddress.receptions;
}

void SimulatedTerminal::sendTransmitData(uint16_t command, const SKSIM_RT_REPLY *reply,
                                         Response &response)
{
    const uint16_t subAddr = tap::commandSubaddress(command);
    const int asked = reply ? reply->dataWordCount : commandWords(command);
    const int sent = std::min(config.wordCountError.count.take()
                                  ? std::max(0, asked + config.wordCountError.value)
                                  : asked,
                              int(response.data.size()));
    SubaddressState &subaddress = subaddresses[subAddr];
    ++subaddress.transmissions;
    response.dataCount = uint16_t(sent);
    if (reply) {
        std::copy_n(reply->dataWords, std::min(asked, sent), response.data.begin());
        return;
    }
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
    takeCommand(command);
    uint16_t refused = refusal(command);
    const bool modelled = model.installed();
    SKSIM_RT_REPLY reply;
    const std::optional<uint16_t> modelAnswer =
        askModel({command, SKSIM_RT_TRANSMIT, uint8_t(bus), nullptr, 0, true, refused},
                 commandWords(command), 0, reply);
    if (!modelAnswer)
        return {};
    const uint16_t modelBits = *modelAnswer;
    refused |= modelBits & (kStatusMessageError | kStatusBusy);
    Response response = answer(statusWord(refused | modelBits), bus);
    if (!refused && response.answers)
        sendTransmitData(command, modelled ? &reply : nullptr, response);
    spoilWord(response, bus);
    return response;
}

Response SimulatedTerminal::modeCode(uint16_t command, uint16_t dataWord, Arrival data, Bus bus)
{
    if (!hears(bus))
        return {};
    const uint16_t code = tap::commandWordCount(command);
    const bool transmits = tap::commandTransmits(command);
    const bool broadcast = tap::commandRt(command) == bus::kBroadcastRt;
    const bool implemented = legalModeCode(code, transmits, broadcast)
                             && !(config.statusBits & kStatusMessageError);
    const bool sendsWord =
        implemented && (code == kTransmitVectorWord || code == kTransmitBitWord);
    const uint16_t modeWord = code == kTransmitVectorWord ? config.vectorWord : config.bitWord;
    const bool modelled = model.installed();
    SKSIM_RT_REPLY reply;
    const std::optional<uint16_t> modelAnswer = askModel(
        {command, SKSIM_RT_MODE_CODE, uint8_t(bus), &dataWord, uint16_t(transmits ? 0 : 1),
         data == Arrival::Intact, uint16_t(implemented ? 0 : kStatusMessageError)},
        sendsWord ? 1 : 0, modeWord, reply);
    if (!modelAnswer)
        return {};
    const uint16_t modelBits = *modelAnswer;
    // A model's message error says its RT does not implement the code: an illegal command.
    // Transmit status word and transmit last command report the command before, whatever the
    // model answers.
    const bool reports = code == kTransmitStatusWord || code == kTransmitLastCommand;
    const bool legal = implemented && (reports || !(modelBits & kStatusMessageError));

    // These two report the state before them and leave the status word as it was. Transmit
    // status word still becomes the last command; transmit last command never does, so that
    // it can be asked again.
    if (legal && reports) {
        const uint16_t status = commanded ? lastStatus : statusWord(0);
        Response response = answer(status, bus);
        if (code == kTransmitLastCommand && response.answers) {
            response.data[0] = lastCommand;
            response.dataCount = 1;
        }
        if (code == kTransmitStatusWord)
            lastCommand = command;
        spoilWord(response, bus);
        return response;
    }

    takeCommand(command);
    if (data == Arrival::Invalid || !legal) {
        const uint16_t status = statusWord(kStatusMessageError | modelBits);
        // An invalid message and any broadcast go unanswered; an illegal command gets the
        // status word alone.
        if (data == Arrival::Invalid || broadcast)
            return {};
        Response response = answer(status, bus);
        spoilWord(response, bus);
        return response;
    }
    // A busy terminal says so in every status word it sends, and answers a transmit command
    // with its status word alone; the mode code itself is the terminal's own and carried out.
    const uint16_t status = statusWord(modelBits | (config.busy.pending() ? kStatusBusy : 0));
    const bool sendsWordNow = sendsWord && !(status & kStatusBusy);
    Response response;
    if (!broadcast)
        response = answer(status, bus);
    if (response.answers && sendsWordNow && modelled) {
        response.dataCount = reply.dataWordCount;
        std::copy_n(reply.dataWords, reply.dataWordCount, response.data.begin());
    } else if (response.answers && sendsWordNow) {
        response.data[0] = modeWord;
        response.dataCount = 1;
    }
    spoilWord(response, bus);
    // The terminal keeps the data word of a receive mode code, as for a subaddress.
    response.heard = !transmits;
    carryOut(code, dataWord, bus);
    return response;
}

void SimulatedTerminal::carryOut(uint16_t code, uint16_t dataWord, Bus bus)
{
    switch (code) {
    case kTransmitterShutdown:
        shutdownBuses |= otherBus(bus);
        break;
    case kOverrideTransmitterShutdown:
        shutdownBuses &= uint8_t(~otherBus(bus));
        break;
    case kInhibitTerminalFlag:
        terminalFlagInhibited = true;
        break;
    case kOverrideInhibitTerminalFlag:
        terminalFlagInhibited = false;
        break;
    case kResetRemoteTerminal:
        powerUp();
        break;
    case kSelectedTransmitterShutdown:
        shutdownBuses |= uint8_t(dataWord & 0x3);
        break;
    case kOverrideSelectedTransmitterShutdown:
        shutdownBuses &= uint8_t(~(dataWord & 0x3));
        break;
    }
}

void SimulatedTerminal::powerUp()
{
    heldBits = 0;
    lastStatus = 0;
    commanded = false;
    lastCommand = 0;
    shutdownBuses = 0;
    terminalFlagInhibited = false;
}

void SimulatedTerminal::forgetTransfers()
{
    subaddresses = {};
    modelFailures = 0;
    powerUp();
}

} // namespace sksim
