/* SPDX-License-Identifier: Apache-2.0 */
// blockstatus.h - the bits of a transfer's block status (SK_BSW_* of skarnel.h), one row each:
// short name, title, text and whether a retry may mend the error it reports.
#ifndef MIL1553_BLOCKSTATUS_H
#define MIL1553_BLOCKSTATUS_H

#include "skarnel.h"

#include <cstddef>
#include <cstdint>

namespace mil1553 {

// What a retry of the transfer can do about an error bit.
enum class Retry : uint8_t {
    Never,          // no error, or one the RT reports about itself
    WhenAsked,      // the RT's message error: retried when the BC is set up to (SK_RETRY_ON_STATUS)
    Mends,          // the words did not arrive as sent: a retry may mend that
};

struct BlockStatusBit {
    uint16_t bit;
    const char *name;           // "no-response", as the bus tools list errors; null for a bit
                                // that is no error, and for the format error, whose name is
                                // the kind of its bad word
    const char *title;          // "No response", a column of the bus statistics; null for a
                                // bit that is no error
    const char *text;           // the text of skGetBlkStatusText(); null for none
    Retry retry;
};

// In the order of the bits, the order in which the texts are looked up.
inline constexpr BlockStatusBit kBlockStatusBits[] = {
    {SK_BSW_NO_RESPONSE, "no-response", "No response", "No response from RT", Retry::Mends},
    {SK_BSW_FORMAT_ERROR, nullptr, "Format",
     "Format error: parity or Manchester error in RT response", Retry::Mends},
    {SK_BSW_ADDR_MISMATCH, "addr-mismatch", "Address", "RT address mismatch in status word",
     Retry::Mends},
    {SK_BSW_WORD_COUNT, "word-count", "Word count",
     "Word count error: RT sent too few or too many data words", Retry::Mends},
    {SK_BSW_MSG_ERROR, "msg-error", "Message error", "Message error bit set in RT status word",
     Retry::WhenAsked},
    {SK_BSW_STATUS_SET, "status-set", "Status set",
     "RT status flag set (busy, service request, subsystem or terminal)", Retry::Never},
    {SK_BSW_LOOPBACK, "loopback", "Loopback",
     "Loopback error: a transmitted word was not read back", Retry::Mends},
    {SK_BSW_RETRIED, nullptr, nullptr, nullptr, Retry::Never},
    {SK_BSW_ERROR, nullptr, nullptr, "Transfer error", Retry::Never},
    {SK_BSW_BUS_B, nullptr, nullptr, nullptr, Retry::Never},
    {SK_BSW_ASYNC, nullptr, nullptr, nullptr, Retry::Never},
    {SK_BSW_END_OF_MSG, nullptr, nullptr, nullptr, Retry::Never},
};

namespace detail {

constexpr uint16_t bitsWith(Retry retry)
{
    uint16_t bits = 0;
    for (const BlockStatusBit &row : kBlockStatusBits)
        bits |= row.retry == retry ? row.bit : 0;
    return bits;
}

constexpr bool inBitOrder()
{
    for (size_t i = 1; i < sizeof kBlockStatusBits / sizeof kBlockStatusBits[0]; ++i)
        if (kBlockStatusBits[i].bit <= kBlockStatusBits[i - 1].bit)
            return false;
    return true;
}
static_assert(inBitOrder());

} // namespace detail

// The errors that say the words of an attempt did not arrive as sent: a retry may mend them,
// and the data of such an attempt never goes into a data block.
constexpr uint16_t kTransferErrors = detail::bitsWith(Retry::Mends);
// The errors a retry may follow when the bus controller asks it to.
constexpr uint16_t kRetryOnStatusErrors = detail::bitsWith(Retry::WhenAsked);

} // namespace mil1553

#endif
