/* SPDX-License-Identifier: Apache-2.0 */
// writer.h - records bus attempts to an IRIG 106 Chapter 10 file.
//
// The file holds the TMATS setup record (channel ID 0), a time data packet at the start and
// every second after, and MIL-STD-1553 format 1 packets, one stream per card channel (channel
// ID = card channel + 1). The relative time counter is CLOCK_MONOTONIC in 100 ns units, so
// that a message's time stamp is the attempt's own monotonic time; each time packet pairs the
// realtime clock's time of day (UTC) with the RTC of the same instant.
//
// Each packet goes to the file whole in one write, so a file cut off by a killed process
// holds every packet written before it and nothing half-written; a write that the disk cuts
// short is taken back to the last whole packet. The writer follows no symbolic link and
// replaces only what may be replaced (see Replace); a FIFO gets no blocking open, and a write
// into one that its reader does not empty waits only as long as the caller lets it (see
// setGiveUp). A Writer belongs to one thread.
#ifndef SKSIM_CH10_WRITER_H
#define SKSIM_CH10_WRITER_H

#include "attempt.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sksim::ch10 {

// What the TMATS setup record says of the recording.
struct Setup {
    std::string programName;    // the program that ran the card
    std::string dataSource;     // the card's name
    int channels = 0;           // card channels 0 .. channels - 1
};

// The realtime and monotonic clocks read at one instant, in ns.
struct ClockSample {
    uint64_t realtimeNs = 0;
    uint64_t monotonicNs = 0;
};

ClockSample sampleClocks();

// The data source name of a recording of card `card` (SKARNEL_SIM card=NAME, "" by default).
std::string dataSourceName(const std::string &card);

// What a recording may take the place of, besides a FIFO or a character device it writes into.
enum class Replace {
    Recordings,     // a new file, an empty one or a Chapter 10 recording; nothing else
    AnyFile,        // any regular file
};

// Whether Writer::open(path, ..., replace) could record to `path` as it stands, without
// creating or changing anything: for a tool that says so before it waits for a card. False
// with the reason in `error` (no path in it).
bool checkTarget(const std::string &path, Replace replace, std::string &error);

class Writer {
public:
    using Clock = ClockSample (*)();
    // Asked while a write makes no progress, with how long it has not (ms); true gives the
    // recording up there.
    using GiveUp = std::function<bool(uint64_t stalledMs)>;

    explicit Writer(Clock clock = sampleClocks);
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    // Closes the file, writing the open packets.
    ~Writer();

    // Creates `path`, or replaces what `replace` lets it replace there, and writes the TMATS
    // setup record and the first time packet. False with the reason in error(); then no file
    // is left that the writer made or emptied.
    bool open(const std::string &path, const Setup &setup,
              Replace replace = Replace::Recordings);
    // How long a write into a FIFO whose reader does not read may wait: `giveUp` is asked
    // every 100 ms while it waits. Without one it waits until the reader reads.
    void setGiveUp(GiveUp giveUp) { this->giveUp = std::move(giveUp); }
    bool isOpen() const { return fd >= 0; }

    // Adds one attempt to the open packet of its channel, first writing that packet when the
    // attempt would make it span 100 ms or more or grow past 512 KiB; an attempt the bus did
    // not carry (a dead bus) is left out, as a monitor on the bus saw nothing of it. False on
    // a write error or an attempt of a channel outside the setup.
    bool add(const tap::Attempt &attempt);

    // Writes what is due now: the time packet once a second, and every open packet whose
    // first message is 100 ms old. Call it at least every 100 ms while recording.
    bool poll();

    // Writes the open packets and closes the file. False when a write or the close failed.
    bool close();

    // Closes the file without writing the open packets: for a forked child, whose copy of
    // the descriptor must not write into its parent's recording.
    void abandon();

    // Why the writer failed, first failure only, without the path.
    const std::string &error() const { return lastError; }
    // Attempts in the packets written to the file so far.
    uint64_t attemptsWritten() const { return messagesWritten; }

private:
    struct Stream {
        std::vector<uint8_t> packet;    // header space, channel-specific word, messages
        uint32_t messages = 0;
        uint64_t firstRtc = 0;
    };

    bool writePacket(uint16_t channelId, uint8_t type, uint64_t rtc, std::vector<uint8_t> &packet);
    bool writeAll(const uint8_t *data, size_t size, std::string &why);
    bool flush(uint16_t channel);
    bool writeTime(const ClockSample &now);
    bool fail(const std::string &what);
    void removeOwnFile();

    Clock clock;
    GiveUp giveUp;
    int fd = -1;
    bool regularFile = false;           // which a short write is cut back in
    uint64_t fileDevice = 0;            // and which file it is
    uint64_t fileInode = 0;
    std::string path;
    std::string lastError;
    uint64_t fileBytes = 0;             // of the whole packets written
    uint64_t messagesWritten = 0;
    std::vector<Stream> streams;        // by card channel
    std::vector<uint8_t> sequences;     // next sequence number by channel ID
    uint64_t nextTimeNs = 0;            // monotonic time the next time packet is due
};

// The RTC (10 MHz, 48 bits) of monotonic time `ns`.
inline uint64_t rtcOfMonotonicNs(uint64_t ns) { return (ns / 100) & ((uint64_t(1) << 48) - 1); }

} // namespace sksim::ch10

#endif
