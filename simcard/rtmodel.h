/* SPDX-License-Identifier: Apache-2.0 */
// rtmodel.h - a program's model of the subsystem behind one of the card's terminals: its C
// callback (skarnel_sim.h), what its replies leave for the next commands, and the guard that
// refuses calls back into a channel while a callback runs.
#ifndef SKSIM_RTMODEL_H
#define SKSIM_RTMODEL_H

#include "config.h"
#include "skarnel_sim.h"

#include <cstdint>

namespace sksim {

// True while this thread runs an RT model's callback, with a channel held: it must not wait
// for a channel.
bool insideRtModel();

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
    RtModel(SKSIM_RT_MODEL_FN callback, void *user, int16_t dev, uint16_t rt)
        : callback(callback), user(user), dev(dev), rt(rt)
    {
    }

    bool installed() const { return callback != nullptr; }
    // Asks the model about `call`; `reply` holds what the terminal would do and comes back
    // checked. Returns the status bits of this command's answer. A reply's busy count goes
    // into `busy`, its service request stays pending for the next commands.
    uint16_t ask(const ModelCall &call, SKSIM_RT_REPLY &reply, FaultCount &busy);

private:
    SKSIM_RT_MODEL_FN callback = nullptr;
    void *user = nullptr;
    int16_t dev = 0;
    uint16_t rt = 0;
    bool serviceRequest = false;    // until the BC takes the vector word
    uint16_t vectorWord = 0;
};

} // namespace sksim

#endif
