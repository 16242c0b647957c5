// SPDX-License-Identifier: Apache-2.0
// rtmodel.cpp - a program's RT model behind one of the card's terminals.
#include "rtmodel.h"

#include "modecodes.h"
#include "words.h"

#include <algorithm>
#include <atomic>
#include <cxxabi.h>

namespace sksim {
namespace {

thread_local bool callbackRunning = false;
// Forks whose child this process is: a callback that returns to another count than it left
// returns in a forked child.
std::atomic<uint32_t> forkedChildren {0};

// For as long as it lives: the thread runs a model's callback, with the data lock of `gate`
// given up, and is marked as inside a callback; `calling` says so to a release. On the way
// out, however the callback ends, the lock is taken back and a waiting release is woken.
class CallbackScope {
public:
    CallbackScope(ModelGate &gate, bool &calling) SKSIM_NO_THREAD_SAFETY_ANALYSIS
        : gate(gate), calling(calling)
    {
        calling = true;
        gate.dataLock.unlock();
        callbackRunning = true;
    }
    ~CallbackScope() SKSIM_NO_THREAD_SAFETY_ANALYSIS
    {
        callbackRunning = false;
        gate.dataLock.lock();
        calling = false;
        gate.callbackEnded.notifyAll();
    }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

private:
    ModelGate &gate;
    bool &calling;
};

} // namespace

bool insideRtModel()
{
    return callbackRunning;
}

void noteForkedChild()
{
    forkedChildren.fetch_add(1, std::memory_order_relaxed);
}

std::optional<uint16_t> RtModel::ask(const ModelCall &call, SKSIM_RT_REPLY &reply,
                                     FaultCount &busy)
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
    // A release may retire the model while its callback runs: this call keeps what it was
    // asked with.
    const SKSIM_RT_MODEL_FN function = callback;
    void *const context = user;
    const uint32_t forks = forkedChildren.load(std::memory_order_relaxed);
    bool answered = true;
    {
        CallbackScope scope(*gate, inCallback);
        try {
            function(context, &command, &reply);
        } catch (const abi::__forced_unwind &) {
            // The thread is being cancelled or exits: that must go on.
            throw;
        } catch (...) {
            // A C++ model's exception must not leave through the C callback's caller: the
            // model failed this answer.
            answered = false;
        }
    }
    if (forks != forkedChildren.load(std::memory_order_relaxed))
        throw ForkedChild {};
    if (!answered)
        return std::nullopt;
    reply.dataWordCount = std::min<uint16_t>(reply.dataWordCount, SKSIM_RT_MAX_REPLY_WORDS);
    if (reply.busyCommands)
        busy = reply.busyCommands;
    serviceRequest = reply.serviceRequest != 0;
    vectorWord = reply.vectorWord;
    return uint16_t((reply.statusBits | pending) & mil1553::kStatusBitMask);
}

} // namespace sksim
