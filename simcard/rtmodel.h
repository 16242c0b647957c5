/* SPDX-License-Identifier: Apache-2.0 */
// rtmodel.h - a program's model of the subsystem behind one of the card's terminals: its C
// callback (skarnel_sim.h), what its replies leave for the next commands, and the guard that
// refuses calls back into a channel while a callback runs.
#ifndef SKSIM_RTMODEL_H
#define SKSIM_RTMODEL_H

#include "config.h"
#include "mutex.h"
#include "skarnel_sim.h"

#include <cstdint>
#include <optional>

namespace sksim {

// True while this thread runs an RT model's callback, in the middle of a transfer: it must not
// wait for a channel.
bool insideRtModel();

// Thrown on the way back from a callback that forked, in the child: the child's card has
// dropped the run the callback was part of, and the bus engine leaves it (Engine::run).
struct ForkedChild {};
// Called in a forked child, before anything else of the card runs there.
void noteForkedChild();

// The data lock of a model's channel, which the bus engine holds through a transfer and gives
// up while a callback runs, so that the channel's other callers never wait for a model; and
// the end of a callback, which a release of the model waits for.
struct ModelGate {
    explicit ModelGate(Mutex &dataLock) : dataLock(dataLock) {}
    Mutex &dataLock;
    Condition callbackEnded;
};

// What the terminal tells a model of one command.
struct ModelCall {
    uint16_t command;
    uint16_t kind;              // SKSIM_RT_RECEIVE, SKSIM_RT_TRANSMIT or SKSIM_RT_MODE_CODE
    uint8_t bus;                // SKSIM_BUS_A or SKSIM_BUS_B
    const uint16_t *words;      // the data words that reached the terminal
    uint16_t wordCount;
    bool dataValid;
    uint16_t refusal;           // the bits with which a fault refuses the command
};

class RtModel {
public:
    RtModel() = default;
    RtModel(SKSIM_RT_MODEL_FN callback, void *user, int16_t dev, uint16_t rt, ModelGate &gate)
        : callback(callback), user(user), dev(dev), rt(rt), gate(&gate)
    {
    }

    bool installed() const { return callback != nullptr; }
    // Asks the model about `call`, with the data lock of `gate` held, which the callback runs
    // without; `reply` holds what the terminal would do and comes back checked. Returns the
    // status bits of this command's answer, or none when the callback failed (threw): the RT
    // then does not answer. A reply's busy count goes into `busy`, its service request stays
    // pending for the next commands.
    std::optional<uint16_t> ask(const ModelCall &call, SKSIM_RT_REPLY &reply, FaultCount &busy);

    // With the data lock held: a callback of this model runs now.
    bool calling() const { return inCallback; }
    // With the data lock held, before the model is replaced: no callback starts any more.
    void retire() { callback = nullptr; }
    // In a forked child: the thread that ran a callback does not exist there.
    void forgetCallInForkedChild() { inCallback = false; }

private:
    SKSIM_RT_MODEL_FN callback = nullptr;
    void *user = nullptr;
    int16_t dev = 0;
    uint16_t rt = 0;
    ModelGate *gate = nullptr;
    bool inCallback = false;
    bool serviceRequest = false;    // until the BC takes the vector word
    uint16_t vectorWord = 0;
};

} // namespace sksim

#endif
