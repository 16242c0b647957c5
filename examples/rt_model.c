/* SPDX-License-Identifier: Apache-2.0 */
/*
 * rt_model - a remote terminal of one's own on the simulated card: RT 7 is an integrator, a
 * small subsystem that adds up the rates the bus controller writes to it and reports the sum.
 * The bus controller program beside it checks what the subsystem reports, as the test of a
 * real BC program would.
 *
 *   rt_model [ldn]      logical device number of the channel (0-31), 0 by default
 *
 * Every pass of the schedule (major frame 100) the BC writes one rate word to RT 7 subaddress 1
 * and reads two words back from its subaddress 2: the sum so far and the rates taken. When the
 * sum passes LIMIT the integrator raises service request with vector word VECTOR_LIMIT; the
 * status words show it (0x0100) until the BC takes the vector word with mode code 16, which
 * this BC does every pass.
 *
 * It runs on the card's manual clock, so that each pass runs when the program asks and the
 * result does not depend on the machine's speed. The model's callback runs on this thread,
 * inside sksimRunFrames; it must not call back into the channel (docs/simulated-bus.md).
 *
 * Build it against the installed library with
 *     cc rt_model.c $(pkg-config --cflags --libs skarnel) -o rt_model
 * or with CMake through find_package(skarnel) (CMakeLists.txt beside this file).
 *
 * Exit status: 0 when the integrator reported what was written, 1 when not, 2 for a malformed
 * argument.
 */
#include <skarnel.h>
#include <skarnel_sim.h>

#include <stdio.h>
#include <stdlib.h>

#define INTEGRATOR_RT 7
#define RATE_SUBADDRESS 1
#define SUM_SUBADDRESS 2
#define TRANSMIT_VECTOR_WORD 16
#define LIMIT 1000
#define VECTOR_LIMIT 0x0001     /* "the sum passed its limit" */
#define PASSES 10
#define MAJOR_FRAME 100

/* The subsystem's state, reached through the callback's user pointer. */
struct integrator {
    uint16_t sum;
    uint16_t rates;         /* rates taken */
    int limitReported;      /* service request raised for the limit */
};

/* Told of every command RT 7 receives, it answers as the subsystem: takes a valid rate, sends
 * the sum and the count, and raises service request once the sum passes its limit. */
static void integrate(void *user, const SKSIM_RT_COMMAND *command, SKSIM_RT_REPLY *reply)
{
    struct integrator *state = user;

    if (command->kind == SKSIM_RT_RECEIVE && command->subAddr == RATE_SUBADDRESS
        && command->dataValid && !command->refusal) {
        state->sum = (uint16_t)(state->sum + command->dataWords[0]);
        ++state->rates;
    } else if (command->kind == SKSIM_RT_TRANSMIT && command->subAddr == SUM_SUBADDRESS) {
        reply->dataWords[0] = state->sum;
        reply->dataWords[1] = state->rates;
    }
    if (state->sum > LIMIT && !state->limitReported) {
        reply->serviceRequest = 1;
        reply->vectorWord = VECTOR_LIMIT;
        state->limitReported = 1;
    }
}

static int succeeded(const char *call, int16_t status)
{
    char text[256];
    if (status == SK_OK)
        return 1;
    skGetErrorText(status, text, sizeof text);
    text[sizeof text - 1] = '\0';
    fprintf(stderr, "rt_model: %s failed (%d): %s\n", call, status, text);
    return 0;
}

/* Data block 1 holds the rate, 2 takes the sum, 3 the vector word; message n uses block n. */
static int buildSchedule(int16_t dev)
{
    static const uint16_t opcodes[] = {1, 2, 3};
    const uint16_t rate = 0;
    uint32_t id;

    if (!succeeded("skBCDataBlkCreate", skBCDataBlkCreate(dev, 1, 1, &rate, 1))
        || !succeeded("skBCDataBlkCreate", skBCDataBlkCreate(dev, 2, 2, NULL, 0))
        || !succeeded("skBCDataBlkCreate", skBCDataBlkCreate(dev, 3, 1, NULL, 0))
        || !succeeded("skBCMsgCreateBCtoRT", skBCMsgCreateBCtoRT(dev, 1, 1, INTEGRATOR_RT,
                                                                 RATE_SUBADDRESS, 1, 0, 0))
        || !succeeded("skBCMsgCreateRTtoBC", skBCMsgCreateRTtoBC(dev, 2, 2, INTEGRATOR_RT,
                                                                 SUM_SUBADDRESS, 2, 0, 0))
        || !succeeded("skBCMsgCreateMode", skBCMsgCreateMode(dev, 3, 3, INTEGRATOR_RT, 1,
                                                             TRANSMIT_VECTOR_WORD, 0, 0)))
        return 0;
    for (id = 1; id <= 3; ++id)
        if (!succeeded("skBCOpCodeCreate", skBCOpCodeCreate(dev, id, SK_OPCODE_MESSAGE,
                                                            SK_CONDITION_ALWAYS, id, 0, 0)))
            return 0;
    return succeeded("skBCFrameCreate",
                     skBCFrameCreate(dev, MAJOR_FRAME, SK_FRAME_MAJOR, opcodes, 3, 1000, 0))
        && succeeded("skBCInstallHBuf", skBCInstallHBuf(dev, 5000));
}

/* Runs the passes: before each the BC writes a new rate; after it, it reads the three
 * transfers and checks the sum. Returns 1 when every pass reported what was written. */
static int runPasses(int16_t dev)
{
    uint16_t expected = 0;
    int pass, ok = 1;

    for (pass = 1; pass <= PASSES; ++pass) {
        const uint16_t rate = (uint16_t)(pass * 37);
        MSGSTRUCT msg[3];
        uint32_t unread = 0, lost = 0;
        int i;

        if (!succeeded("skBCDataBlkWrite", skBCDataBlkWrite(dev, 1, &rate, 1, 0))
            || !succeeded("sksimRunFrames", sksimRunFrames(dev, 1)))
            return 0;
        expected = (uint16_t)(expected + rate);
        for (i = 0; i < 3; ++i)
            if (!succeeded("skBCGetHBufMsgDecoded",
                           skBCGetHBufMsgDecoded(dev, &msg[i], &unread, &lost, 0))
                || unread == 0) {
                fprintf(stderr, "rt_model: pass %d has fewer than 3 transfers\n", pass);
                return 0;
            }
        printf("pass %2d  rate %4u  sum %5u  rates %2u  status %04X  vector %04X\n", pass, rate,
               msg[1].dataWords[0], msg[1].dataWords[1], msg[1].statusWord1,
               msg[2].dataWords[0]);
        if (msg[1].dataWordCount != 2 || msg[1].dataWords[0] != expected
            || msg[1].dataWords[1] != pass) {
            fprintf(stderr, "rt_model: pass %d: the integrator reports %u, the BC wrote %u\n",
                    pass, msg[1].dataWords[0], expected);
            ok = 0;
        }
    }
    return ok;
}

int main(int argc, char **argv)
{
    struct integrator state = {0, 0, 0};
    char *end = NULL;
    const long value = argc == 2 ? strtol(argv[1], &end, 10) : 0;
    const int16_t dev = (int16_t)value;
    int ok;

    if (argc > 2 || (argc == 2 && (end == argv[1] || *end != '\0')) || value < 0
        || value > SK_MAX_DEVICE) {
        fprintf(stderr, "usage: rt_model [ldn]    (logical device number 0-%d, default 0)\n",
                SK_MAX_DEVICE);
        return 2;
    }

    /* The model and the clock belong to the card: they are set before the channel is. */
    if (!succeeded("sksimSetRtModel", sksimSetRtModel(dev, INTEGRATOR_RT, integrate, &state))
        || !succeeded("sksimSetManualClock", sksimSetManualClock(dev, 1))
        || !succeeded("skInitialize", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0)))
        return 1;
    ok = buildSchedule(dev) && succeeded("skBCStart", skBCStart(dev, MAJOR_FRAME, -1))
         && runPasses(dev) && succeeded("skBCStop", skBCStop(dev));
    ok = succeeded("skFree", skFree(dev)) && ok;
    /* Released, no callback runs any more: the state may go. */
    ok = succeeded("sksimSetRtModel", sksimSetRtModel(dev, INTEGRATOR_RT, NULL, NULL)) && ok;
    if (ok && !state.limitReported) {
        fprintf(stderr, "rt_model: the sum never passed %d\n", LIMIT);
        ok = 0;
    }
    return ok ? 0 : 1;
}
