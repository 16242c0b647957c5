// writer.cpp - the Chapter 10 recorder.
#include "writer.h"

#include "layout.h"
#include "skarnel.h"
#include "tap/attempttext.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace sksim::ch10 {
namespace {

constexpr uint64_t kSecondNs = 1000000000;
constexpr uint64_t kTenMsNs = 10000000;

// TMATS values end at ';' and lines at CR LF: anything else unprintable becomes '_'.
std::string tmatsValue(const std::string &text)
{
    std::string value = text.empty() ? std::string("unnamed") : text;
    for (char &c : value)
        if (c == ';' || static_cast<unsigned char>(c) < 0x20
            || static_cast<unsigned char>(c) > 0x7E)
            c = '_';
    return value;
}

std::string tmatsText(const Setup &setup)
{
    const std::string source = tmatsValue(setup.dataSource);
    std::string text;
    auto line = [&text](const std::string &code, const std::string &value) {
        text += code + ':' + value + ";\r\n";
    };
    line("G\\PN", tmatsValue(setup.programName));
    line("G\\106", "07");
    line("G\\DSI\\N", "1");
    line("G\\DSI-1", source);
    line("R-1\\ID", source);
    line("R-1\\N", std::to_string(setup.channels + 1));
    for (int channel = 0; channel <= setup.channels; ++channel) {
        const bool time = channel == setup.channels;
        const std::string n = std::to_string(channel + 1);
        line("R-1\\DSI-" + n, time ? std::string("TIME") : "LDN" + std::to_string(channel));
        line("R-1\\TK1-" + n, std::to_string(time ? kTimeChannelId : channel + 1));
        line("R-1\\CHE-" + n, "T");
        line("R-1\\CDT-" + n, time ? "TIMIN" : "1553IN");
    }
    return text;
}

// What a bus monitor sees of the attempt: a bad word is a format error whoever sent it, and so
// is a wrong number of data words.
uint16_t blockStatus(const tap::Attempt &attempt)
{
    uint16_t status = attempt.bus ? kBswBusB : 0;
    if (tap::isRtToRt(attempt))
        status |= kBswRtToRt;
    if (attempt.errors & SK_BSW_NO_RESPONSE)
        status |= kBswResponseTimeout;
    if ((attempt.errors & SK_BSW_FORMAT_ERROR) || attempt.wordError != tap::WordError::None)
        status |= kBswFormatError;
    if ((attempt.errors & SK_BSW_WORD_COUNT) || (attempt.flags & tap::kBcWordCount))
        status |= kBswWordCountError;
    if (attempt.wordError == tap::WordError::Sync)
        status |= kBswSyncTypeError;
    else if (attempt.wordError != tap::WordError::None)
        status |= kBswInvalidWord;
    // A fault of the transfer itself; the RT's own status bits travel in its status word.
    constexpr uint16_t kTransferErrors = SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR
                                         | SK_BSW_ADDR_MISMATCH | SK_BSW_WORD_COUNT
                                         | SK_BSW_LOOPBACK;
    if ((attempt.errors & kTransferErrors) || (status & (kBswFormatError | kBswWordCountError)))
        status |= kBswMessageError;
    return status;
}

uint16_t gapTimes(const tap::Attempt &attempt)
{
    const auto tenths = [](uint16_t value) { return std::min<uint16_t>(value, 0xFF); };
    return uint16_t(tenths(attempt.responseTenthsUs) | tenths(attempt.secondResponseTenthsUs) << 8);
}

// The first of three BCD words of day-of-year time: ms, s, min, h, day; true in a leap year.
bool bcdTime(uint64_t realtimeNs, uint16_t words[kTimeWords])
{
    const std::time_t seconds = std::time_t(realtimeNs / kSecondNs);
    std::tm utc {};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    const unsigned ms = unsigned(realtimeNs / 1000000 % 1000);
    const unsigned day = unsigned(utc.tm_yday + 1);
    words[0] = uint16_t((ms / 10 % 10) | (ms / 100) << 4 | (utc.tm_sec % 10) << 8
                        | (utc.tm_sec / 10) << 12);
    words[1] = uint16_t((utc.tm_min % 10) | (utc.tm_min / 10) << 4 | (utc.tm_hour % 10) << 8
                        | (utc.tm_hour / 10) << 12);
    words[2] = uint16_t((day % 10) | (day / 10 % 10) << 4 | (day / 100) << 8);
    const int year = utc.tm_year + 1900;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

ClockSample sampleClocks()
{
    using namespace std::chrono;
    ClockSample sample;
    sample.realtimeNs = uint64_t(
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
    sample.monotonicNs = uint64_t(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
    return sample;
}

std::string dataSourceName(const std::string &card)
{
    return card.empty() ? std::string("default") : card;
}

Writer::Writer(Clock clock) : clock(clock) {}

Writer::~Writer()
{
    close();
}

bool Writer::open(const std::string &filePath, const Setup &setup)
{
    close();
    lastError.clear();
    path = filePath;
    if (setup.channels < 1 || setup.channels >= kTimeChannelId)
        return fail("cannot record " + std::to_string(setup.channels) + " channels");
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_BINARY, 0666);
    if (fd < 0)
        return fail(std::string("cannot create: ") + std::strerror(errno));
    streams.assign(size_t(setup.channels), Stream {});
    sequences.assign(kTimeChannelId + 1, 0);

    const ClockSample now = clock();
    const std::string text = tmatsText(setup);
    std::vector<uint8_t> packet(kHeaderBytes + kCsdwBytes + text.size());
    put32(packet.data() + kHeaderBytes, kDataTypeVersion);   // ASCII attributes
    std::memcpy(packet.data() + kHeaderBytes + kCsdwBytes, text.data(), text.size());
    nextTimeNs = now.monotonicNs;
    if (!writePacket(kTmatsChannelId, kTypeTmats, rtcOfMonotonicNs(now.monotonicNs), packet)
        || !writeTime(now)) {
        abandon();
        return false;
    }
    return true;
}

bool Writer::add(const tap::Attempt &attempt)
{
    if (fd < 0)
        return fail("not open");
    if (attempt.channel >= streams.size())
        return fail("attempt of channel " + std::to_string(attempt.channel)
                    + ", which the recording does not have");
    const uint16_t words = std::min<uint16_t>(attempt.wordCount, tap::kMaxAttemptWords);
    const uint64_t rtc = rtcOfMonotonicNs(tap::attemptStartNs(attempt));
    const size_t messageBytes = kIntraPacketHeaderBytes + 2 * size_t(words);

    Stream &stream = streams[attempt.channel];
    if (stream.messages > 0
        && (((rtc - stream.firstRtc) & kRtcMask) >= kMaxPacketSpan
            || stream.packet.size() - kHeaderBytes + messageBytes > kMaxBodyBytes)
        && !flush(attempt.channel))
        return false;
    if (stream.messages == 0) {
        stream.packet.assign(kHeaderBytes + kCsdwBytes, 0);
        stream.firstRtc = rtc;
    }
    const size_t at = stream.packet.size();
    stream.packet.resize(at + messageBytes);
    uint8_t *message = stream.packet.data() + at;
    put32(message + kOffMessageTime, uint32_t(rtc));
    put32(message + kOffMessageTime + 4, uint32_t(rtc >> 32));
    put16(message + kOffBlockStatus, blockStatus(attempt));
    put16(message + kOffGapTimes, gapTimes(attempt));
    put16(message + kOffMessageLength, uint16_t(2 * words));
    for (uint16_t i = 0; i < words; ++i)
        put16(message + kIntraPacketHeaderBytes + 2 * i, attempt.words[i]);
    ++stream.messages;
    return true;
}

bool Writer::poll()
{
    if (fd < 0)
        return fail("not open");
    const ClockSample now = clock();
    const uint64_t nowRtc = rtcOfMonotonicNs(now.monotonicNs);
    for (uint16_t channel = 0; channel < streams.size(); ++channel) {
        const Stream &stream = streams[channel];
        // Only a packet whose first message lies in the past can be old; messages of a card on
        // the manual clock may lie ahead of now.
        if (stream.messages > 0 && nowRtc >= stream.firstRtc
            && nowRtc - stream.firstRtc >= kMaxPacketSpan && !flush(channel))
            return false;
    }
    return now.monotonicNs < nextTimeNs || writeTime(now);
}

bool Writer::close()
{
    if (fd < 0)
        return lastError.empty();
    bool ok = true;
    for (uint16_t channel = 0; channel < streams.size(); ++channel)
        ok = ok && flush(channel);
    if (::close(fd) != 0 && ok)
        ok = fail(std::string("cannot close: ") + std::strerror(errno));
    fd = -1;
    streams.clear();
    return ok;
}

void Writer::abandon()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    streams.clear();
}

bool Writer::flush(uint16_t channel)
{
    Stream &stream = streams[channel];
    if (stream.messages == 0)
        return true;
    put32(stream.packet.data() + kHeaderBytes, kTimeTagFirstBitOfCommand | stream.messages);
    const bool ok = writePacket(uint16_t(channel + 1), kType1553, stream.firstRtc, stream.packet);
    stream.messages = 0;
    return ok;
}

bool Writer::writeTime(const ClockSample &now)
{
    uint16_t words[kTimeWords];
    const bool leap = bcdTime(now.realtimeNs, words);
    // The time of day is kept to 10 ms: the RTC is that of the instant it names.
    const uint64_t rtc = rtcOfMonotonicNs(now.monotonicNs - now.realtimeNs % kTenMsNs);
    std::vector<uint8_t> packet(kHeaderBytes + kTimeBodyBytes);
    put32(packet.data() + kHeaderBytes, leap ? 1u << 8 : 0);   // internal source, IRIG-B, day
    for (size_t i = 0; i < kTimeWords; ++i)
        put16(packet.data() + kHeaderBytes + kCsdwBytes + 2 * i, words[i]);
    nextTimeNs += kSecondNs;
    if (nextTimeNs <= now.monotonicNs)
        nextTimeNs = now.monotonicNs + kSecondNs;
    return writePacket(kTimeChannelId, kTypeTime, rtc, packet);
}

// Fills in the header of `packet` (header space, then the body), pads it to 4 bytes and writes
// it in one piece.
bool Writer::writePacket(uint16_t channelId, uint8_t type, uint64_t rtc,
                         std::vector<uint8_t> &packet)
{
    const size_t dataLength = packet.size() - kHeaderBytes;
    packet.resize((packet.size() + 3) & ~size_t(3), 0);
    uint8_t *header = packet.data();
    put16(header, kSync);
    put16(header + kOffChannelId, channelId);
    put32(header + kOffPacketLength, uint32_t(packet.size()));
    put32(header + kOffDataLength, uint32_t(dataLength));
    header[kOffVersion] = kDataTypeVersion;
    header[kOffSequence] = sequences[channelId]++;
    header[kOffFlags] = 0;
    header[kOffDataType] = type;
    put48(header + kOffRtc, rtc & kRtcMask);
    put16(header + kOffChecksum, headerChecksum(header));

    const uint8_t *data = packet.data();
    size_t left = packet.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(std::string("cannot write: ")
                        + std::strerror(written < 0 ? errno : ENOSPC));
        data += written;
        left -= size_t(written);
    }
    return true;
}

bool Writer::fail(const std::string &what)
{
    if (lastError.empty())
        lastError = path + ": " + what;
    return false;
}

} // namespace sksim::ch10
