/* SPDX-License-Identifier: Apache-2.0 */
// messagetype.h - the texts of the message types (SK_TYPE_*), one per format of
// MIL-STD-1553B: skGetMsgTypeText() gives them, and the bus tools show them.
#ifndef SKSIM_TAP_MESSAGETYPE_H
#define SKSIM_TAP_MESSAGETYPE_H

#include "skarnel.h"

#include <cstdint>

namespace sksim {

// "RT to RT"; null for a value that is no message type.
inline const char *messageTypeText(uint16_t msgType)
{
    switch (msgType) {
    case SK_TYPE_BC_TO_RT:
        return "BC to RT";
    case SK_TYPE_RT_TO_BC:
        return "RT to BC";
    case SK_TYPE_RT_TO_RT:
        return "RT to RT";
    case SK_TYPE_MODE_NO_DATA:
        return "Mode code without data";
    case SK_TYPE_MODE_TRANSMIT:
        return "Mode code with data, transmit";
    case SK_TYPE_MODE_RECEIVE:
        return "Mode code with data, receive";
    case SK_TYPE_BROADCAST:
        return "Broadcast BC to RT";
    case SK_TYPE_BROADCAST_RT_TO_RT:
        return "Broadcast RT to RT";
    case SK_TYPE_BROADCAST_MODE_NO_DATA:
        return "Broadcast mode code without data";
    case SK_TYPE_BROADCAST_MODE_DATA:
        return "Broadcast mode code with data";
    }
    return nullptr;
}

} // namespace sksim

#endif
