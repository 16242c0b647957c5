/* SPDX-License-Identifier: Apache-2.0 */
/*
 * skdemo.h - the demonstration program's schedule, built through skarnel.h alone, for the
 * card's tests, fuzzers and benchmarks and the Windows client. Plain C, no Qt.
 *
 * The program builds the same schedule with code of its own; its window tests check that code
 * call by call, and the card's tests check this one against the bus.
 */
#ifndef SKDEMO_H
#define SKDEMO_H

#include "skarnel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Major frame 100 calls minor frames 1 (messages 1, 2) and 2 (messages 3, 4); message n uses
 * data block n and opcode n: Msg 1 to RT 1 SA 1, Msg 2 from RT 1 SA 2, Msg 3 to RT 3 SA 3,
 * Msg 4 from RT 3 SA 4, 32 words each. */
#define SKDEMO_MAJOR_FRAME      100
#define SKDEMO_FRAME_TIME       1000    /* 100 us units: a pass every 100 ms */
#define SKDEMO_HBUF_WORDS       32768   /* host buffer: room for 655 transfers */

/* Command words of the four messages. */
#define SKDEMO_CMD_MSG1         0x0820
#define SKDEMO_CMD_MSG2         0x0C40
#define SKDEMO_CMD_MSG3         0x1860
#define SKDEMO_CMD_MSG4         0x1C80

/* One answered 32-word transfer on the bus, in us: command, 32 data words, the RT's response
 * time and its status word (or command, response time, status and data), and the gap after it. */
#define SKDEMO_TRANSFER_US      (20 + 32 * 20 + 8 + 20)
#define SKDEMO_GAP_US           4

/* Creates the data blocks (1 and 2 hold 1, 2, 3, 4 repeated, 3 and 4 hold 0..31), messages
 * with `options`, opcodes and frames of the schedule, major frame 100 with `frameTime`, and a
 * host buffer of `hbufWords`, on initialised channel `dev`. Returns SK_OK or the status of the
 * first call that failed, whose name goes into `*failedCall` when that is not null. */
int16_t skdemoCreateSchedule(int16_t dev, uint32_t options, uint32_t frameTime,
                             uint32_t hbufWords, const char **failedCall);

#ifdef __cplusplus
}
#endif

#endif
