// SPDX-License-Identifier: Apache-2.0
// reader.cpp - reads Chapter 10 recordings back into attempts.
#include "reader.h"

#include "blockstatus.h"
#include "formats.h"
#include "layout.h"
#include "skarnel.h"
#include "skarnel_sim.h"
#include "timing.h"
#include "words.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sksim::ch10 {
namespace {

// Larger packets than any this project writes, and few other recorders do: reading one would
// only take memory.
constexpr uint32_t kMaxPacketBytes = 16 * 1024 * 1024;
// Attempts decoded but not yet handed out, at most: beyond them the oldest one's gap is looked
// up ahead in the file instead of waiting for its channel's next message.
constexpr size_t kMaxPendingAttempts = 4096;

// What the file does not hold is taken as the simulated bus has it by default: a retry follows
// its failed attempt after the shortest gap, and the bus controller gives up on an RT after the
// default no-response timeout.
constexpr uint64_t kRetryGapUs = mil1553::kMinGapUs;
constexpr uint32_t kDefaultTimeoutUs = mil1553::kMinTimeoutUs;
using mil1553::kMaxRetries;
using mil1553::kMeasureBeyondSilenceUs;
using mil1553::kStatusMessageError;

bool refuse(std::string &error, const std::string &why)
{
    error = why;
    return false;
}

std::string at(uint64_t offset)
{
    return " at offset " + std::to_string(offset);
}

// The data words that follow `command` in a transfer of the format it starts.
uint16_t dataWordsOf(uint16_t command)
{
    const uint16_t type = mil1553::formatOfCommand(command, false);
    return mil1553::formatDataWords(mil1553::format(type).traits, command);
}

bool hasWord(const mil1553::Format &format, mil1553::Word word)
{
    return std::find(format.words, format.words + format.wordCount, word)
           != format.words + format.wordCount;
}

// The words a transfer of `format` puts on the bus when all come, with `dataWords` data words.
uint16_t completeWords(const mil1553::Format &format, uint16_t dataWords)
{
    uint16_t total = 0;
    for (int i = 0; i < format.wordCount; ++i) {
        const mil1553::Word word = format.words[i];
        total += word == mil1553::BcDataWords || word == mil1553::RtDataWords ? dataWords : 1;
    }
    return total;
}

// RT to RT: the transmitting RT answers the two commands; the receiving RT, unless the
// transfer is a broadcast, answers after the data. Without a response in time from the
// transmitting RT, the receiver took none of its words, which came late.
void placeRtToRtStatusWords(tap::Attempt &attempt, const mil1553::Format &format,
                            uint16_t blockStatus)
{
    const uint16_t words = attempt.wordCount;
    const uint16_t commands = mil1553::bcWords(format.traits, attempt.words[0]);
    const bool timedOut = blockStatus & kBswResponseTimeout;
    const bool wrongCount = blockStatus & kBswWordCountError;
    if (words <= commands)
        return;
    attempt.statusIndex = commands;
    if (timedOut && attempt.responseTenthsUs > kDefaultTimeoutUs * 10) {
        attempt.lateIndex = commands;
        return;
    }
    const uint16_t complete = completeWords(format, dataWordsOf(attempt.words[1]));
    if (hasWord(format, mil1553::ReceiverStatusWord)
        && (timedOut ? !wrongCount && words == complete : words > commands + 1))
        attempt.secondStatusIndex = uint16_t(timedOut ? complete - 1 : words - 1);
    if (timedOut && attempt.secondStatusIndex != tap::kNoWord)
        attempt.lateIndex = attempt.secondStatusIndex;
}

// Where the status words stand, from the format's row and the words the bus carried. The BC's
// words (command, data) come first, then the RT's status word and any surplus words; an RT
// that transmits answers right after the command. Without a response in time, a status word
// there came late; a transfer to an RT whose BC sent a wrong number of data words has no status
// word at all, since the RT does not answer it.
void placeStatusWords(tap::Attempt &attempt, uint16_t blockStatus)
{
    const mil1553::Format &format = mil1553::format(attempt.msgType);
    if (format.has(mil1553::kRtToRt)) {
        placeRtToRtStatusWords(attempt, format, blockStatus);
        return;
    }
    const bool timedOut = blockStatus & kBswResponseTimeout;
    const bool wrongCount = blockStatus & kBswWordCountError;
    const bool bcCountWrong = format.has(mil1553::kBcData) && wrongCount
                              && (timedOut || !hasWord(format, mil1553::StatusWord));
    const uint16_t bcWords = mil1553::bcWords(format.traits, attempt.words[0]);
    if (bcCountWrong)
        attempt.flags |= tap::kBcWordCount;
    else if (hasWord(format, mil1553::StatusWord) && attempt.wordCount > bcWords)
        attempt.statusIndex = bcWords;
    if (timedOut && attempt.statusIndex != tap::kNoWord)
        attempt.lateIndex = attempt.statusIndex;
}

// The errors that a status word tells: an intact one of another RT is an address mismatch; of
// the commanded RT, its message error bit and the status bits that `statusMask` counts.
void addStatusErrors(tap::Attempt &attempt, uint16_t index, uint16_t rt, uint16_t statusMask)
{
    if (index == tap::kNoWord || index == attempt.badWordIndex || tap::isLateWord(attempt, index))
        return;
    const uint16_t statusWord = attempt.words[index];
    if (tap::commandRt(statusWord) != rt) {
        attempt.errors |= SK_BSW_ADDR_MISMATCH;
        return;
    }
    if (statusWord & kStatusMessageError)
        attempt.errors |= SK_BSW_MSG_ERROR;
    if (statusWord & statusMask)
        attempt.errors |= SK_BSW_STATUS_SET;
}

// The RT's response time runs from mid-parity to mid-sync, beyond the silence on the bus.
uint64_t silenceUs(uint16_t responseTenthsUs)
{
    return std::max<uint64_t>((responseTenthsUs + 5) / 10, kMeasureBeyondSilenceUs)
           - kMeasureBeyondSilenceUs;
}

// What a message of a packet says beside its words, for the steps that decode it.
struct MessageFields {
    uint16_t blockStatus;
    uint16_t gaps;              // the response times, 0.1 us: the first RT's, the second's << 8
    uint16_t statusMask;        // the status bits that count as set
};

// Without a single word the bus carried none of the BC's words: a loopback error, and no
// status word whose response time the gap field could hold.
void decodeNotOnTheBus(const MessageFields &m, tap::Attempt &attempt)
{
    attempt.responseTenthsUs = 0;
    if (m.blockStatus & kBswResponseTimeout)
        attempt.errors |= SK_BSW_NO_RESPONSE;
    if (m.blockStatus & kBswMessageError)
        attempt.errors |= SK_BSW_LOOPBACK;
    attempt.endUs = (attempt.errors & SK_BSW_NO_RESPONSE) ? kDefaultTimeoutUs : 0;
}

// The format the command words tell, where its status words stand and their response times.
void decodeFormat(const MessageFields &m, tap::Attempt &attempt)
{
    attempt.msgType = mil1553::formatOfCommand(attempt.words[0], m.blockStatus & kBswRtToRt);
    placeStatusWords(attempt, m.blockStatus);
    if (attempt.secondStatusIndex != tap::kNoWord)
        attempt.secondResponseTenthsUs = uint16_t(m.gaps >> 8);
    if (attempt.statusIndex == tap::kNoWord)
        attempt.responseTenthsUs = 0;
}

// No response, a wrong word count and a bad word. A sync error is known; an invalid word is a
// parity or a Manchester error, and the file does not say which. Nor does it say which word was
// bad, unless only one word can be: the RT's status word when it sent nothing else, or the
// command when the BC sent nothing else. A bad word where no RT sent any is the BC's.
void decodeWordErrors(const MessageFields &m, tap::Attempt &attempt)
{
    const uint16_t words = attempt.wordCount;
    const bool rtToRt = tap::isRtToRt(attempt);
    // The first word an RT sent; without one, every word is the BC's.
    const uint16_t firstRtWord = rtToRt ? uint16_t(2)
                                 : attempt.statusIndex != tap::kNoWord ? attempt.statusIndex
                                                                       : words;
    if (m.blockStatus & kBswResponseTimeout)
        attempt.errors |= SK_BSW_NO_RESPONSE;
    if (m.blockStatus & kBswWordCountError && !(attempt.flags & tap::kBcWordCount))
        attempt.errors |= SK_BSW_WORD_COUNT;
    if (m.blockStatus & kBswSyncTypeError)
        attempt.wordError = tap::WordError::Sync;
    if (!(m.blockStatus & kBswFormatError))
        return;
    if (firstRtWord < words) {
        attempt.errors |= SK_BSW_FORMAT_ERROR;
        if (!rtToRt && firstRtWord == words - 1)
            attempt.badWordIndex = firstRtWord;
    } else {
        // Nor could the BC read its own bad word back intact.
        attempt.flags |= tap::kBcWordBad;
        attempt.errors |= SK_BSW_LOOPBACK;
        if (words == 1)
            attempt.badWordIndex = 0;
    }
}

// What the status words tell, and a message error that none of the other bits explains: a word
// the BC did not read back.
void decodeStatusErrors(const MessageFields &m, tap::Attempt &attempt)
{
    const bool rtToRt = tap::isRtToRt(attempt);
    addStatusErrors(attempt, attempt.statusIndex,
                    tap::commandRt(attempt.words[rtToRt ? 1 : 0]), m.statusMask);
    addStatusErrors(attempt, attempt.secondStatusIndex, tap::commandRt(attempt.words[0]),
                    m.statusMask);
    constexpr uint16_t kExplained = kBswResponseTimeout | kBswFormatError | kBswWordCountError
                                    | kBswSyncTypeError | kBswInvalidWord;
    if ((m.blockStatus & kBswMessageError) && !(m.blockStatus & kExplained)
        && !(attempt.errors & SK_BSW_ADDR_MISMATCH))
        attempt.errors |= SK_BSW_LOOPBACK;
}

// The BC's end: its words, the RTs' words it took and their silences, or its timeout; and the
// end of any words that came after it.
void decodeTimes(const MessageFields &, tap::Attempt &attempt)
{
    const uint16_t words = attempt.wordCount;
    const uint16_t taken = attempt.lateIndex != tap::kNoWord ? attempt.lateIndex : words;
    uint64_t durationUs = uint64_t(mil1553::kWordUs) * taken;
    if (attempt.errors & SK_BSW_NO_RESPONSE)
        durationUs += kDefaultTimeoutUs;
    if (attempt.statusIndex < taken)
        durationUs += silenceUs(attempt.responseTenthsUs);
    if (attempt.secondStatusIndex < taken)
        durationUs += silenceUs(attempt.secondResponseTenthsUs);
    attempt.endUs = durationUs;
    if (attempt.lateIndex == tap::kNoWord)
        return;
    const uint16_t lateResponse = attempt.lateIndex == attempt.secondStatusIndex
                                      ? attempt.secondResponseTenthsUs
                                      : attempt.responseTenthsUs;
    attempt.lateEndUs = uint64_t(mil1553::kWordUs) * words + silenceUs(lateResponse)
                        + (attempt.statusIndex < attempt.lateIndex
                               ? silenceUs(attempt.responseTenthsUs) : 0);
}

// The steps that decode a message the bus carried, in order: each reads what those before it
// found.
using DecodeStep = void (*)(const MessageFields &, tap::Attempt &);
constexpr DecodeStep kDecodeSteps[] = {decodeFormat, decodeWordErrors, decodeStatusErrors,
                                       decodeTimes};

// Decodes one message (its intra-packet header and `words` words) into an attempt whose time
// is still the absolute time stamp in startNs.
tap::Attempt decodeMessage(const uint8_t *message, uint16_t words, uint16_t statusMask)
{
    const MessageFields fields {get16(message + kOffBlockStatus), get16(message + kOffGapTimes),
                                statusMask};
    tap::Attempt attempt;
    attempt.startNs = (get48(message + kOffMessageTime) & kRtcMask) * 100;
    attempt.responseTenthsUs = uint16_t(fields.gaps & 0xFF);
    attempt.wordCount = words;
    for (uint16_t i = 0; i < words; ++i)
        attempt.words[i] = get16(message + kIntraPacketHeaderBytes + 2 * i);
    attempt.bus = (fields.blockStatus & kBswBusB) ? 1 : 0;
    if (words == 0) {
        decodeNotOnTheBus(fields, attempt);
        return attempt;
    }
    for (const DecodeStep step : kDecodeSteps)
        step(fields, attempt);
    return attempt;
}

// The silence from `endNs` to the next command at `nextNs`, in us; a longer one than the field
// holds is the longest it holds.
uint32_t gapUs(uint64_t endNs, uint64_t nextNs)
{
    return nextNs > endNs ? uint32_t(std::min<uint64_t>((nextNs - endNs) / 1000, UINT32_MAX)) : 0;
}

// The errors a retry may follow: those it may mend, and the RT's message error, which a bus
// controller may be set to retry.
bool mayBeRetried(uint16_t errors)
{
    return errors & (mil1553::kTransferErrors | mil1553::kRetryOnStatusErrors);
}

// What a path that is not a regular file is, for the refusal.
const char *fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

bool seekTo(std::FILE *file, uint64_t offset)
{
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
}

} // namespace

Reader::Reader() : statusMask(SKSIM_DEFAULT_STATUS_MASK) {}

Reader::~Reader()
{
    if (ownsFile && file)
        std::fclose(file);
}

bool Reader::open(const std::string &path, std::string &error)
{
    if (file)
        return refuse(error, "already open");
    // Not blocking: a FIFO is refused below rather than waited on for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refuse(error, std::string("cannot open: ") + std::strerror(errno));
    std::FILE *stream = fdopen(fd, "rb");
    if (!stream) {
        const int cause = errno;
        ::close(fd);
        return refuse(error, std::string("cannot open: ") + std::strerror(cause));
    }
    ownsFile = true;
    return open(stream, error);
}

bool Reader::open(std::FILE *stream, std::string &error)
{
    if (file)
        return refuse(error, "already open");
    file = stream;
    struct stat status;
    const int fd = fileno(file);
    if (fd >= 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode))
        return refuse(error, std::string("not a Chapter 10 file: it is ") + fileKind(status.st_mode));
    off_t size = -1;
    if (fseeko(file, 0, SEEK_END) == 0)
        size = ftello(file);
    if (size < 0 || !seekTo(file, 0))
        return refuse(error, std::string("cannot read: ") + std::strerror(errno));
    fileSize = uint64_t(size);
    if (fileSize == 0)
        return refuse(error, "not a Chapter 10 file: it is empty");
    return readPacket(error);
}

bool Reader::next(tap::Attempt &attempt, std::string &error)
{
    for (;;) {
        if (!pending.empty()) {
            if (pending.front().complete) {
                attempt = pending.front().attempt;
                pending.pop_front();
                ++popped;
                return true;
            }
            if (atEnd) {
                for (Pending &waiting : pending)
                    waiting.complete = true;
                continue;
            }
            // The oldest attempt waits for its channel's next message, far on in the file:
            // it is looked up there, so that the attempts behind it need not wait in memory.
            if (pending.size() >= kMaxPendingAttempts) {
                completeFront();
                continue;
            }
        } else if (atEnd) {
            error = failure;
            return false;
        }
        if (!step(failure))
            atEnd = true;
    }
}

bool Reader::checkHeader(const uint8_t *header, uint64_t start, Header &parsed,
                         std::string &error) const
{
    const uint64_t left = fileSize - start;
    if (get16(header) != kSync)
        return refuse(error, std::string(start == 0 ? "not a Chapter 10 file: " : "")
                                 + "no packet sync pattern" + at(start));
    if (get16(header + kOffChecksum) != headerChecksum(header))
        return refuse(error, "bad header checksum" + at(start));
    parsed.channelId = get16(header + kOffChannelId);
    parsed.packetLength = get32(header + kOffPacketLength);
    parsed.dataLength = get32(header + kOffDataLength);
    parsed.flags = header[kOffFlags];
    parsed.type = header[kOffDataType];
    parsed.bodyStart = (parsed.flags & kFlagSecondaryHeader) ? kSecondaryHeaderBytes : 0;
    const uint32_t packetLength = parsed.packetLength;
    if (packetLength < kHeaderBytes || packetLength % 4 != 0)
        return refuse(error, "bad packet length " + std::to_string(packetLength) + at(start));
    if (packetLength > left)
        return refuse(error, "cut short" + at(start) + ": the packet there is "
                                 + std::to_string(packetLength) + " bytes, the file has "
                                 + std::to_string(left) + " left");
    if (packetLength > kMaxPacketBytes)
        return refuse(error, "packet of " + std::to_string(packetLength) + " bytes" + at(start)
                                 + " is longer than this reader takes");
    if (packetLength - kHeaderBytes < parsed.bodyStart)
        return refuse(error, "packet of " + std::to_string(packetLength) + " bytes" + at(start)
                                 + " has no room for its secondary header");
    if (parsed.dataLength > packetLength - kHeaderBytes - parsed.bodyStart)
        return refuse(error, "data length " + std::to_string(parsed.dataLength)
                                 + " does not fit packet length " + std::to_string(packetLength)
                                 + at(start));
    if (parsed.type == kType1553 && parsed.channelId == kTmatsChannelId)
        return refuse(error, "1553 packet on channel ID 0" + at(start));
    if (parsed.type == kType1553 && (parsed.flags & kFlagIptsFromSecondary))
        return refuse(error, "1553 packet" + at(start)
                                 + " stamps its messages in a time format other than the RTC");
    if (parsed.type == kType1553 && parsed.dataLength < kCsdwBytes)
        return refuse(error, "1553 packet without its channel-specific word"
                                 + at(start + kHeaderBytes + parsed.bodyStart));
    if (parsed.type == kTypeTime && parsed.dataLength < kTimeBodyBytes)
        return refuse(error, "time packet of " + std::to_string(parsed.dataLength)
                                 + " data bytes" + at(start));
    return true;
}

bool Reader::readPacket(std::string &error)
{
    const uint64_t start = offset;
    const uint64_t left = fileSize - start;
    if (left == 0) {
        atEnd = true;
        return true;
    }
    if (left < kHeaderBytes)
        return refuse(error, "cut short" + at(start) + ": a packet header needs 24 bytes, "
                                 + std::to_string(left) + " left");
    uint8_t header[kHeaderBytes];
    if (std::fread(header, 1, kHeaderBytes, file) != kHeaderBytes)
        return refuse(error, "cannot read" + at(start));
    Header parsed;
    if (!checkHeader(header, start, parsed, error))
        return false;
    packet.resize(parsed.packetLength - kHeaderBytes);
    if (std::fread(packet.data(), 1, packet.size(), file) != packet.size())
        return refuse(error, "cannot read" + at(start + kHeaderBytes));
    offset = start + parsed.packetLength;

    const uint8_t *body = packet.data() + parsed.bodyStart;
    if (start == 0) {
        if (parsed.type != kTypeTmats || parsed.channelId != kTmatsChannelId)
            return refuse(error,
                          "no TMATS setup record" + at(start) + ", where a recording begins");
        return readTmats(body, parsed.dataLength, error);
    }
    if (parsed.type == kType1553) {
        messages.channelId = parsed.channelId;
        messages.body = body;
        messages.length = parsed.dataLength;
        messages.bodyOffset = start + kHeaderBytes + parsed.bodyStart;
        messages.position = kCsdwBytes;
        messages.count = get32(body) & kMessageCountMask;
        messages.done = 0;
    }
    return true;
}

bool Reader::readTmats(const uint8_t *body, size_t length, std::string &error)
{
    if (length < kCsdwBytes)
        return refuse(error, "TMATS setup record without its channel-specific word" + at(0));
    const std::string text(reinterpret_cast<const char *>(body) + kCsdwBytes,
                           length - kCsdwBytes);
    size_t begin = 0;
    for (size_t end; (end = text.find(';', begin)) != std::string::npos; begin = end + 1) {
        const size_t first = text.find_first_not_of("\r\n \t", begin);
        if (first == std::string::npos || first >= end)
            continue;
        const std::string attribute = text.substr(first, end - first);
        const size_t colon = attribute.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string code = attribute.substr(0, colon);
        const std::string value = attribute.substr(colon + 1);
        if (code == "G\\PN")
            recordedSetup.programName = value;
        else if (code == "G\\DSI-1")
            recordedSetup.dataSource = value;
        else if (code.rfind("R-1\\CDT-", 0) == 0 && value == "1553IN")
            ++recordedSetup.channels;
    }
    return true;
}

// Decodes the next message of the 1553 packet being read, or reads the next packet.
bool Reader::step(std::string &error)
{
    if (messages.done < messages.count)
        return decodeNext(error);
    return readPacket(error);
}

bool Reader::decodeNext(std::string &error)
{
    Messages &m = messages;
    const uint64_t messageOffset = m.bodyOffset + m.position;
    if (m.length - m.position < kIntraPacketHeaderBytes)
        return refuse(error, "1553 packet" + at(m.bodyOffset) + " ends before its message "
                                 + std::to_string(m.done + 1) + " of " + std::to_string(m.count));
    const uint16_t bytes = get16(m.body + m.position + kOffMessageLength);
    if (bytes % 2 != 0 || bytes / 2 > tap::kMaxAttemptWords)
        return refuse(error, "1553 message of " + std::to_string(bytes) + " bytes"
                                 + at(messageOffset) + " (0 to "
                                 + std::to_string(tap::kMaxAttemptWords) + " words)");
    if (m.length - m.position - kIntraPacketHeaderBytes < bytes)
        return refuse(error, "1553 message" + at(messageOffset)
                                 + " runs past the end of its packet");
    tap::Attempt attempt = decodeMessage(m.body + m.position, uint16_t(bytes / 2), statusMask);
    m.position += kIntraPacketHeaderBytes + bytes;
    ++m.done;
    accept(attempt, m.channelId);
    return true;
}

// The time stamp of the next message of `channelId` after those read so far: in the packet
// being read, or in a later one. False when there is none, or a fault comes first (which the
// reading then reports).
bool Reader::nextStampNs(uint16_t channelId, uint64_t &stampNs)
{
    // Its next message may be the next one of the packet being read.
    if (messages.done < messages.count && messages.channelId == channelId) {
        if (messages.length - messages.position < kIntraPacketHeaderBytes)
            return false;
        stampNs = (get48(messages.body + messages.position + kOffMessageTime) & kRtcMask) * 100;
        return true;
    }
    bool found = false;
    uint8_t bytes[kHeaderBytes + kSecondaryHeaderBytes + kCsdwBytes + kIntraPacketHeaderBytes];
    std::string ignored;
    for (uint64_t start = offset; !found && fileSize - start >= kHeaderBytes;) {
        Header parsed;
        if (!seekTo(file, start) || std::fread(bytes, 1, kHeaderBytes, file) != kHeaderBytes
            || !checkHeader(bytes, start, parsed, ignored))
            break;
        if (parsed.type == kType1553 && parsed.channelId == channelId) {
            uint8_t *body = bytes + kHeaderBytes + parsed.bodyStart;
            const size_t wanted = std::min<size_t>(parsed.dataLength,
                                                   kCsdwBytes + kIntraPacketHeaderBytes);
            if (std::fread(bytes + kHeaderBytes, 1, parsed.bodyStart + wanted, file)
                != parsed.bodyStart + wanted)
                break;
            if ((get32(body) & kMessageCountMask) != 0) {
                if (wanted < kCsdwBytes + kIntraPacketHeaderBytes)
                    break;
                stampNs = (get48(body + kCsdwBytes + kOffMessageTime) & kRtcMask) * 100;
                found = true;
            }
        }
        start += parsed.packetLength;
    }
    // Reading goes on where it was; a stream that cannot go back ends there.
    if (!seekTo(file, offset)) {
        failure = "cannot read" + at(offset);
        atEnd = true;
    }
    return found;
}

// Gives the oldest pending attempt its gap from the next message of its channel, wherever in
// the file that is.
void Reader::completeFront()
{
    Pending &front = pending.front();
    const tap::Attempt &attempt = front.attempt;
    uint64_t stampNs = 0;
    if (nextStampNs(uint16_t(attempt.channel + 1), stampNs))
        front.attempt.gapUs = gapUs(tap::attemptEndNs(attempt), stampNs);
    front.complete = true;
}

// Gives the attempt its channel, times and transfer, and completes the channel's previous
// attempt, whose gap runs to this one.
void Reader::accept(tap::Attempt &attempt, uint16_t channelId)
{
    const uint64_t stampNs = attempt.startNs;
    const uint64_t durationUs = attempt.endUs;
    ChannelState &state = channels[channelId];
    const bool first = !state.seen;
    if (!state.seen || stampNs < state.baseNs) {
        state.baseNs = stampNs;
        state.seen = true;
    }
    attempt.channel = uint16_t(channelId - 1);
    attempt.startUs = (stampNs - state.baseNs) / 1000;
    attempt.startNs = state.baseNs + (stampNs - state.baseNs) % 1000;
    attempt.endUs = attempt.startUs + durationUs;
    if (attempt.lateEndUs)
        attempt.lateEndUs += attempt.startUs;
    attempt.transfer = state.transfers;

    if (!first) {
        const Previous &before = state.previous;
        const uint32_t gap = gapUs(before.endNs, stampNs);
        if (before.index >= popped) {
            Pending &waiting = pending[size_t(before.index - popped)];
            waiting.attempt.gapUs = gap;
            waiting.complete = true;
        }
        if (before.command == attempt.words[0] && mayBeRetried(before.errors)
            && gap <= kRetryGapUs && before.retry < kMaxRetries) {
            attempt.retry = uint8_t(before.retry + 1);
            attempt.transfer = before.transfer;
        }
    }
    if (attempt.retry == 0)
        attempt.transfer = state.transfers++;
    pending.push_back({attempt, false});
    state.previous = {attempt.words[0], attempt.errors, attempt.retry, attempt.transfer,
                      tap::attemptEndNs(attempt), popped + pending.size() - 1};
}

} // namespace sksim::ch10
