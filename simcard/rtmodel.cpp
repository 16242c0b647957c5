// SPDX-License-Identifier: Apache-2.0
// rtmodel.cpp - a program's RT model behind one of the card's terminals.
#include "rtmodel.h"

#include "modecodes.h"
#include "words.h"

#include <algorithm>

namespace sksim {
namespace {

thread_local bool callbackRunning = false;

// Marks the thread as inside a callback for as long as it lives.
class CallbackScope {
public:
    CallbackScope() { callbackRunning = true; }
    ~CallbackScope() { callbackRunning = false; }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
};

} // namespace

bool insideRtModel()
{
    return callbackRunning;
}

uint16_t RtModel::ask(const ModelCall &call, SKSIM_RT_REPLY &reply, FaultCount &busy)
{
    SKSIM_RT_COMMAND command {};
    command.dev = dev;
    command.rtAddr = rt;
    command.commandWord = call.command;
    command.kind = call.kind;
    command.bus = call.bus;
    command.broadcast = mil1553::isBroadcastCommand(call.command);
    command.subAddr = mil1553::commandSubaddress(call.command);
    const uint16_t field = mil1553::commandWordCount(call.command);
    if (call.kind == SKSIM_RT_MODE_CODE)
        command.modeCode = field;
    else
        command.wordCount = mil1553::commandDataWords(call.command);
    command.dataValid = call.dataValid;
    command.refusal = call.refusal;
    command.dataWordCount = std::min<uint16_t>(call.wordCount, SKSIM_RT_MAX_REPLY_WORDS);
    std::copy_n(call.words, command.dataWordCount, command.dataWords);

    // Transmit vector word answers the pending request: the reply starts without it.
    const bool vectorTaken =
        call.kind == SKSIM_RT_MODE_CODE
        && mil1553::modeCode(field).action == mil1553::ModeAction::SendVectorWord
        && serviceRequest && !call.refusal;
    if (vectorTaken)
        reply.dataWords[0] = vectorWord;
    // The status word that answers transmit vector word still carries the request.
    const uint16_t pending = serviceRequest ? kStatusServiceRequest : 0;
    reply.serviceRequest = serviceRequest && !vectorTaken;
    reply.vectorWord = vectorWord;
    {
        CallbackScope scope;
        callback(user, &command, &reply);
    }
    reply.dataWordCount = std::min<uint16_t>(reply.dataWordCount, SKSIM_RT_MAX_REPLY_WORDS);
    if (reply.busyCommands)
        busy = reply.busyCommands;
    serviceRequest = reply.serviceRequest != 0;
    vectorWord = reply.vectorWord;
    return uint16_t((reply.statusBits | pending) & mil1553::kStatusBitMask);
}

} // namespace sksim
