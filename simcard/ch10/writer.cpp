// SPDX-License-Identifier: Apache-2.0
// writer.cpp - the Chapter 10 recorder.
#include "writer.h"

#include "blockstatus.h"
#include "layout.h"
#include "skarnel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
// How often a write that makes no progress asks whether to give up.
constexpr int kStallPollMs = 100;

std::string cannot(const char *what, int cause)
{
    return std::string("cannot ") + what + ": " + std::strerror(cause);
}

// False, with the reason, for what a recording never goes into: a symbolic link, which it
// does not follow, a directory, a block device or a socket.
bool recordableKind(mode_t mode, std::string &error)
{
    if (S_ISLNK(mode))
        error = "is a symbolic link, which a recording does not follow";
    else if (S_ISDIR(mode))
        error = "is a directory";
    else if (S_ISBLK(mode))
        error = "is a block device";
    else if (S_ISSOCK(mode))
        error = "is a socket";
    else
        return true;
    return false;
}

// Whether `fd` reads an empty file or one that begins with a Chapter 10 setup record.
bool holdsRecording(int fd)
{
    uint8_t header[kHeaderBytes];
    const ssize_t got = pread(fd, header, sizeof header, 0);
    return got == 0
           || (got == ssize_t(kHeaderBytes) && get16(header) == kSync
               && get16(header + kOffChecksum) == headerChecksum(header)
               && get16(header + kOffChannelId) == kTmatsChannelId
               && header[kOffDataType] == kTypeTmats);
}

// Whether the regular file at `path`, which `status` describes, may be replaced.
bool mayReplace(const std::string &path, const struct stat &status, Replace replace,
                std::string &error)
{
    if (replace == Replace::AnyFile || status.st_size == 0)
        return true;
    const int readFd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat readStatus;
    const bool same = readFd >= 0 && fstat(readFd, &readStatus) == 0
                      && readStatus.st_dev == status.st_dev && readStatus.st_ino == status.st_ino;
    const bool recording = same && holdsRecording(readFd);
    if (readFd >= 0)
        ::close(readFd);
    if (!recording)
        error = readFd < 0 ? "cannot be read to see whether it is a recording, so it is not replaced"
                           : "holds something other than a Chapter 10 recording, which is not "
                             "replaced";
    return recording;
}

// Opens `path` to record into: a new file, or what is there when a recording may go there (a
// regular file emptied first). Opening a FIFO does not wait for its reader. -1 with `error` set.
int openTarget(const std::string &path, Replace replace, struct stat &status, std::string &error)
{
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_BINARY;
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.c_str(), kFlags);
    if (fd < 0) {
        const int cause = errno;
        const bool there = lstat(path.c_str(), &status) == 0;
        if (there && !recordableKind(status.st_mode, error))
            return -1;
        error = there && cause == ENXIO && S_ISFIFO(status.st_mode)
                    ? std::string("is a FIFO that no process reads")
                    : cannot("create", cause);
        return -1;
    }
    if (fstat(fd, &status) != 0)
        error = cannot("create", errno);
    else if (recordableKind(status.st_mode, error) && S_ISREG(status.st_mode)
             && mayReplace(path, status, replace, error) && ftruncate(fd, 0) != 0)
        error = cannot("empty it", errno);
    if (error.empty())
        return fd;
    ::close(fd);
    return -1;
}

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
    if ((attempt.errors & mil1553::kTransferErrors) || (status & (kBswFormatError | kBswWordCountError)))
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

bool checkTarget(const std::string &path, Replace replace, std::string &error)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            error = cannot("create", errno);
            return false;
        }
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (access(folder.c_str(), W_OK | X_OK) == 0)
            return true;
        error = cannot("create", errno);
        return false;
    }
    if (!recordableKind(status.st_mode, error))
        return false;
    if (access(path.c_str(), W_OK) != 0) {
        error = cannot("create", errno);
        return false;
    }
    return !S_ISREG(status.st_mode) || mayReplace(path, status, replace, error);
}

Writer::Writer(Clock clock) : clock(clock) {}

Writer::~Writer()
{
    close();
}

bool Writer::open(const std::string &filePath, const Setup &setup, Replace replace)
{
    close();
    lastError.clear();
    path = filePath;
    fileBytes = 0;
    messagesWritten = 0;
    if (setup.channels < 1 || setup.channels >= kTimeChannelId)
        return fail("cannot record " + std::to_string(setup.channels) + " channels");
    struct stat status;
    std::string error;
    fd = openTarget(path, replace, status, error);
    if (fd < 0)
        return fail(error);
    regularFile = S_ISREG(status.st_mode);
    fileDevice = status.st_dev;
    fileInode = status.st_ino;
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
        // Without its setup record the file is no recording: it goes.
        abandon();
        removeOwnFile();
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
    // A monitor on the bus sees nothing of an attempt the bus did not carry.
    if (!tap::reachedBus(attempt))
        return true;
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
    // A failed write has closed the file already.
    if (fd >= 0 && ::close(fd) != 0 && ok)
        ok = fail(cannot("close", errno));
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
    if (ok)
        messagesWritten += stream.messages;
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

    std::string why;
    if (writeAll(packet.data(), packet.size(), why)) {
        fileBytes += packet.size();
        return true;
    }
    // What the disk took of this packet goes again, so that the file ends with a whole
    // packet; nothing more is written to it.
    const bool cut = regularFile && ftruncate(fd, off_t(fileBytes)) == 0;
    ::close(fd);
    fd = -1;
    std::string kept;
    if (cut && fileBytes > 0)
        kept = "; the file keeps the " + std::to_string(fileBytes) + " bytes of whole packets"
               + " before it, " + std::to_string(messagesWritten) + " attempts";
    else if (fileBytes > 0)
        kept = "; " + std::to_string(messagesWritten) + " attempts were written before it";
    return fail("cannot write: " + why + kept);
}

// Writes all of `data`; a FIFO that takes no more makes it wait, asking giveUp. False with
// the reason in `why`.
bool Writer::writeAll(const uint8_t *data, size_t size, std::string &why)
{
    uint64_t stalledMs = 0;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= size_t(written);
            stalledMs = 0;
            continue;
        }
        if (written == 0 || (errno != EAGAIN && errno != EINTR)) {
            why = std::strerror(written == 0 ? ENOSPC : errno);
            return false;
        }
        pollfd writable {fd, POLLOUT, 0};
        if (::poll(&writable, 1, kStallPollMs) == 0)
            stalledMs += kStallPollMs;
        if (giveUp && giveUp(stalledMs)) {
            why = "its reader does not take what is written (stalled "
                  + std::to_string(stalledMs) + " ms), and the recording was given up";
            return false;
        }
    }
    return true;
}

// Removes the file that open() created or emptied, if the path still names it.
void Writer::removeOwnFile()
{
    struct stat status;
    if (regularFile && lstat(path.c_str(), &status) == 0 && status.st_dev == fileDevice
        && status.st_ino == fileInode)
        unlink(path.c_str());
}

bool Writer::fail(const std::string &what)
{
    if (lastError.empty())
        lastError = what;
    return false;
}

} // namespace sksim::ch10
