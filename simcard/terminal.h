// terminal.h - a remote terminal as the bus engine sees it: what it puts on the bus in answer
// to a command. The engine times the words and derives the block status; a terminal decides
// what it answers, so a new terminal behaviour is a change here alone.
#ifndef SKSIM_TERMINAL_H
#define SKSIM_TERMINAL_H

#include "config.h"
#include "skarnel_sim.h"
#include "tap/attempt.h"

#include <array>
#include <cstdint>

namespace sksim {

enum class Bus : uint8_t { A, B };

// A terminal's answer to one command on one bus.
struct Response {
    bool heard = false;             // the terminal takes the command's data words
    bool answers = false;           // it sends its status word (never to a broadcast)
    uint16_t statusWord = 0;
    uint32_t responseUs = 0;        // silence from the end of the BC's last word to the status word
    uint16_t dataCount = 0;         // data words after the status word (transmit), as many as
                                    // the terminal sends, right or wrong
    std::array<uint16_t, kMaxDataWords + kMaxSurplusWords> data {};
    // The word of the response (0 the status word, 1.. the data words) sent bad, and how.
    uint16_t badWord = tap::kNoWord;
    tap::WordError wordError = tap::WordError::None;
};

class Terminal {
public:
    // A BC-to-RT or broadcast command on `bus`: whether the terminal takes the data words that
    // follow it and what it answers.
    virtual Response receive(uint16_t command, Bus bus) = 0;
    // The transfer whose command receive() took has ended: the terminal keeps its words.
    virtual void store(uint16_t command, const uint16_t *words, uint32_t count) = 0;
    // An RT-to-BC command on `bus`: the status and data words the terminal sends.
    virtual Response transmit(uint16_t command, Bus bus) = 0;

protected:
    ~Terminal() = default;
};

// The terminals of one bus, by address.
using Terminals = std::array<Terminal *, kRtCount>;

struct SubaddressState {
    std::array<uint16_t, SK_MSG_MAX_WORDS> received {};
    uint32_t receivedCount = 0;     // words of the last BC-to-RT transfer
    uint32_t receptions = 0;        // BC-to-RT transfers taken
    uint32_t transmissions = 0;     // RT-to-BC transfers answered
};

// The card's simulated terminal: present or not on each bus, busy, refusing illegal commands,
// slow, sending too many or too few words, a wrong address or bad words, as its fault set-up
// says; it keeps what it receives and sends its transmit data, by default a counting pattern
// that changes with every transfer.
class SimulatedTerminal final : public Terminal {
public:
    explicit SimulatedTerminal(uint16_t address = 0) : address(address) {}

    Response receive(uint16_t command, Bus bus) override;
    void store(uint16_t command, const uint16_t *words, uint32_t count) override;
    Response transmit(uint16_t command, Bus bus) override;

    // Forgets what it received and sent, for a new initialisation; the set-up stays.
    void forgetTransfers();

    RtConfig config;
    std::array<SubaddressState, kSubaddressCount> subaddresses {};

private:
    bool hears(Bus bus) const;
    // The status bits with which the terminal refuses `command` (busy, message error), or 0
    // when it carries the command out.
    uint16_t refusal(uint16_t command);
    // A status word answer carrying `extraBits`, after the terminal's response time.
    Response answer(uint16_t extraBits);
    // Spoils a word of the finished `response` on `bus` if a word error is pending for it.
    void spoilWord(Response &response, Bus bus);
    void sendTransmitData(uint16_t command, Response &response);

    uint16_t address;
    bool broadcastReceived = false; // set in the next status word
};

} // namespace sksim

#endif
