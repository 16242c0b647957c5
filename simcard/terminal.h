/* SPDX-License-Identifier: Apache-2.0 */
// terminal.h - a remote terminal as the bus engine sees it: what it puts on the bus in answer
// to a command. The engine times the words and derives the block status; a terminal decides
// what it answers, so a new terminal behaviour is a change here alone.
#ifndef SKSIM_TERMINAL_H
#define SKSIM_TERMINAL_H

#include "config.h"
#include "modecodes.h"
#include "rtmodel.h"
#include "skarnel_sim.h"
#include "tap/attempt.h"

#include <array>
#include <cstdint>
#include <optional>

namespace sksim {

enum class Bus : uint8_t { A, B };

// How the data words meant for a terminal reached it: all of them valid (or none expected),
// at least one invalid or too few or too many, or (RT to RT) none since the transmitting RT
// did not answer in time.
enum class Arrival : uint8_t { Intact, Invalid, Missing };

// The data words that reached a terminal, as they came.
struct Words {
    const uint16_t *words = nullptr;
    uint16_t count = 0;
};

// A terminal's answer to one command on one bus.
struct Response {
    bool heard = false;             // the terminal takes the data words of the message
    bool answers = false;           // it sends its status word (never to a broadcast)
    uint16_t statusWord = 0;
    uint32_t responseUs = 0;        // silence from the end of the word before to the status word
    uint16_t dataCount = 0;         // data words after the status word (transmit), as many as
                                    // the terminal sends, right or wrong
    std::array<uint16_t, kMaxDataWords + kMaxSurplusWords> data {};
    // The word of the response (0 the status word, 1.. the data words) sent bad, and how.
    uint16_t badWord = tap::kNoWord;
    tap::WordError wordError = tap::WordError::None;
};

// A remote terminal as the bus reaches it. The bus calls it only with command words that
// arrived valid on a bus the terminal hears (its own address or 31), in bus order, once per
// attempt; it decides what the terminal answers, the bus when and how the BC takes it.
class Terminal {
public:
    // A receive command (BC to RT, the receiving side of RT to RT, or their broadcasts)
    // whose data words `words` arrived as `data` says: whether the terminal takes them and
    // what it answers.
    virtual Response receive(uint16_t command, Words words, Arrival data, Bus bus) = 0;
    // The transfer whose command receive() or modeCode() took has ended: the terminal keeps
    // its words.
    virtual void store(uint16_t command, const uint16_t *words, uint32_t count) = 0;
    // A transmit command (RT to BC, the transmitting side of RT to RT): the status and data
    // words the terminal sends.
    virtual Response transmit(uint16_t command, Bus bus) = 0;
    // A mode command (subaddress 0 or 31), broadcast or not; `dataWord` is the word the BC
    // sent after it, arrived as `data` says, for a mode code with a receive data word. The
    // terminal answers with its status word and, for a transmit mode code with data, one data
    // word; heard says it takes the BC's data word.
    virtual Response modeCode(uint16_t command, uint16_t dataWord, Arrival data, Bus bus) = 0;

protected:
    ~Terminal() = default;
};

// The terminals of one bus, by address.
using Terminals = std::array<Terminal *, kRtCount>;

// The subaddress whose state keeps what arrives on `subAddr`: the fields 0 and 31 both mean
// a mode code, and the terminal keeps one mode code data word whichever field brought it.
constexpr uint16_t keptSubaddress(uint16_t subAddr)
{
    return mil1553::isModeSubaddress(subAddr) ? mil1553::kModeSubaddress : subAddr;
}

struct SubaddressState {
    std::array<uint16_t, SK_MSG_MAX_WORDS> received {};
    uint32_t receivedCount = 0;     // words of the last BC-to-RT transfer
    uint32_t receptions = 0;        // BC-to-RT transfers taken
    uint32_t transmissions = 0;     // RT-to-BC transfers answered
};

// The card's simulated terminal: present or not on each bus, busy, refusing illegal commands,
// slow, sending too many or too few words, a wrong address or bad words, as its fault set-up
// says; it keeps what it receives and sends its transmit data, by default a counting pattern
// that changes with every transfer. It carries out the mode codes of the standard and keeps
// its status word as the standard's rules say.
class SimulatedTerminal final : public Terminal {
public:
    explicit SimulatedTerminal(uint16_t address = 0) : address(address) {}

    Response receive(uint16_t command, Words words, Arrival data, Bus bus) override;
    void store(uint16_t command, const uint16_t *words, uint32_t count) override;
    Response transmit(uint16_t command, Bus bus) override;
    Response modeCode(uint16_t command, uint16_t dataWord, Arrival data, Bus bus) override;

    // Forgets what it received and sent and returns to its power-up state, for a new
    // initialisation; the set-up stays.
    void forgetTransfers();

    RtConfig config;
    std::array<SubaddressState, kSubaddressCount> subaddresses {};
    // A program's model of the subsystem behind the terminal, or none.
    RtModel model;
    // Answers the model failed to give (its callback threw) since the last initialisation.
    uint64_t modelFailures = 0;

private:
    bool hears(Bus bus) const;
    // A valid command other than transmit status word and transmit last command arrived:
    // message error and broadcast received clear, broadcast received sets for a broadcast.
    void takeCommand(uint16_t command);
    // The status bits with which the terminal refuses `command` (busy, message error), or 0
    // when it carries the command out.
    uint16_t refusal(uint16_t command);
    // The status word as it stands, with `extraBits`; it becomes the last status word.
    uint16_t statusWord(uint16_t extraBits);
    // An answer of `statusWord` on `bus` after the terminal's response time; none on a bus
    // whose transmitter is shut down.
    Response answer(uint16_t statusWord, Bus bus);
    // Spoils a word of the finished `response` on `bus` if a word error is pending for it.
    void spoilWord(Response &response, Bus bus);
    // Asks the model, if there is one, about `call`: the status bits of its answer, which
    // `reply` holds, beginning as the terminal would send `sends` (0 or 1 data words, the
    // command's word count for a transmit command) with `dataWord` first; none when the
    // model failed to answer, which the terminal then does not either. Inline, so that a
    // terminal without a model makes no call.
    std::optional<uint16_t> askModel(const ModelCall &call, uint16_t sends, uint16_t dataWord,
                                     SKSIM_RT_REPLY &reply)
    {
        if (!model.installed())
            return 0;
        return askInstalledModel(call, sends, dataWord, reply);
    }
    // askModel() with a model installed.
    std::optional<uint16_t> askInstalledModel(const ModelCall &call, uint16_t sends,
                                              uint16_t dataWord, SKSIM_RT_REPLY &reply);
    // The transmit data: a model's `reply`, or without one (null) the set or counting words.
    void sendTransmitData(uint16_t command, const SKSIM_RT_REPLY *reply, Response &response);
    // The word the terminal sends for a mode code that sends one of its words (`action`), or
    // null.
    const uint16_t *sentModeWord(mil1553::ModeAction action) const;
    // The answer to a legal mode code that reports the command before it (`action`).
    Response report(uint16_t command, mil1553::ModeAction action, Bus bus);
    // What a legal mode code does once the terminal has answered it.
    void carryOut(mil1553::ModeAction action, uint16_t dataWord, Bus bus);
    // Back to the power-up state: no shutdown, no inhibit, no held status bits.
    void powerUp();

    uint16_t address;
    uint16_t heldBits = 0;          // message error and broadcast received of the last command
    uint16_t lastStatus = 0;        // the status word of the last valid command
    bool commanded = false;         // lastStatus holds one
    uint16_t lastCommand = 0;       // the last valid command but transmit last command
    uint8_t shutdownBuses = 0;      // bit per bus whose transmitter is shut down
    bool terminalFlagInhibited = false;
};

} // namespace sksim

#endif
