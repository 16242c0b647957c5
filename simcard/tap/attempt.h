// attempt.h - one attempt of a transfer as it went on the bus: the record that the card's tap
// publishes, the Chapter 10 recorder writes and the bus tools show. A retried message is two
// or three attempts of one transfer, each on its own bus with its own errors.
#ifndef SKSIM_TAP_ATTEMPT_H
#define SKSIM_TAP_ATTEMPT_H

#include <cstdint>

namespace sksim::tap {

// Command, status, 32 data words and the surplus words of a word count error.
constexpr int kMaxAttemptWords = 40;
constexpr uint16_t kNoWord = 0xFFFF;

// How a bad word from the RT was bad.
enum class WordError : uint8_t { None, Parity, Manchester, Sync };

// Plain and trivially copyable, so that the tap copies it through shared memory as it is.
struct Attempt {
    uint64_t transfer = 0;      // per channel, counts transfers since skInitialize; the attempts
                                // of one retried transfer share it
    uint64_t startUs = 0;       // virtual time (us since skBCStart) of the command word's first bit
    uint64_t endUs = 0;         // virtual time the attempt's last word, or the no-response
                                // timeout, ended
    uint64_t startNs = 0;       // CLOCK_MONOTONIC ns of the channel's virtual time 0
    uint64_t passStartUs = 0;   // virtual time the major frame pass of this attempt started
    uint32_t pass = 0;          // major frame passes before this one since skBCStart
    uint32_t framePeriodUs = 0; // the major frame's period, 0 when passes run back to back
    uint32_t gapUs = 0;         // from endUs to the next command on the bus of this channel
    uint16_t responseTenthsUs = 0; // RT response time in 0.1 us, mid-parity of the last word
                                   // before it to mid-sync of the status word; 0 without one
    uint16_t channel = 0;       // logical device number
    uint16_t msgType = 0;       // SK_TYPE_* of skarnel.h
    uint16_t errors = 0;        // SK_BSW_* error bits of this attempt alone (not SK_BSW_ERROR,
                                // SK_BSW_RETRIED, SK_BSW_BUS_B)
    uint8_t bus = 0;            // 0 bus A, 1 bus B
    uint8_t retry = 0;          // 0 the first attempt, 1 and 2 the retries
    WordError wordError = WordError::None;
    uint8_t reserved = 0;
    uint16_t badWordIndex = kNoWord; // index into words of the word received bad
    uint16_t statusIndex = kNoWord;  // index into words of the RT's status word
    uint16_t wordCount = 0;          // entries of words
    uint16_t words[kMaxAttemptWords] = {}; // in bus order: BC to RT command, data..., status;
                                           // RT to BC command, status, data...; broadcast
                                           // command, data...; only words the bus carried
};

// Start and end of the attempt on the monotonic clock, in ns.
inline uint64_t attemptStartNs(const Attempt &attempt)
{
    return attempt.startNs + attempt.startUs * 1000;
}
inline uint64_t attemptEndNs(const Attempt &attempt)
{
    return attempt.startNs + attempt.endUs * 1000;
}

// Fields of a command word.
inline uint16_t commandRt(uint16_t command) { return uint16_t(command >> 11); }
inline bool commandTransmits(uint16_t command) { return (command >> 10) & 1; }
inline uint16_t commandSubaddress(uint16_t command) { return uint16_t((command >> 5) & 0x1F); }
inline uint16_t commandWordCount(uint16_t command) { return uint16_t(command & 0x1F); }

} // namespace sksim::tap

#endif
