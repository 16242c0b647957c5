/* SPDX-License-Identifier: Apache-2.0 */
/*
 * skclient - console client of skarnel.dll: runs the demonstration schedule on one channel for
 * half a second and prints the transfers it reads back.
 *
 *   skclient [ldn]      logical device number, 0 by default
 *   skclient --version  prints its version and the version of the skarnel.dll it runs on
 *
 * It calls every operation of skarnel.h and binds them all by ordinal, like the window program:
 * while the schedule runs it sends Msg 1 once more asynchronously and finds no host event
 * waiting, which the schedule raises none of; after it, it runs one pass of a mode code and an
 * RT-to-RT transfer. Exit status 0 when every step succeeded and transfers of all four
 * messages, the asynchronous one and the two of the last pass were read.
 */
#include "skarnel.h"
#include "skdemo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

/* Prints the version of the client and of the skarnel.dll it runs on; fails on a DLL of
 * another major version or older than the header the client was built against. */
static int printVersion(void)
{
    uint32_t major = 0, minor = 0, patch = 0;
    if (!check("skGetVersion", skGetVersion(&major, &minor, &patch)))
        return 0;
    printf("skclient %s\nskarnel.dll %u.%u.%u\n", PROJECT_VERSION, (unsigned)major,
           (unsigned)minor, (unsigned)patch);
    if (major != SKARNEL_VERSION_MAJOR
        || SKARNEL_VERSION_NUMBER(major, minor, patch) < SKARNEL_VERSION) {
        fprintf(stderr, "skclient: skarnel.dll %u.%u.%u is not the %d.%d or later it was built"
                " for\n", (unsigned)major, (unsigned)minor, (unsigned)patch,
                SKARNEL_VERSION_MAJOR, SKARNEL_VERSION_MINOR);
        return 0;
    }
    return 1;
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

/* Reads the host buffer for kRunMs; returns a bit per subaddress (= message) seen, and bit 0
 * for a transfer sent asynchronously. */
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
        if (msg.blockStatus & SK_BSW_ASYNC)
            seen |= 1u;
    }
    return seen;
}

/* One pass of transmit status word to RT 1 and an RT-to-RT transfer of 4 words from RT 3 to
 * RT 1, started counted, so that the bus controller stops by itself; returns whether both
 * were read back and the transfer's words landed in its data block. */
static int runOtherFormats(void)
{
    enum { kModeMsg = 5, kRtToRtMsg = 6, kFrame = 101, kWaitMs = 2000 };
    static const uint16_t opcodes[] = {kModeMsg, kRtToRtMsg};
    const ULONGLONG end = GetTickCount64() + kWaitMs;
    uint32_t state = SK_BC_RUNNING;
    uint16_t words[4] = {0};
    unsigned seen = 0;
    uint32_t id;
    if (!check("skBCDataBlkCreate", skBCDataBlkCreate(dev, kRtToRtMsg, 4, NULL, 0))
        || !check("skBCMsgCreateMode",
                  skBCMsgCreateMode(dev, kModeMsg, 0, 1, 1, 2, 0, SK_MSG_BUS_A))
        || !check("skBCMsgCreateRTtoRT",
                  skBCMsgCreateRTtoRT(dev, kRtToRtMsg, kRtToRtMsg, 1, 5, 3, 4, 4, 0,
                                      SK_MSG_BUS_A)))
        return 0;
    for (id = kModeMsg; id <= kRtToRtMsg; ++id)
        if (!check("skBCOpCodeCreate",
                   skBCOpCodeCreate(dev, id, SK_OPCODE_MESSAGE, SK_CONDITION_ALWAYS, id, 0, 0)))
            return 0;
    if (!check("skBCFrameCreate", skBCFrameCreate(dev, kFrame, SK_FRAME_MAJOR, opcodes, 2, 0, 0))
        || !check("skBCStart", skBCStart(dev, kFrame, 1)))
        return 0;
    while (state == SK_BC_RUNNING && GetTickCount64() < end) {
        Sleep(1);
        if (!check("skBCGetState", skBCGetState(dev, &state)))
            return 0;
    }
    for (;;) {
        MSGSTRUCT msg;
        uint32_t count = 0, lost = 0;
        if (!check("skBCGetHBufMsgDecoded", skBCGetHBufMsgDecoded(dev, &msg, &count, &lost, 0)))
            return 0;
        if (count == 0)
            break;
        printTransfer(&msg);
        if (msg.msgType == SK_TYPE_MODE_NO_DATA || msg.msgType == SK_TYPE_RT_TO_RT)
            seen |= 1u << msg.msgType;
    }
    if (!check("skBCDataBlkRead", skBCDataBlkRead(dev, kRtToRtMsg, words, 4, 0)))
        return 0;
    if (state != SK_BC_FINISHED || seen != (1u << SK_TYPE_MODE_NO_DATA | 1u << SK_TYPE_RT_TO_RT)
        || words[1] != 0x0401) {
        fprintf(stderr, "skclient: the mode code and RT-to-RT pass did not come back\n");
        return 0;
    }
    return check("skBCStop", skBCStop(dev));
}

/* The running demonstration schedule raises no host event: a wait that does not wait finds none. */
static int noEventWaiting(void)
{
    SKEVENT event;
    const int16_t status = skBCEventWait(dev, 0, &event);
    if (status == SK_ERR_TIMEOUT)
        return 1;
    fprintf(stderr, "skclient: skBCEventWait found an event or failed (%d)\n", status);
    return 0;
}

int main(int argc, char **argv)
{
    static const uint16_t written[SK_MSG_MAX_WORDS] = {0xBEEF};
    unsigned seen;
    int ok;
    if (argc > 1 && strcmp(argv[1], "--version") == 0)
        return printVersion() ? 0 : 1;
    dev = (int16_t)(argc > 1 ? atoi(argv[1]) : 0);
    if (!printVersion() || !check("skInitialize", skInitialize(dev, 0, SK_MODE_BC, 0, 0, 0)))
        return 1;
    ok = buildSchedule() && check("skBCStart", skBCStart(dev, SKDEMO_MAJOR_FRAME, -1))
         && check("skBCMsgSendAsync", skBCMsgSendAsync(dev, 1, SK_ASYNC_HIGH))
         && noEventWaiting();
    if (ok) {
        seen = monitor();
        ok = check("skBCDataBlkWrite", skBCDataBlkWrite(dev, 1, written, 1, 0));
        ok = check("skBCStop", skBCStop(dev)) && ok;
        if (seen != 0x1F) {
            fprintf(stderr, "skclient: not every message was read back\n");
            ok = 0;
        }
        ok = runOtherFormats() && ok;
    }
    ok = check("skFree", skFree(dev)) && ok;
    return ok ? 0 : 1;
}
