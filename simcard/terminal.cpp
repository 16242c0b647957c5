// SPDX-License-Identifier: Apache-2.0
// terminal.cpp - the card's simulated remote terminal.
#include "terminal.h"

#include "modecodes.h"
#include "words.h"

#include <algorithm>

namespace sksim {
namespace {

// The data word of the selected transmitter shutdown codes: bit 0 bus A, bit 1 bus B, as
// shutdownBuses has them.
constexpr uint16_t kBusBits = 0x3;

// Gives the bit, as shutdownBuses counts them, of the bus the command did not come on: a command
// on bus A yields 0x2, the bit of bus B.
uint8_t otherBus(Bus bus)
{
    return bus == Bus::A ? 0x2 : 0x1;
}

} // namespace

bool SimulatedTerminal::hears(Bus bus) const
{
    // A behaviour of 0 means no terminal at this address, unless a model is installed, which makes
    // it present by itself. A silent flag then takes it off that one bus.
    return (config.behaviour != 0 || model.installed())
           && !(config.behaviour & (bus == Bus::B ? SKSIM_RT_SILENT_B : SKSIM_RT_SILENT_A));
}

void SimulatedTerminal::takeCommand(uint16_t command)
{
    // Assigned, not ORed in, so that a message error held from the command before is dropped. This
    // has to run before statusWord(), which merges heldBits into the word.
    heldBits = mil1553::isBroadcastCommand(command) ? kStatusBroadcastReceived : 0;
    lastCommand = command;
}

const uint16_t *SimulatedTerminal::sentModeWord(mil1553::ModeAction action) const
{
    switch (action) {
    case mil1553::ModeAction::SendVectorWord:
        return &config.vectorWord;
    case mil1553::ModeAction::SendBitWord:
        return &config.bitWord;
    default:
        return nullptr;
    }
}

uint16_t SimulatedTerminal::refusal(uint16_t command)
{
    // One bit per subaddress, 0-31, in each direction's mask: subaddress 5 tests 0x20.
    const uint32_t subaddress = 1u << tap::commandSubaddress(command);
    const IllegalCommands &illegal = config.illegal.value;
    const uint32_t illegalHere = tap::commandTransmits(command) ? illegal.transmit : illegal.receive;
    // The mask is tested first, so that a command to a legal subaddress does not reach the count.
    // An illegal command returns before the busy count is touched.
    if ((illegalHere & subaddress) && config.illegal.count.take())
        return kStatusMessageError;
    if (config.busy.take())
        return kStatusBusy;
    // Message error or busy set in the configured status bits refuses the command too, with no
    // count involved.
    return config.statusBits & (kStatusMessageError | kStatusBusy);
}

uint16_t SimulatedTerminal::statusWord(uint16_t extraBits)
{
    if (extraBits & kStatusMessageError)
        heldBits |= kStatusMessageError;
    uint16_t bits = config.statusBits | heldBits | extraBits;
    // Masked last, so that the inhibit also covers a terminal flag that comes from the set-up or
    // from a model's answer.
    if (terminalFlagInhibited)
        bits &= uint16_t(~kStatusTerminalFlag);
    // Kept even when the caller then sends nothing: a later transmit status word tells the BC how
    // an unanswered message, such as a broadcast, went.
    lastStatus = mil1553::statusWord(address, bits);
    commanded = true;
    return lastStatus;
}

Response SimulatedTerminal::answer(uint16_t status, Bus bus)
{
    Response response;
    // Tested before the faults below, so that an answer the shut-down transmitter cannot send uses
    // up none of their counts.
    if (shutdownBuses & (1u << uint8_t(bus)))
        return response;
    response.answers = true;
    response.statusWord = status;
    // The wrong address goes into this answer alone; lastStatus keeps the terminal's own.
    if (config.statusAddress.count.take())
        response.statusWord = mil1553::statusWord(config.statusAddress.value, status);
    const uint32_t responseUs =
        config.responseUs.count.take() ? config.responseUs.value : kDefaultResponseUs;
    // The response time counts kMeasureBeyondSilenceUs more than the silence that the field holds.
    // The subtraction is unsigned, so a set time must not be below that constant.
    response.responseUs = responseUs - kMeasureBeyondSilenceUs;
    return response;
}

// Call it once dataCount is final, since the word to spoil is looked up against it.
void SimulatedTerminal::spoilWord(Response &response, Bus bus)
{
    CountedFault<WordErrorPlace> &wordError = config.wordError;
    // kLastWord becomes the last data word, such as word 4 of four, or word 0, the status word,
    // when the answer has no data.
    const uint16_t word =
        wordError.value.word == kLastWord ? response.dataCount : wordError.value.word;
    // The count is taken last: an error set for word 5 passes by an answer of four words and stays
    // pending for a longer one.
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
    // Filled with the terminal's own answer first, so that a callback that changes nothing leaves
    // that answer standing.
    reply = SKSIM_RT_REPLY {};
    reply.dataWordCount = sends;
    reply.dataWords[0] = dataWord;
    const std::optional<uint16_t> bits = model.ask(call, reply, config.busy);
    // Adds 1 when there is no answer at all. An answer with status bits 0 is still an answer and
    // does not count.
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
        // Called for its effect only: the command becomes the last one with a status word, though
        // nothing is sent.
        statusWord(0);
        return {};
    }
    const bool broadcast = mil1553::isBroadcastCommand(command);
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
    // A model can add a refusal but not lift one that the terminal decided on.
    refused |= modelBits & (kStatusMessageError | kStatusBusy);
    // A broadcast has no status word in which to say busy, so a busy terminal has simply missed
    // the message, which it holds as a message error.
    if (broadcast && refused)
        refused = kStatusMessageError;
    const uint16_t status = statusWord(refused | modelBits);
    Response response;
    if (!broadcast && data == Arrival::Intact) {
        response = answer(status, bus);
        spoilWord(response, bus);
    }
    // Does not depend on response.answers: a broadcast, or a message on a bus whose transmitter is
    // shut down, is still taken.
    response.heard = !refused;
    return response;
}

void SimulatedTerminal::store(uint16_t command, const uint16_t *words, uint32_t count)
{
    SubaddressState &subaddress = subaddresses[keptSubaddress(tap::commandSubaddress(command))];
    // A shorter transfer leaves older words behind it: after five words and then two, entries 2-4
    // are still the old ones, and receivedCount says 2.
    std::copy_n(words, count, subaddress.received.begin());
    subaddress.receivedCount = count;
    ++subaddress.receptions;
}

void SimulatedTerminal::sendTransmitData(uint16_t command, const SKSIM_RT_REPLY *reply,
                                         Response &response)
{
    const uint16_t subAddr = tap::commandSubaddress(command);
    const int asked = reply ? reply->dataWordCount : mil1553::commandDataWords(command);
    // The fault may ask for less than nothing or more than fits: 2 words with an error of -3 give
    // 0, and the size of response.data is the upper limit.
    const int sent = std::min(config.wordCountError.count.take()
                                  ? std::max(0, asked + config.wordCountError.value)
                                  : asked,
                              int(response.data.size()));
    SubaddressState &subaddress = subaddresses[subAddr];
    ++subaddress.transmissions;
    response.dataCount = uint16_t(sent);
    if (reply) {
        // Surplus words that the fault adds beyond the model's reply stay 0.
        std::copy_n(reply->dataWords, std::min(asked, sent), response.data.begin());
        return;
    }
    auto set = config.transmitData.find(subAddr);
    if (set != config.transmitData.end()) {
        std::copy_n(set->second.begin(), std::min(sent, kMaxDataWords), response.data.begin());
        return;
    }
    // The third transmission from subaddress 5, three words long, is 0x0003, 0x0501, 0x0502. The
    // first word changes with each transfer, the others tell subaddress and position.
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
                 mil1553::commandDataWords(command), 0, reply);
    if (!modelAnswer)
        return {};
    const uint16_t modelBits = *modelAnswer;
    refused |= modelBits & (kStatusMessageError | kStatusBusy);
    Response response = answer(statusWord(refused | modelBits), bus);
    // A refused command, or one on a shut-down bus, gets no data and does not count as a
    // transmission.
    if (!refused && response.answers)
        sendTransmitData(command, modelled ? &reply : nullptr, response);
    spoilWord(response, bus);
    return response;
}

Response SimulatedTerminal::modeCode(uint16_t command, uint16_t dataWord, Arrival data, Bus bus)
{
    if (!hears(bus))
        return {};
    const mil1553::ModeCode &mode = mil1553::modeCode(mil1553::commandWordCount(command));
    const bool transmits = mil1553::commandTransmits(command);
    const bool broadcast = mil1553::isBroadcastCommand(command);
    // With message error set in the configured status bits, the terminal treats all mode codes as
    // unimplemented.
    const bool implemented = mode.implemented(transmits, broadcast)
                             && !(config.statusBits & kStatusMessageError);
    const uint16_t *modeWord = sentModeWord(mode.action);
    const bool sendsWord = implemented && modeWord;
    const bool modelled = model.installed();
    SKSIM_RT_REPLY reply;
    const std::optional<uint16_t> modelAnswer = askModel(
        {command, SKSIM_RT_MODE_CODE, uint8_t(bus), &dataWord, uint16_t(transmits ? 0 : 1),
         data == Arrival::Intact, uint16_t(implemented ? 0 : kStatusMessageError)},
        sendsWord ? 1 : 0, modeWord ? *modeWord : 0, reply);
    if (!modelAnswer)
        return {};
    const uint16_t modelBits = *modelAnswer;
    // A model's message error says its RT does not implement the code: an illegal command.
    // The codes that report the command before do so whatever the model answers.
    const bool reports = mode.action == mil1553::ModeAction::ReportStatus
                         || mode.action == mil1553::ModeAction::ReportLastCommand;
    const bool legal = implemented && (reports || !(modelBits & kStatusMessageError));
    // Has to come before takeCommand(), which would overwrite the last command and the held bits
    // that are to be reported.
    if (legal && reports)
        return report(command, mode.action, bus);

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
    // Read from the finished status word, so that busy counts whether the set-up, a pending fault
    // or the model raised it.
    const bool sendsWordNow = sendsWord && !(status & kStatusBusy);
    Response response;
    if (!broadcast)
        response = answer(status, bus);
    if (response.answers && sendsWordNow && modelled) {
        response.dataCount = reply.dataWordCount;
        std::copy_n(reply.dataWords, reply.dataWordCount, response.data.begin());
    } else if (response.answers && sendsWordNow) {
        response.data[0] = *modeWord;
        response.dataCount = 1;
    }
    spoilWord(response, bus);
    // The terminal keeps the data word of a receive mode code, as for a subaddress.
    response.heard = !transmits;
    // Done after the answer is built, so the answer shows the state before the mode code. An
    // override that arrives on a shut-down bus is itself unanswered; the next command there gets
    // an answer.
    carryOut(mode.action, dataWord, bus);
    return response;
}

// Sends the stored status word again instead of building one, so status bits configured since the
// last command do not show yet. Only before the first command since power-up is a word built.
Response SimulatedTerminal::report(uint16_t command, mil1553::ModeAction action, Bus bus)
{
    // Both report the state before them and leave the status word as it was. Transmit status
    // word still becomes the last command; transmit last command never does, so that it can be
    // asked again.
    const uint16_t status = commanded ? lastStatus : statusWord(0);
    Response response = answer(status, bus);
    if (action == mil1553::ModeAction::ReportLastCommand && response.answers) {
        response.data[0] = lastCommand;
        response.dataCount = 1;
    }
    if (action == mil1553::ModeAction::ReportStatus)
        lastCommand = command;
    spoilWord(response, bus);
    return response;
}

void SimulatedTerminal::carryOut(mil1553::ModeAction action, uint16_t dataWord, Bus bus)
{
    using mil1553::ModeAction;
    switch (action) {
    case ModeAction::ShutdownOtherBus:
        shutdownBuses |= otherBus(bus);
        break;
    case ModeAction::OverrideShutdown:
        shutdownBuses &= uint8_t(~otherBus(bus));
        break;
    case ModeAction::InhibitTerminalFlag:
        terminalFlagInhibited = true;
        break;
    case ModeAction::OverrideInhibitTerminalFlag:
        terminalFlagInhibited = false;
        break;
    case ModeAction::Reset:
        powerUp();
        break;
    case ModeAction::ShutdownSelected:
        // Unlike the plain shutdown, this can also silence the bus that the command came on. A
        // data word of 0x0006 masks to 0x2, bus B.
        shutdownBuses |= uint8_t(dataWord & kBusBits);
        break;
    case ModeAction::OverrideSelected:
        shutdownBuses &= uint8_t(~(dataWord & kBusBits));
        break;
    // No state to change: the two reports are dealt with in report(), and the vector and
    // built-in-test words went out with the answer.
    case ModeAction::Reserved:
    case ModeAction::Nothing:
    case ModeAction::ReportStatus:
    case ModeAction::ReportLastCommand:
    case ModeAction::SendVectorWord:
    case ModeAction::SendBitWord:
        break;
    }
}

void SimulatedTerminal::powerUp()
{
    heldBits = 0;
    lastStatus = 0;
    // Without this, a transmit status word after a reset would report the cleared lastStatus,
    // which lacks the terminal's address, as a real status word.
    commanded = false;
    lastCommand = 0;
    shutdownBuses = 0;
    terminalFlagInhibited = false;
}

void SimulatedTerminal::forgetTransfers()
{
    // Drops received words and transfer counters, so the counting pattern starts again from 1. The
    // set-up in config and the installed model stay.
    subaddresses = {};
    modelFailures = 0;
    powerUp();
}

} // namespace sksim
