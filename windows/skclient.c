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
#include "skdemo.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

enum { kRunMs = 500, kOptions = SK_MSG_BUS_A | SK_MSG_RETRY };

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

/* The demonstration schedule, with each failed transfer retried once on the other bus. */
static int buildSchedule(void)
{
    const char *failedCall = "";
    int16_t status;
    if (!check("skBCConfigRetry", skBCConfigRetry(dev, 1, SK_RETRY_ALT_BUS, SK_RETRY_ALT_BUS, 0)))
        return 0;
    status = skdemoCreateSchedule(dev, kOptions, SKDEMO_FRAME_TIME, SKDEMO_HBUF_WORDS,
                                  &failedCall);
    return check(failedCall, status);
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
    ok = buildSchedule() && check("skBCStart", skBCStart(dev, SKDEMO_MAJOR_FRAME, -1));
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
