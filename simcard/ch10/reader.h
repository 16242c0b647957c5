/* SPDX-License-Identifier: Apache-2.0 */
// reader.h - reads a Chapter 10 recording back into bus attempts.
//
// The reader checks every packet header (sync, checksum, lengths against the file's size)
// before it trusts anything in it, and stops at the first fault with a message that names
// the file offset. It returns the 1553 messages of the file as attempts, in file order, as it
// reads them: its memory is bounded by a constant (the largest packet it takes and a few
// thousand attempts), however long the file. Packets of other types are checked and passed
// over.
//
// What a read-back attempt holds:
// - words, bus, channel (channel ID - 1), message type (from the command word and the block
//   status's RT-to-RT bit), the status words' indices and response times (gap 1, and gap 2 for
//   the receiving RT of RT to RT), exactly as recorded; a status word after a response timeout
//   is late (lateIndex), and so are the words after it;
// - errors: no response, format and word count error from the block status; message error and
//   status flags from the status words' bits, the flags judged by the status mask (the file
//   holds the status words, not the mask the bus controller judged them by: the default one
//   unless setStatusMask() says otherwise); address mismatch when a status word names
//   another RT; a sync error as the kind of the bad word, which otherwise stays unknown (the
//   file does not tell parity from Manchester). Nor does it say which word was bad:
//   badWordIndex is known only when the RT sent a single word (its status word) or the BC sent
//   only its command. A bad word where no RT answered is the BC's (kBcWordBad, with a loopback
//   error: a command garbled by late words looks the same), and a word count error where the
//   receiving RTs did not answer is the BC's (kBcWordCount);
// - time: startNs + startUs * 1000 is the message's time stamp (RTC x 100 ns) exactly. startNs
//   is the time stamp of the channel's first message in the file, so startUs counts from
//   there (startNs also takes the sub-microsecond rest when a later message has one);
//   endUs adds the words' time at 1 Mbit/s, the response times and, without a response, the
//   card's no-response timeout; lateEndUs the late words; gapUs runs to the next message of
//   the channel (0 for the last);
// - retries, recovered: a message that follows one of the same command on the same channel
//   which failed, within the retry gap, is its retry (retry 1, then 2), of the same transfer;
// - transfer counts the channel's transfers from 0 at the file's first message.
// Not in a Chapter 10 file, and 0: pass, passStartUs, framePeriodUs.
#ifndef SKSIM_CH10_READER_H
#define SKSIM_CH10_READER_H

#include "attempt.h"
#include "writer.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace sksim::ch10 {

class Reader {
public:
    Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader();

    // Opens `path`, which must be a regular file, and reads its TMATS setup record. False with
    // the reason in `error`. A Reader reads one file.
    bool open(const std::string &path, std::string &error);
    // The same on an open, seekable stream that the caller keeps and closes (fmemopen for a
    // buffer).
    bool open(std::FILE *stream, std::string &error);

    // What the TMATS record says: program, data source, the number of 1553 channels.
    const Setup &setup() const { return recordedSetup; }

    // The status bits that count as "status set" (SK_BSW_STATUS_SET) in the attempts read
    // from now on; the card's default mask until set.
    void setStatusMask(uint16_t mask) { statusMask = mask; }

    // The next attempt. False at the end of the file (error empty) or at a fault (error says
    // what and at which offset; every attempt before it was returned).
    bool next(tap::Attempt &attempt, std::string &error);

    // How far reading has come, for a progress display: the offset of the next packet to
    // read, and the file's size.
    uint64_t position() const { return offset; }
    uint64_t size() const { return fileSize; }

private:
    struct Header {
        uint16_t channelId = 0;
        uint32_t packetLength = 0;
        uint32_t dataLength = 0;
        uint8_t flags = 0;
        uint8_t type = 0;
        size_t bodyStart = 0;   // of the body within the packet after the header
    };
    // The 1553 packet being read, message by message.
    struct Messages {
        uint16_t channelId = 0;
        const uint8_t *body = nullptr;
        size_t length = 0;      // of the body
        uint64_t bodyOffset = 0;
        size_t position = 0;    // of the next message in the body
        uint32_t count = 0;
        uint32_t done = 0;
    };
    // A decoded attempt on its way out, in file order.
    struct Pending {
        tap::Attempt attempt;
        bool complete;          // its gap to the channel's next message is known
    };
    // The channel's newest message: what its next message needs to know of it.
    struct Previous {
        uint16_t command = 0;
        uint16_t errors = 0;
        uint8_t retry = 0;
        uint64_t transfer = 0;
        uint64_t endNs = 0;
        uint64_t index = 0;     // counted from the file's first attempt
    };
    struct ChannelState {
        uint64_t baseNs = 0;    // time stamp of the channel's first message
        uint64_t transfers = 0;
        bool seen = false;
        Previous previous;
    };

    bool checkHeader(const uint8_t *header, uint64_t start, Header &parsed,
                     std::string &error) const;
    bool readPacket(std::string &error);
    bool readTmats(const uint8_t *body, size_t length, std::string &error);
    bool step(std::string &error);
    bool decodeNext(std::string &error);
    bool nextStampNs(uint16_t channelId, uint64_t &stampNs);
    void completeFront();
    void accept(tap::Attempt &attempt, uint16_t channelId);

    std::FILE *file = nullptr;
    bool ownsFile = false;
    uint64_t fileSize = 0;
    uint64_t offset = 0;        // of the next packet
    bool atEnd = false;
    std::string failure;        // the fault that stopped reading, told once the attempts
                                // before it are out
    uint16_t statusMask;
    Setup recordedSetup;
    std::vector<uint8_t> packet;
    Messages messages;
    std::deque<Pending> pending;
    uint64_t popped = 0;        // attempts taken from pending so far
    std::map<uint16_t, ChannelState> channels;
};

} // namespace sksim::ch10

#endif
