/*
 * skclient - console client of skarnel.dll: runs the demonstration schedule on one channel for
 * half a second and prints the transfers it reads back.
 *
 *   skclient [ldn]      logical device number, 0 by default
 *
 * It calls every operation of skarnel.h and binds them all by ordinal, like the window program.
 * Exit status 0 when every step succeeded and transfers of all four messages were read.
 */
#include "skarnel.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

enum { kMajorFrame = 100, kRunMs = 500, kOptions = SK_MSG_BUS_A | SK_MSG_RETRY };

static int16_t dev;

/* Prints the failed step with the library's text for its status; returns whether it passed. */
static int check(const char *step, int16_t status)
{
    char text[250] = {0};
    if (status == SK_OK)
        return 1;
    skGetErrorText(status, text, sizeof text - 1);
    fprintf(stderr, "skclient: %s failed (%d): %s\n", step, status, text);
    return 0;
}

/* Msg 1 and Msg 3 go to RTs 1 and 3, Msg 2 and Msg 4 come back from them; minor frames 1 and 2
 * hold two messages each, and major frame 100 calls both every 100 ms. */
static int buildSchedule(void)
{
    static const uint16_t minor1[] = {1, 2}, minor2[] = {3, 4}, major[] = {100, 101};
    uint16_t words[SK_MSG_MAX_WORDS];
    uint32_t id;
    for (id = 1; id <= 4; ++id) {
        const uint32_t rt = id <= 2 ? 1 : 3;
        int i;
        for (i = 0; i < SK_MSG_MAX_WORDS; ++i)
            words[i] = (uint16_t)(id << 8 | i);
        if (!check("skBCDataBlkCreate", skBCDataBlkCreate(dev, id, 32, words, 32)))
            return 0;
        if (!check(id % 2 ? "skBCMsgCreateBCtoRT" : "skBCMsgCreateRTtoBC",
                   id % 2 ? skBCMsgCreateBCtoRT(dev, id, id, rt, id, 0, 0, kOptions)
                          : skBCMsgCreateRTtoBC(dev, id, id, rt, id, 0, 0, kOptions))
            || !check("skBCOpCodeCreate",
                      skBCOpCodeCreate(dev, id, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, id, 0, 0)))
            return 0;
    }
    return check("skBCConfigRetry",
                 skBCConfigRetry(dev, 1, SK_RETRY_ALT_BUS, SK_RETRY_ALT_BUS, 0))
        && check("skBCOpCodeCreate",
                 skBCOpCodeCreate(dev, 100, SK_OPCODE_CALL_FRAME, SK_CONDITION_ALWAYS, 1, 0, 0))
        && check("skBCOpCodeCreate",
                 skBCOpCodeCreate(dev, 101, SK_OPCODE_CALL_FRAME, SK_CONDITION_ALWAYS, 2, 0, 0))
        && check("skBCFrameCreate", skBCFrameCreate(dev, 1, SK_FRAME_MINOR, minor1, 2, 0, 0))
        && check("skBCFrameCreate", skBCFrameCreate(dev, 2, SK_FRAME_MINOR, minor2, 2, 0, 0))
        && check("skBCFrameCreate",
                 skBCFrameCreate(dev, kMajorFrame, SK_FRAME_MAJOR, major, 2, 1000, 0))
        && check("skBCInstallHBuf", skBCInstallHBuf(dev, 32768));
}

static void printTransfer(const MSGSTRUCT *msg)
{
    uint16_t rt = 0, tr = 0, sa = 0, wc = 0;
    const char *type = skGetMsgTypeText(msg->msgType);
    const char *error = skGetBlkStatusText(SK_MODE_BC, msg->blockStatus);
    skCmdWordParse(msg->cmdWord1, &rt, &tr, &sa, &wc);
    printf("%6u us  bus %c  %02u-%c-%02u-%02u  %-10s words %2u  data[0] %04X  %s\n",
           msg->timeTag * 2u, msg->blockStatus & SK_BSW_BUS_B ? 'B' : 'A', rt, tr ? 'T' : 'R',
           sa, wc, type ? type : "?", msg->dataWordCount, msg->dataWords[0],
           error ? error : "ok");
}

/* Reads the host buffer for kRunMs; returns a bit per subaddress (= message) seen. */
static unsigned monitor(void)
{
    const ULONGLONG end = GetTickCount64() + kRunMs;
    unsigned seen = 0;
    while (GetTickCount64() < end) {
        MSGSTRUCT msg;
        uint32_t count = 0, lost = 0;
        uint16_t rt, tr, sa, wc;
        if (skBCGetHBufMsgDecoded(dev, &msg, &count, &lost, 0) != SK_OK || count == 0) {
            Sleep(1);
            continue;
        }
        printTransfer(&msg);
        if (skCmdWordParse(msg.cmdWord1, &rt, &tr, &sa, &wc) == SK_OK && sa >= 1 && sa <= 4)
            seen |= 1u << sa;
    }
    return seen;
}

int main(int argc, char **argv)
{
    static const uint16_t written[SK_MSG_MAX_WORDS] = {0xBEEF};
    unsigned seen;
    int ok;
    dev = (int16_t)(argc > 1 ? atoi(argv[1]) : 0);
    if (!check("skInitialize", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0)))
        return 1;
    ok = buildSchedule() && check("skBCStart", skBCStart(dev, kMajorFrame, -1));
    if (ok) {
        seen = monitor();
        ok = check("skBCDataBlkWrite", skBCDataBlkWrite(dev, 1, written, 1, 0));
        ok = check("skBCStop", skBCStop(dev)) && ok;
        if (seen != 0x1E) {
            fprintf(stderr, "skclient: not every message was read back\n");
            ok = 0;
        }
    }
    ok = check("skFree", skFree(dev)) && ok;
    return ok ? 0 : 1;
}
