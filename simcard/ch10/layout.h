/* SPDX-License-Identifier: Apache-2.0 */
// layout.h - the Chapter 10 packet layout shared by the writer and the reader: field offsets,
// type codes, the header checksum and the block status bits of a 1553 message.
#ifndef SKSIM_CH10_LAYOUT_H
#define SKSIM_CH10_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace sksim::ch10 {

constexpr uint16_t kSync = 0xEB25;
constexpr size_t kHeaderBytes = 24;
constexpr size_t kSecondaryHeaderBytes = 12;
constexpr uint8_t kDataTypeVersion = 0x07;     // IRIG 106-15, as G\106 in the TMATS record

// Header field offsets.
constexpr size_t kOffChannelId = 2;
constexpr size_t kOffPacketLength = 4;
constexpr size_t kOffDataLength = 8;
constexpr size_t kOffVersion = 12;
constexpr size_t kOffSequence = 13;
constexpr size_t kOffFlags = 14;
constexpr size_t kOffDataType = 15;
constexpr size_t kOffRtc = 16;
constexpr size_t kOffChecksum = 22;

// Packet flag bits.
constexpr uint8_t kFlagSecondaryHeader = 0x80;
constexpr uint8_t kFlagIptsFromSecondary = 0x40;   // intra-packet time stamps not RTC

enum DataType : uint8_t { kTypeTmats = 0x01, kTypeTime = 0x11, kType1553 = 0x19 };

// Channel IDs: the TMATS record on 0, card channel n on n + 1, the time on its own ID above
// every card channel.
constexpr uint16_t kTmatsChannelId = 0;
constexpr uint16_t kTimeChannelId = 0x100;

// Every packet body begins with its channel-specific data word.
constexpr size_t kCsdwBytes = 4;

// Time format 1: the channel-specific word and the time of day in BCD words.
constexpr size_t kTimeWords = 3;
constexpr size_t kTimeBodyBytes = kCsdwBytes + 2 * kTimeWords;

// 1553 format 1.
constexpr uint32_t kTimeTagFirstBitOfCommand = 1u << 30;   // time tag bits 01
constexpr uint32_t kMessageCountMask = 0x00FFFFFF;
constexpr size_t kIntraPacketHeaderBytes = 14;
// Intra-packet header field offsets.
constexpr size_t kOffMessageTime = 0;
constexpr size_t kOffBlockStatus = 8;
constexpr size_t kOffGapTimes = 10;
constexpr size_t kOffMessageLength = 12;
constexpr size_t kMaxBodyBytes = 512 * 1024;
constexpr uint64_t kMaxPacketSpan = 1000000;                // 100 ms in RTC counts
constexpr uint64_t kRtcMask = (uint64_t(1) << 48) - 1;

// Block status word bits of a 1553 message.
constexpr uint16_t kBswBusB = 1u << 13;
constexpr uint16_t kBswMessageError = 1u << 12;
constexpr uint16_t kBswRtToRt = 1u << 11;
constexpr uint16_t kBswFormatError = 1u << 10;
constexpr uint16_t kBswResponseTimeout = 1u << 9;
constexpr uint16_t kBswWordCountError = 1u << 5;
constexpr uint16_t kBswSyncTypeError = 1u << 4;
constexpr uint16_t kBswInvalidWord = 1u << 3;

inline uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t *p)
{
    return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16;
}
inline uint64_t get48(const uint8_t *p)
{
    return uint64_t(get32(p)) | uint64_t(get16(p + 4)) << 32;
}

inline void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v)
{
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}
inline void put48(uint8_t *p, uint64_t v)
{
    put32(p, uint32_t(v));
    put16(p + 4, uint16_t(v >> 32));
}

// The 16-bit sum of the eleven header words before the checksum.
inline uint16_t headerChecksum(const uint8_t *header)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < kOffChecksum; i += 2)
        sum = uint16_t(sum + get16(header + i));
    return sum;
}

} // namespace sksim::ch10

#endif
