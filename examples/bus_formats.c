/* SPDX-License-Identifier: Apache-2.0 */
/*
 * bus_formats - mode codes and an RT-to-RT transfer through the channel library interface
 * skarnel.h alone: one pass of four messages, run once, after which the bus controller stops
 * by itself.
 *
 *   bus_formats [ldn]      logical device number of the channel (0-31), 0 by default
 *
 *   1. synchronize with data word, broadcast to every RT: the BC sends the word, no RT answers
 *   2. transmit status word to RT 1: its status word shows that it took the broadcast
 *      (broadcast received, 0x0010), which no other command could show
 *   3. RT 3 sends 4 words from its subaddress 4 to RT 1 subaddress 5 (RT to RT): both RTs answer
 *   4. transmit status word to RT 1 again: the RT-to-RT command cleared broadcast received
 *
 * Build it like demo_schedule.c beside it:
 *     cc bus_formats.c $(pkg-config --cflags --libs skarnel) -o bus_formats
 *
 * Exit status: 0 when every call succeeded and the four transfers came back as the standard
 * says, 1 when not, 2 for a malformed argument.
 */
#define _POSIX_C_SOURCE 200809L

#include <skarnel.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define MESSAGE_COUNT 4
#define MAJOR_FRAME 10
#define SYNC_WORD 0x1553
#define BROADCAST_RECEIVED 0x0010
#define WAIT_MS 2000

static int succeeded(const char *call, int16_t status)
{
    char text[256];
    if (status == SK_OK)
        return 1;
    skGetErrorText(status, text, sizeof text);
    text[sizeof text - 1] = '\0';
    fprintf(stderr, "bus_formats: %s failed (%d): %s\n", call, status, text);
    return 0;
}

/* Message n runs as opcode n; only the synchronize word and the RT-to-RT transfer need a data
 * block (1 and 3): a mode code without data word names data block 0. */
static int buildSchedule(int16_t dev)
{
    static const uint16_t syncWord[1] = {SYNC_WORD};
    static const uint16_t opcodes[MESSAGE_COUNT] = {1, 2, 3, 4};
    const uint32_t options = SK_MSG_BUS_A;
    uint32_t id;

    if (!succeeded("skBCDataBlkCreate", skBCDataBlkCreate(dev, 1, 1, syncWord, 1))
        || !succeeded("skBCDataBlkCreate", skBCDataBlkCreate(dev, 3, 4, NULL, 0))
        /* RT 31, T/R 0, mode code 17; the BC sends word 0 of data block 1. */
        || !succeeded("skBCMsgCreateMode", skBCMsgCreateMode(dev, 1, 1, 31, 0, 17, 0, options))
        /* RT 1, T/R 1, mode code 2, no data word. */
        || !succeeded("skBCMsgCreateMode", skBCMsgCreateMode(dev, 2, 0, 1, 1, 2, 0, options))
        /* To RT 1 subaddress 5, from RT 3 subaddress 4, 4 words into data block 3. */
        || !succeeded("skBCMsgCreateRTtoRT",
                      skBCMsgCreateRTtoRT(dev, 3, 3, 1, 5, 3, 4, 4, 0, options))
        || !succeeded("skBCMsgCreateMode", skBCMsgCreateMode(dev, 4, 0, 1, 1, 2, 0, options)))
        return 0;
    for (id = 1; id <= MESSAGE_COUNT; ++id)
        if (!succeeded("skBCOpCodeCreate",
                       skBCOpCodeCreate(dev, id, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, id, 0, 0)))
            return 0;
    return succeeded("skBCFrameCreate",
                     skBCFrameCreate(dev, MAJOR_FRAME, SK_FRAME_MAJOR, opcodes, MESSAGE_COUNT, 0, 0))
        && succeeded("skBCInstallHBuf", skBCInstallHBuf(dev, 1000));
}

static void printTransfer(const MSGSTRUCT *msg)
{
    const char *type = skGetMsgTypeText(msg->msgType);
    const char *error = skGetBlkStatusText(SK_MODE_BC, msg->blockStatus);
    int i;

    printf("%-32s command %04X", type ? type : "?", msg->cmdWord1);
    if (msg->cmdWord2Valid)
        printf(" then %04X", msg->cmdWord2);
    if (msg->statusWord1Valid)
        printf("  status %04X", msg->statusWord1);
    if (msg->statusWord2Valid)
        printf(" then %04X", msg->statusWord2);
    printf("  %s\n", error ? error : "no error");
    for (i = 0; i < msg->dataWordCount && i < SK_MSG_MAX_WORDS; ++i)
        printf("%s%04X%s", i == 0 ? "    data " : "", msg->dataWords[i],
               i + 1 == msg->dataWordCount ? "\n" : " ");
}

/* Waits until the counted run has stopped by itself, then reads its transfers. */
static int readTransfers(int16_t dev, MSGSTRUCT records[MESSAGE_COUNT])
{
    const struct timespec pause = {0, 1000000};
    uint32_t state = SK_BC_RUNNING;
    int count = 0, waitedMs;

    for (waitedMs = 0; state == SK_BC_RUNNING && waitedMs < WAIT_MS; ++waitedMs) {
        nanosleep(&pause, NULL);
        if (!succeeded("skBCGetState", skBCGetState(dev, &state)))
            return 0;
    }
    while (count < MESSAGE_COUNT) {
        uint32_t unread = 0, lost = 0;
        if (!succeeded("skBCGetHBufMsgDecoded",
                       skBCGetHBufMsgDecoded(dev, &records[count], &unread, &lost, 0))
            || unread == 0)
            break;
        printTransfer(&records[count++]);
    }
    return count;
}

int main(int argc, char **argv)
{
    MSGSTRUCT records[MESSAGE_COUNT];
    uint16_t received[4];
    char *end = NULL;
    long ldn = argc > 1 ? strtol(argv[1], &end, 10) : 0;
    int16_t dev;
    int ok;

    if (argc > 2 || (argc > 1 && (*end != '\0' || ldn < 0 || ldn > SK_MAX_DEVICE))) {
        fprintf(stderr, "usage: bus_formats [ldn]   (ldn 0-31)\n");
        return 2;
    }
    dev = (int16_t)ldn;
    if (!succeeded("skInitialize", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0)))
        return 1;
    ok = buildSchedule(dev) && succeeded("skBCStart", skBCStart(dev, MAJOR_FRAME, 1))
         && readTransfers(dev, records) == MESSAGE_COUNT
         && succeeded("skBCDataBlkRead", skBCDataBlkRead(dev, 3, received, 4, 0));
    if (ok) {
        printf("data block 3 holds %04X %04X %04X %04X\n", received[0], received[1],
               received[2], received[3]);
        /* Broadcast received shows in the status word of transmit status word after the
         * broadcast, and is gone after the next command. */
        ok = !records[0].statusWord1Valid && records[1].statusWord1Valid
             && (records[1].statusWord1 & BROADCAST_RECEIVED) && records[2].statusWord1Valid
             && records[2].statusWord2Valid && records[3].statusWord1Valid
             && !(records[3].statusWord1 & BROADCAST_RECEIVED)
             && records[2].dataWords[1] == received[1];
        if (!ok)
            fprintf(stderr, "bus_formats: the transfers did not come back as expected\n");
    }
    skBCStop(dev);
    return succeeded("skFree", skFree(dev)) && ok ? 0 : 1;
}
