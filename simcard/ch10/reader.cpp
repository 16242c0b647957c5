// reader.cpp - reads Chapter 10 recordings back into attempts.
#include "reader.h"

#include "bus.h"
#include "layout.h"
#include "skarnel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sksim::ch10 {
namespace {

// Larger packets than any this project writes, and few other recorders do: reading one would
// only take memory.
constexpr uint32_t kMaxPacketBytes = 16 * 1024 * 1024;

// What the file does not hold is taken as the simulated bus has it by default: a retry follows
// its failed attempt after the shortest gap, and the bus controller gives up on an RT after the
// default no-response timeout.
constexpr uint64_t kRetryGapUs = bus::kMinGapUs;
constexpr uint8_t kMaxRetries = bus::kMaxAttempts - 1;

bool refuse(std::string &error, const std::string &why)
{
    error = why;
    return false;
}

std::string at(uint64_t offset)
{
    return " at offset " + std::to_string(offset);
}

// Decodes one message (its intra-packet header and `words` words) into an attempt whose time
// is still the absolute time stamp in startNs.
tap::Attempt decodeMessage(const uint8_t *message, uint16_t words)
{
    tap::Attempt attempt;
    attempt.startNs = (get48(message + kOffMessageTime) & kRtcMask) * 100;
    const uint16_t status = get16(message + kOffBlockStatus);
    attempt.responseTenthsUs = uint16_t(get16(message + kOffGapTimes) & 0xFF);
    attempt.wordCount = words;
    for (uint16_t i = 0; i < words; ++i)
        attempt.words[i] = get16(message + kIntraPacketHeaderBytes + 2 * i);
    attempt.bus = (status & kBswBusB) ? 1 : 0;

    // Without a single word the bus carried none of the BC's words: a loopback error.
    if (words == 0) {
        if (status & kBswResponseTimeout)
            attempt.errors |= SK_BSW_NO_RESPONSE;
        if (status & kBswMessageError)
            attempt.errors |= SK_BSW_LOOPBACK;
        attempt.endUs = (attempt.errors & SK_BSW_NO_RESPONSE) ? kDefaultTimeoutUs : 0;
        return attempt;
    }
    const uint16_t command = attempt.words[0];
    const uint16_t rt = tap::commandRt(command);
    const uint16_t dataWords = tap::commandWordCount(command) ? tap::commandWordCount(command) : 32;
    // In a BC-to-RT transfer the RT's status word follows the BC's data words; it is the RT's
    // only word unless the RT sent surplus ones.
    bool statusIsOnlyWord = false;
    if (tap::commandTransmits(command)) {
        attempt.msgType = SK_TYPE_RT_TO_BC;
        if (words >= 2)
            attempt.statusIndex = 1;
    } else {
        attempt.msgType = rt == bus::kBroadcastRt ? SK_TYPE_BROADCAST : SK_TYPE_BC_TO_RT;
        if (rt != bus::kBroadcastRt && words >= dataWords + 2) {
            attempt.statusIndex = uint16_t(dataWords + 1);
            statusIsOnlyWord = words == dataWords + 2;
        }
    }

    if (status & kBswResponseTimeout)
        attempt.errors |= SK_BSW_NO_RESPONSE;
    if (status & kBswFormatError)
        attempt.errors |= SK_BSW_FORMAT_ERROR;
    if (status & kBswWordCountError)
        attempt.errors |= SK_BSW_WORD_COUNT;
    // A sync error is known; an invalid word is a parity or a Manchester error, and the file
    // does not say which, nor which word was bad unless the RT sent only one.
    if (status & kBswSyncTypeError)
        attempt.wordError = tap::WordError::Sync;
    if ((status & kBswFormatError) && statusIsOnlyWord)
        attempt.badWordIndex = attempt.statusIndex;
    // An intact status word of another RT is an address mismatch; of the commanded RT, its
    // message error bit and the status bits the bus controller counts by default are errors.
    if (attempt.statusIndex != tap::kNoWord && attempt.badWordIndex != attempt.statusIndex) {
        const uint16_t statusWord = attempt.words[attempt.statusIndex];
        if (tap::commandRt(statusWord) != rt) {
            attempt.errors |= SK_BSW_ADDR_MISMATCH;
        } else {
            if (statusWord & kStatusMessageError)
                attempt.errors |= SK_BSW_MSG_ERROR;
            if (statusWord & kDefaultStatusMask)
                attempt.errors |= SK_BSW_STATUS_SET;
        }
    }
    // A message error that none of the other bits explains is a word the BC did not read back.
    constexpr uint16_t kExplained = kBswResponseTimeout | kBswFormatError | kBswWordCountError
                                    | kBswSyncTypeError | kBswInvalidWord;
    if ((status & kBswMessageError) && !(status & kExplained)
        && !(attempt.errors & SK_BSW_ADDR_MISMATCH))
        attempt.errors |= SK_BSW_LOOPBACK;

    // The response time runs from mid-parity to mid-sync, beyond the silence on the bus.
    uint64_t durationUs = uint64_t(bus::kWordUs) * words;
    if (attempt.errors & SK_BSW_NO_RESPONSE)
        durationUs += kDefaultTimeoutUs;
    else if (attempt.statusIndex != tap::kNoWord)
        durationUs += std::max<uint64_t>((attempt.responseTenthsUs + 5) / 10,
                                         kMeasureBeyondSilenceUs)
                      - kMeasureBeyondSilenceUs;
    attempt.endUs = durationUs;
    return attempt;
}

bool mayBeRetried(uint16_t errors)
{
    return errors & (SK_BSW_NO_RESPONSE | SK_BSW_FORMAT_ERROR | SK_BSW_ADDR_MISMATCH
                     | SK_BSW_WORD_COUNT | SK_BSW_LOOPBACK | SK_BSW_MSG_ERROR);
}

} // namespace

Reader::~Reader()
{
    if (ownsFile && file)
        std::fclose(file);
}

bool Reader::open(const std::string &path, std::string &error)
{
    if (file)
        return refuse(error, "already open");
    std::FILE *stream = std::fopen(path.c_str(), "rb");
    if (!stream)
        return refuse(error, std::string("cannot open: ") + std::strerror(errno));
    ownsFile = true;
    return open(stream, error);
}

bool Reader::open(std::FILE *stream, std::string &error)
{
    if (file)
        return refuse(error, "already open");
    file = stream;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return refuse(error, std::string("cannot read: ") + std::strerror(errno));
    fileSize = uint64_t(size);
    if (fileSize == 0)
        return refuse(error, "not a Chapter 10 file: it is empty");
    return readPacket(error);
}

bool Reader::next(tap::Attempt &attempt, std::string &error)
{
    for (;;) {
        if (!pending.empty() && pending.front().complete) {
            attempt = pending.front().attempt;
            pending.pop_front();
            ++popped;
            return true;
        }
        if (atEnd) {
            if (pending.empty()) {
                error = failure;
                return false;
            }
            for (Pending &waiting : pending)
                waiting.complete = true;
            continue;
        }
        if (!readPacket(failure))
            atEnd = true;
    }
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
    if (get16(header) != kSync)
        return refuse(error, std::string(start == 0 ? "not a Chapter 10 file: " : "")
                         + "no packet sync pattern" + at(start));
    if (get16(header + kOffChecksum) != headerChecksum(header))
        return refuse(error, "bad header checksum" + at(start));
    const uint32_t packetLength = get32(header + kOffPacketLength);
    const uint32_t dataLength = get32(header + kOffDataLength);
    const uint8_t flags = header[kOffFlags];
    const size_t bodyStart = (flags & kFlagSecondaryHeader) ? kSecondaryHeaderBytes : 0;
    if (packetLength < kHeaderBytes || packetLength % 4 != 0)
        return refuse(error, "bad packet length " + std::to_string(packetLength) + at(start));
    if (packetLength > left)
        return refuse(error, "cut short" + at(start) + ": the packet there is "
                         + std::to_string(packetLength) + " bytes, the file has "
                         + std::to_string(left) + " left");
    if (packetLength > kMaxPacketBytes)
        return refuse(error, "packet of " + std::to_string(packetLength) + " bytes" + at(start)
                         + " is longer than this reader takes");
    if (packetLength - kHeaderBytes < bodyStart)
        return refuse(error, "packet of " + std::to_string(packetLength) + " bytes" + at(start)
                                 + " has no room for its secondary header");
    if (dataLength > packetLength - kHeaderBytes - bodyStart)
        return refuse(error, "data length " + std::to_string(dataLength)
                                 + " does not fit packet length " + std::to_string(packetLength)
                                 + at(start));
    packet.resize(packetLength - kHeaderBytes);
    if (std::fread(packet.data(), 1, packet.size(), file) != packet.size())
        return refuse(error, "cannot read" + at(start + kHeaderBytes));
    offset = start + packetLength;

    const uint16_t channelId = get16(header + kOffChannelId);
    const uint8_t type = header[kOffDataType];
    const uint8_t *body = packet.data() + bodyStart;
    if (start == 0) {
        if (type != kTypeTmats || channelId != kTmatsChannelId)
            return refuse(error,
                          "no TMATS setup record" + at(start) + ", where a recording begins");
        return readTmats(body, dataLength, error);
    }
    if (type == kType1553) {
        if (channelId == kTmatsChannelId)
            return refuse(error, "1553 packet on channel ID 0" + at(start));
        if (flags & kFlagIptsFromSecondary)
            return refuse(error, "1553 packet" + at(start)
                                     + " stamps its messages in a time format other than the RTC");
        return read1553(channelId, body, dataLength, error);
    }
    if (type == kTypeTime && dataLength < kTimeBodyBytes)
        return refuse(error,
                      "time packet of " + std::to_string(dataLength) + " data bytes" + at(start));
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

bool Reader::read1553(uint16_t channelId, const uint8_t *body, size_t length, std::string &error)
{
    const uint64_t bodyOffset = offset - packet.size() + uint64_t(body - packet.data());
    if (length < kCsdwBytes)
        return refuse(error, "1553 packet without its channel-specific word" + at(bodyOffset));
    const uint32_t messages = get32(body) & kMessageCountMask;
    size_t position = kCsdwBytes;
    for (uint32_t i = 0; i < messages; ++i) {
        const uint64_t messageOffset = bodyOffset + position;
        if (length - position < kIntraPacketHeaderBytes)
            return refuse(error, "1553 packet" + at(bodyOffset) + " ends before its message "
                             + std::to_string(i + 1) + " of " + std::to_string(messages));
        const uint16_t bytes = get16(body + position + kOffMessageLength);
        if (bytes % 2 != 0 || bytes / 2 > tap::kMaxAttemptWords)
            return refuse(error, "1553 message of " + std::to_string(bytes) + " bytes"
                             + at(messageOffset) + " (0 to "
                             + std::to_string(tap::kMaxAttemptWords) + " words)");
        if (length - position - kIntraPacketHeaderBytes < bytes)
            return refuse(error, "1553 message" + at(messageOffset)
                                     + " runs past the end of its packet");
        tap::Attempt attempt = decodeMessage(body + position, uint16_t(bytes / 2));
        accept(attempt, channelId);
        position += kIntraPacketHeaderBytes + bytes;
    }
    return true;
}

// Gives the attempt its channel, times and transfer, and completes the channel's previous
// attempt, whose gap runs to this one.
void Reader::accept(tap::Attempt &attempt, uint16_t channelId)
{
    const uint64_t stampNs = attempt.startNs;
    const uint64_t durationUs = attempt.endUs;
    ChannelState &state = channels[channelId];
    if (!state.seen || stampNs < state.baseNs) {
        state.baseNs = stampNs;
        state.seen = true;
    }
    attempt.channel = uint16_t(channelId - 1);
    attempt.startUs = (stampNs - state.baseNs) / 1000;
    attempt.startNs = state.baseNs + (stampNs - state.baseNs) % 1000;
    attempt.endUs = attempt.startUs + durationUs;

    Pending *previous = nullptr;
    if (state.transfers > 0 && state.lastIndex >= popped)
        previous = &pending[size_t(state.lastIndex - popped)];
    attempt.transfer = state.transfers;
    if (previous) {
        tap::Attempt &before = previous->attempt;
        const uint64_t beforeEndNs = tap::attemptEndNs(before);
        before.gapUs = stampNs > beforeEndNs ? uint32_t((stampNs - beforeEndNs) / 1000) : 0;
        previous->complete = true;
        if (before.words[0] == attempt.words[0] && mayBeRetried(before.errors)
            && before.gapUs <= kRetryGapUs && before.retry < kMaxRetries) {
            attempt.retry = uint8_t(before.retry + 1);
            attempt.transfer = before.transfer;
        }
    }
    if (attempt.retry == 0)
        attempt.transfer = state.transfers++;
    pending.push_back({attempt, false});
    state.lastIndex = popped + pending.size() - 1;
}

} // namespace sksim::ch10
