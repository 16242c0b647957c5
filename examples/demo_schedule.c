/* SPDX-License-Identifier: Apache-2.0 */
/*
 * demo_schedule - a bus controller program of its own on a MIL-STD-1553 channel, through the
 * channel library interface skarnel.h alone: it builds the demonstration schedule, runs it
 * until each of its four messages has been transferred once, prints those four transfers, and
 * frees the channel.
 *
 *   demo_schedule [ldn]      logical device number of the channel (0-31), 0 by default
 *
 * The schedule: Msg 1 and Msg 3 send 32 data words to RT 1 and RT 3 (BC to RT), Msg 2 and
 * Msg 4 fetch 32 words from them (RT to BC). Minor frame 1 runs Msg 1 and Msg 2, minor frame 2
 * Msg 3 and Msg 4, and major frame 100 calls both, every 100 ms.
 *
 * Build it against the installed library with
 *     cc demo_schedule.c $(pkg-config --cflags --libs skarnel) -o demo_schedule
 * or with CMake through find_package(skarnel) (CMakeLists.txt beside this file). Against a
 * prefix the loader does not search, add -Wl,-rpath,$(pkg-config --variable=libdir skarnel)
 * or start it with LD_LIBRARY_PATH set to that folder. On the simulated card,
 * SKARNEL_SIM=card=NAME gives the program channels nobody else uses.
 *
 * Exit status: 0 when every call succeeded and all four messages came back, 1 when not, 2 for
 * a malformed argument.
 */
#define _POSIX_C_SOURCE 200809L

#include <skarnel.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define MESSAGE_COUNT 4
#define MAJOR_FRAME 100
#define MAJOR_FRAME_TIME 1000  /* 100 us units: a pass every 100 ms */
#define HOST_BUFFER_WORDS 32768 /* room for 655 transfers */
#define WAIT_MS 2000           /* how long to wait for the four transfers */

/* Message n (1-4) uses data block n and is run by opcode n; opcodes 100 and 101 call the minor
 * frames. Object ids are the program's choice; they only have to be unique per kind. */
struct message {
    const char *name;
    uint16_t rt;
    uint16_t subaddress;
    int rtTransmits; /* 0: BC to RT, 1: RT to BC */
};

static const struct message messages[MESSAGE_COUNT] = {
    {"Msg 1", 1, 1, 0},
    {"Msg 2", 1, 2, 1},
    {"Msg 3", 3, 3, 0},
    {"Msg 4", 3, 4, 1},
};

/* Every call returns a status: SK_OK (0) or a negative code that skGetErrorText explains.
 * Prints the failed call with that text and returns 0; returns 1 on success. */
static int succeeded(const char *call, int16_t status)
{
    char text[256];
    if (status == SK_OK)
        return 1;
    skGetErrorText(status, text, sizeof text);
    text[sizeof text - 1] = '\0';
    fprintf(stderr, "demo_schedule: %s failed (%d): %s\n", call, status, text);
    return 0;
}

/* Schedule objects can be made only while the bus controller is stopped, and in any order:
 * a reference to an object not made yet is resolved at skBCStart. */
static int buildSchedule(int16_t dev)
{
    static const uint16_t minorFrame1[] = {1, 2}, minorFrame2[] = {3, 4};
    static const uint16_t majorFrame[] = {100, 101};
    uint32_t id;

    for (id = 1; id <= MESSAGE_COUNT; ++id) {
        const struct message *m = &messages[id - 1];
        uint16_t words[SK_MSG_MAX_WORDS];
        int16_t status;
        int i;

        /* What a BC-to-RT message sends, or where an RT-to-BC message stores what it gets. */
        for (i = 0; i < SK_MSG_MAX_WORDS; ++i)
            words[i] = (uint16_t)(id << 8 | i);
        if (!succeeded("skBCDataBlkCreate",
                       skBCDataBlkCreate(dev, id, SK_MSG_MAX_WORDS, words, SK_MSG_MAX_WORDS)))
            return 0;

        /* Word count 0 means 32; gap 0 is the shortest intermessage gap; bus A. */
        status = m->rtTransmits
                     ? skBCMsgCreateRTtoBC(dev, id, id, m->rt, m->subaddress, 0, 0, SK_MSG_BUS_A)
                     : skBCMsgCreateBCtoRT(dev, id, id, m->rt, m->subaddress, 0, 0, SK_MSG_BUS_A);
        if (!succeeded(m->rtTransmits ? "skBCMsgCreateRTtoBC" : "skBCMsgCreateBCtoRT", status)
            || !succeeded("skBCOpCodeCreate", skBCOpCodeCreate(dev, id, SK_OPCODE_MESSAGE,
                                                               SK_CONDITION_ALWAYS, id, 0, 0)))
            return 0;
    }
    return succeeded("skBCOpCodeCreate", skBCOpCodeCreate(dev, 100, SK_OPCODE_CALL_FRAME,
                                                          SK_CONDITION_ALWAYS, 1, 0, 0))
        && succeeded("skBCOpCodeCreate", skBCOpCodeCreate(dev, 101, SK_OPCODE_CALL_FRAME,
                                                          SK_CONDITION_ALWAYS, 2, 0, 0))
        && succeeded("skBCFrameCreate",
                     skBCFrameCreate(dev, 1, SK_FRAME_MINOR, minorFrame1, 2, 0, 0))
        && succeeded("skBCFrameCreate",
                     skBCFrameCreate(dev, 2, SK_FRAME_MINOR, minorFrame2, 2, 0, 0))
        && succeeded("skBCFrameCreate", skBCFrameCreate(dev, MAJOR_FRAME, SK_FRAME_MAJOR,
                                                        majorFrame, 2, MAJOR_FRAME_TIME, 0))
        /* Completed transfers are read from the host buffer. */
        && succeeded("skBCInstallHBuf", skBCInstallHBuf(dev, HOST_BUFFER_WORDS));
}

/* One transfer: who talked to whom, on which bus, when, the RT's answer and the data words. */
static void printTransfer(const struct message *m, const MSGSTRUCT *msg)
{
    uint16_t rt, tr, subaddress, wordCount;
    const char *type = skGetMsgTypeText(msg->msgType);
    const char *error = skGetBlkStatusText(SK_MODE_BC, msg->blockStatus);
    int i;

    skCmdWordParse(msg->cmdWord1, &rt, &tr, &subaddress, &wordCount);
    /* The time tag counts 2 us units from skBCStart and wraps at 16 bits. */
    printf("%s  %-8s  command %04X: RT %u %s subaddress %u, %u words  bus %c  at %u us\n",
           m->name, type ? type : "?", msg->cmdWord1, rt, tr ? "transmits from" : "receives on",
           subaddress, wordCount ? wordCount : 32u, msg->blockStatus & SK_BSW_BUS_B ? 'B' : 'A',
           msg->timeTag * 2u);
    if (msg->statusWord1Valid)
        printf("       status word %04X", msg->statusWord1);
    else
        printf("       no status word");
    printf(", block status %04X: %s\n", msg->blockStatus, error ? error : "no error");
    for (i = 0; i < msg->dataWordCount && i < SK_MSG_MAX_WORDS; ++i)
        printf("%s%04X%s", i % 8 == 0 ? "       " : "", msg->dataWords[i],
               i % 8 == 7 || i + 1 == msg->dataWordCount ? "\n" : " ");
}

/* Reads the host buffer until each message has come back once or WAIT_MS has passed; keeps the
 * first transfer of each message. Returns the number of messages seen. */
static int readTransfers(int16_t dev, MSGSTRUCT first[MESSAGE_COUNT])
{
    const struct timespec pause = {0, 1000000}; /* 1 ms between reads of an empty buffer */
    int seen[MESSAGE_COUNT] = {0};
    int seenCount = 0, waitedMs = 0;

    while (seenCount < MESSAGE_COUNT && waitedMs < WAIT_MS) {
        MSGSTRUCT msg;
        uint32_t unread = 0, lost = 0;
        uint16_t rt, tr, subaddress, wordCount;
        int i;

        if (!succeeded("skBCGetHBufMsgDecoded",
                       skBCGetHBufMsgDecoded(dev, &msg, &unread, &lost, 0)))
            break;
        if (unread == 0) { /* nothing new: msg was left untouched */
            nanosleep(&pause, NULL);
            ++waitedMs;
            continue;
        }
        /* The command word tells which message the transfer belongs to. */
        skCmdWordParse(msg.cmdWord1, &rt, &tr, &subaddress, &wordCount);
        for (i = 0; i < MESSAGE_COUNT; ++i) {
            if (!seen[i] && messages[i].rt == rt && messages[i].subaddress == subaddress) {
                first[i] = msg;
                seen[i] = 1;
                ++seenCount;
            }
        }
    }
    return seenCount;
}

/* The logical device number from the command line: 0-31, default 0; -1 when malformed. */
static int16_t deviceArgument(int argc, char **argv)
{
    char *end;
    long value;
    if (argc == 1)
        return 0;
    value = strtol(argv[1], &end, 10);
    if (argc > 2 || end == argv[1] || *end != '\0' || value < 0 || value > SK_MAX_DEVICE)
        return -1;
    return (int16_t)value;
}

int main(int argc, char **argv)
{
    MSGSTRUCT first[MESSAGE_COUNT];
    const int16_t dev = deviceArgument(argc, argv);
    int seen = 0, ok, i;

    if (dev < 0) {
        fprintf(stderr, "usage: demo_schedule [ldn]    (logical device number 0-%d, default 0)\n",
                SK_MAX_DEVICE);
        return 2;
    }
    /* The channel is this process's from skInitialize to skFree. */
    if (!succeeded("skInitialize", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0)))
        return 1;
    ok = buildSchedule(dev) && succeeded("skBCStart", skBCStart(dev, MAJOR_FRAME, -1));
    if (ok) {
        seen = readTransfers(dev, first);
        ok = succeeded("skBCStop", skBCStop(dev));
    }
    /* Freeing releases every object made on the channel. */
    ok = succeeded("skFree", skFree(dev)) && ok;
    if (!ok)
        return 1;

    if (seen < MESSAGE_COUNT) {
        fprintf(stderr, "demo_schedule: only %d of the %d messages came back within %d ms\n",
                seen, MESSAGE_COUNT, WAIT_MS);
        return 1;
    }
    for (i = 0; i < MESSAGE_COUNT; ++i)
        printTransfer(&messages[i], &first[i]);
    return 0;
}
