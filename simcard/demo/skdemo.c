/* SPDX-License-Identifier: Apache-2.0 */
/* skdemo.c - the demonstration program's schedule, built through skarnel.h. */
#include "skdemo.h"

/* Makes one call; when it fails, names the operation and returns its status. */
#define SKDEMO_CALL(operation, ...)                    \
    do {                                               \
        const int16_t status = operation(__VA_ARGS__); \
        if (status != SK_OK) {                         \
            if (failedCall)                            \
                *failedCall = #operation;              \
            return status;                             \
        }                                              \
    } while (0)

/* Builds from the bottom up, data blocks, messages, opcodes, then frames, which refer to one
   another by number. The first call that fails returns its status at once, and nothing created
   before it is undone here. */
int16_t skdemoCreateSchedule(int16_t dev, uint32_t options, uint32_t frameTime,
                             uint32_t hbufWords, const char **failedCall)
{
    static const uint16_t minor1[] = {1, 2}, minor2[] = {3, 4}, major[] = {100, 101};
    uint16_t pattern[SK_MSG_MAX_WORDS], ramp[SK_MSG_MAX_WORDS];
    uint32_t id;
    int i;

    for (i = 0; i < SK_MSG_MAX_WORDS; ++i) {
        pattern[i] = (uint16_t)(i % 4 + 1);
        ramp[i] = (uint16_t)i;
    }
    for (id = 1; id <= 4; ++id)
        SKDEMO_CALL(skBCDataBlkCreate, dev, id, 32, id <= 2 ? pattern : ramp, 32);
    /* The id doubles as subaddress, data block and opcode number, and its parity picks the
       direction: id 3 is odd, so message 3 goes to RT 3, while id 4 reads from it. */
    for (id = 1; id <= 4; ++id) {
        const uint32_t rt = id <= 2 ? 1 : 3;
        if (id % 2)
            SKDEMO_CALL(skBCMsgCreateBCtoRT, dev, id, id, rt, id, 0, 0, options);
        else
            SKDEMO_CALL(skBCMsgCreateRTtoBC, dev, id, id, rt, id, 0, 0, options);
        SKDEMO_CALL(skBCOpCodeCreate, dev, id, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, id, 0, 0);
    }
    /* Opcodes 100 and 101 name minor frames 1 and 2 before those are created below. A frame's list
       holds opcode numbers, hence 100 and 101 in major. */
    SKDEMO_CALL(skBCOpCodeCreate, dev, 100, SK_OPCODE_CALL_FRAME, SK_CONDITION_ALWAYS, 1, 0, 0);
    SKDEMO_CALL(skBCOpCodeCreate, dev, 101, SK_OPCODE_CALL_FRAME, SK_CONDITION_ALWAYS, 2, 0, 0);
    /* A minor frame time of 0 adds no padding, so frame 2 follows frame 1 directly. */
    SKDEMO_CALL(skBCFrameCreate, dev, 1, SK_FRAME_MINOR, minor1, 2, 0, 0);
    SKDEMO_CALL(skBCFrameCreate, dev, 2, SK_FRAME_MINOR, minor2, 2, 0, 0);
    SKDEMO_CALL(skBCFrameCreate, dev, SKDEMO_MAJOR_FRAME, SK_FRAME_MAJOR, major, 2, frameTime, 0);
    SKDEMO_CALL(skBCInstallHBuf, dev, hbufWords);
    return SK_OK;
}
