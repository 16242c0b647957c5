/* SPDX-License-Identifier: Apache-2.0 */
/*
 * skarnel.h - channel runtime library of a MIL-STD-1553 interface, bus controller subset.
 *
 * This header is the whole contract between a program and the library: any implementation
 * built against it (the simulated card of this project, or another one) can replace
 * libskarnel.so / skarnel.dll without rebuilding the program. skarnel.def beside it gives the
 * ordinal of each operation for Windows builds that import by ordinal. The reference manual,
 * skarnel(3), tells for each operation its ranges and the statuses it returns in the order it
 * checks them.
 *
 * Conventions
 *  - `dev` is the logical device number of a channel (0-31).
 *  - Every operation that returns int16_t returns a status: SK_OK (0) on success, otherwise one
 *    of the negative SK_ERR_* codes below. skGetErrorText() turns a status into text.
 *  - Every operation may be called from any thread at any time. Bad arguments (out-of-range
 *    values, null pointers, wrong state) are rejected with a status and change nothing. So is
 *    a call that finds memory or another system resource exhausted (SK_ERR_RESOURCE).
 *  - Text operations return static strings that the caller never frees.
 *  - All words are 16-bit values in the machine's byte order.
 *
 * The simulated card of this project (docs/simulated-bus.md; installed, under
 * share/doc/bcdemo/docs) has, unless told otherwise, channels 0-3 and on each of them RTs 1
 * and 3, answering on both buses. A transfer to any other RT address gets no response
 * (SK_BSW_NO_RESPONSE, "No response from RT"); a channel outside the card, SK_ERR_NO_CHANNEL.
 * The environment variable SKARNEL_SIM changes that before the program starts, for example
 * SKARNEL_SIM="channels=8;rts=1,3,5", and so does a call of sksimSetRt() (skarnel_sim.h).
 */
#ifndef SKARNEL_H
#define SKARNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------------------------
 * The version of this header, the one source of the project's version number. A minor version
 * adds operations, status codes and constants and changes no existing one; a major version may
 * change or remove them, and changes the SONAME (libskarnel.so.N). Ordinals never change.
 * skGetVersion() tells which version of the library a program runs on (docs/abi.md). */
#define SKARNEL_VERSION_MAJOR 1
#define SKARNEL_VERSION_MINOR 1
#define SKARNEL_VERSION_PATCH 0
/* A version as one number that compares in order: 1.1.0 is 10100. Minor and patch are 0-99. */
#define SKARNEL_VERSION_NUMBER(major, minor, patch) ((major) * 10000L + (minor) * 100L + (patch))
#define SKARNEL_VERSION \
    SKARNEL_VERSION_NUMBER(SKARNEL_VERSION_MAJOR, SKARNEL_VERSION_MINOR, SKARNEL_VERSION_PATCH)

#if defined(_WIN32) && defined(SKARNEL_BUILDING)
#define SKAPI /* skarnel.dll exports exactly what skarnel.def lists, by ordinal */
#elif defined(_WIN32)
#define SKAPI __declspec(dllimport)
#else
#define SKAPI __attribute__((visibility("default")))
#endif

/* ---- Status codes ------------------------------------------------------------------------
 * One list of code, value and text, so that the codes and their texts cannot drift apart. */
#define SK_STATUS_LIST(X)                                                                        \
    X(SK_OK,                       0, "Success")                                                 \
    X(SK_ERR_BAD_DEVICE,          -1, "Logical device number out of range (0-31)")               \
    X(SK_ERR_NO_CHANNEL,          -2, "No channel at this logical device number")                \
    X(SK_ERR_BAD_MODE,            -3, "Channel mode not supported (only bus controller, 1)")     \
    X(SK_ERR_BAD_PARAMETER,       -4, "Parameter not allowed (reserved and unused parameters must be 0)") \
    X(SK_ERR_IN_USE,              -5, "Channel is already initialised in this process")          \
    X(SK_ERR_HELD_ELSEWHERE,      -6, "Channel is held by another process")                      \
    X(SK_ERR_NOT_INITIALIZED,     -7, "Channel is not initialised")                              \
    X(SK_ERR_NULL_POINTER,        -8, "Required pointer argument is null")                       \
    X(SK_ERR_BAD_ID,              -9, "Object identifier out of range (1-1023)")                 \
    X(SK_ERR_DUPLICATE_ID,       -10, "An object with this identifier already exists")           \
    X(SK_ERR_BAD_SIZE,           -11, "Data block size out of range (1-32 words)")               \
    X(SK_ERR_BAD_COUNT,          -12, "Word, entry or pass count out of range")                  \
    X(SK_ERR_BAD_RT_ADDRESS,     -13, "RT address out of range (0-31; 31 only where broadcast is allowed)") \
    X(SK_ERR_BAD_SUBADDRESS,     -14, "Subaddress out of range (1-30; 0 and 31 only where a mode code is meant)") \
    X(SK_ERR_BAD_WORD_COUNT,     -15, "Word count out of range (0-31, 0 meaning 32)")            \
    X(SK_ERR_BAD_OPTIONS,        -16, "Unknown message option bits")                             \
    X(SK_ERR_BAD_OPCODE_TYPE,    -17, "Opcode type not supported (1-11, the SK_OPCODE_* types)") \
    X(SK_ERR_BAD_CONDITION,      -18, "Opcode condition not supported (0-9, 15 always, 16-31 user flags)") \
    X(SK_ERR_BAD_FRAME_TYPE,     -19, "Frame type not supported (0 major, 2 minor)")             \
    X(SK_ERR_BAD_RETRY,          -20, "Retry configuration out of range (1-2 retries, bus 0 same or 1 other)") \
    X(SK_ERR_BAD_HBUF_SIZE,      -21, "Host buffer size out of range (50-1048576 words)")        \
    X(SK_ERR_NO_DATA_BLOCK,      -22, "Data block does not exist")                               \
    X(SK_ERR_NO_MESSAGE,         -23, "Schedule names a message that does not exist")            \
    X(SK_ERR_NO_OPCODE,          -24, "Schedule names an opcode that does not exist")            \
    X(SK_ERR_NO_FRAME,           -25, "Frame does not exist")                                    \
    X(SK_ERR_NOT_MAJOR_FRAME,    -26, "Only a major frame can be started")                       \
    X(SK_ERR_BAD_SCHEDULE,       -27, "Schedule invalid: frames call each other deeper than 8, or in a circle") \
    X(SK_ERR_RUNNING,            -28, "Bus controller is running")                               \
    X(SK_ERR_NOT_RUNNING,        -29, "Bus controller is not running")                           \
    X(SK_ERR_NO_HBUF,            -30, "Host buffer is not installed")                            \
    X(SK_ERR_BAD_RANGE,          -31, "Words outside the data block")                            \
    X(SK_ERR_UNKNOWN_STATUS,     -32, "Unknown status code")                                     \
    X(SK_ERR_CONFIG,             -33, "Simulator configuration (SKARNEL_SIM) is malformed")      \
    X(SK_ERR_RESOURCE,           -34, "Out of memory or system resources")                       \
    X(SK_ERR_BAD_FLAGS,          -35, "Unknown flag bits")                                       \
    X(SK_ERR_BAD_FRAME_TIME,     -36, "Frame time out of range (0-65535)")                       \
    X(SK_ERR_BAD_GAP_TIME,       -37, "Intermessage gap out of range (0-65535 us)")              \
    X(SK_ERR_NOT_MANUAL_CLOCK,   -38, "Channel does not run on the manual clock")                \
    X(SK_ERR_BAD_ORDINAL,        -39, "No operation with this ordinal")                          \
    X(SK_ERR_BAD_INDEX,          -40, "Index out of range")                                      \
    X(SK_ERR_CALLS_MAJOR_FRAME,  -41, "Schedule invalid: a major frame calls a major frame")     \
    X(SK_ERR_SHORT_DATA_BLOCK,   -42, "Schedule invalid: a data block is shorter than its message") \
    X(SK_ERR_BAD_MODE_CODE,      -43, "Mode code out of range (0-31) or not allowed with this T/R bit or broadcast") \
    X(SK_ERR_SAME_RT,            -44, "RT addresses must differ (the two RTs of RT to RT; a wrong status address and its RT)") \
    X(SK_ERR_IN_RT_MODEL,        -45, "Not allowed in an RT model's callback: the call would wait for the channel") \
    X(SK_ERR_BAD_TR_BIT,         -46, "T/R bit out of range (0 receive, 1 transmit)")             \
    X(SK_ERR_BAD_BUS,            -47, "Bus out of range (0 bus A, 1 bus B; 2 both where allowed)") \
    X(SK_ERR_BAD_WORD_ERROR,     -48, "Word error out of range (kind 1-3; word 0, 1-32 or 0xFFFF the last)") \
    X(SK_ERR_BAD_RESPONSE_TIME,  -49, "Response time out of range (RT 2-1000 us, BC timeout 14-1000 us)") \
    X(SK_ERR_BAD_STRUCT_SIZE,    -50, "Structure size not supported (whole fields, at least the first published)") \
    X(SK_ERR_BAD_FAULT_STATUS,   -51, "A fault must inject a failure status (not 0)")             \
    X(SK_ERR_BAD_STATUS_BITS,    -52, "Status bits out of range (an RT's 0-0x07FF; the status mask's within 0x03EF)") \
    X(SK_ERR_BAD_OPCODE_PARAM,   -53, "Opcode parameter out of range for its type")              \
    X(SK_ERR_BAD_JUMP,           -54, "Schedule invalid: a jump to a position outside its frame") \
    X(SK_ERR_IDLE_LOOP,          -55, "Schedule invalid: a loop that may run with no message and no delay") \
    X(SK_ERR_BAD_PRIORITY,       -56, "Priority out of range (0 low, 1 high)")                   \
    X(SK_ERR_QUEUE_FULL,         -57, "Asynchronous message queue is full (16 per priority)")    \
    X(SK_ERR_TIMEOUT,            -58, "No event came before the timeout")

enum {
#define SK_STATUS_ENUM(name, value, text) name = value,
    SK_STATUS_LIST(SK_STATUS_ENUM)
#undef SK_STATUS_ENUM
    /* Not a status: ends the list, since C89 and C++98 refuse a comma after the last one. */
    SK_STATUS_LIST_END = SK_OK
};

/* ---- Constants ---------------------------------------------------------------------------- */
#define SK_MAX_DEVICE        31      /* logical device numbers are 0..31 */
#define SK_MAX_OBJECT_ID     1023    /* data block, message, opcode and frame ids are 1..1023 */
#define SK_MSG_MAX_WORDS     32

#define SK_MODE_BC           1       /* skInitialize mode, also the first argument of skGetBlkStatusText */

/* Opcode types (skBCOpCodeCreate) and what param1 names or gives. */
#define SK_OPCODE_MESSAGE    1       /* execute the message param1 */
#define SK_OPCODE_JUMP       2       /* go on at position param1 (0-63, 0 the first) of this frame */
#define SK_OPCODE_CALL_FRAME 3       /* run minor frame param1, then go on after this opcode */
#define SK_OPCODE_RETURN     4       /* leave this frame: a minor frame returns, a major frame
                                        ends its pass; param1 0 */
#define SK_OPCODE_DELAY      5       /* let param1 us (1-65535) pass before the next opcode */
#define SK_OPCODE_WAIT_FRAME 6       /* wait until this frame's time has passed since it started
                                        (nothing in a frame without time); param1 0 */
#define SK_OPCODE_HALT       7       /* stop the bus controller: SK_BC_FINISHED; param1 0 */
#define SK_OPCODE_EVENT      8       /* raise host event SK_EVENT_RAISED with code param1 (0-65535) */
#define SK_OPCODE_SET_FLAG   9       /* set user flag param1 (0-15) */
#define SK_OPCODE_CLEAR_FLAG 10      /* clear user flag param1 (0-15) */
#define SK_OPCODE_RETRY      11      /* execute the last message executed once more; param1 0 */

/* Opcode conditions: an opcode runs only while its condition holds. The result conditions (1-9)
 * test the block status and status words of the last message the schedule executed since
 * skBCStart, asynchronous messages aside; before the first, every one of them is false. The 16
 * user flags are clear at skBCStart. */
#define SK_CONDITION_NEVER           0
#define SK_CONDITION_GOOD            1   /* no error bit (SK_BSW_ERROR clear) */
#define SK_CONDITION_NO_RESPONSE     2   /* SK_BSW_NO_RESPONSE */
#define SK_CONDITION_ERROR           3   /* any error (SK_BSW_ERROR) */
#define SK_CONDITION_MSG_ERROR       4   /* SK_BSW_MSG_ERROR */
#define SK_CONDITION_FORMAT_ERROR    5   /* SK_BSW_FORMAT_ERROR */
#define SK_CONDITION_STATUS_SET      6   /* SK_BSW_STATUS_SET */
#define SK_CONDITION_BUSY            7   /* a valid status word with busy (0x0008) */
#define SK_CONDITION_SERVICE_REQUEST 8   /* a valid status word with service request (0x0100) */
#define SK_CONDITION_RETRIED         9   /* SK_BSW_RETRIED */
#define SK_CONDITION_ALWAYS          15
#define SK_CONDITION_FLAG(n)         (16 + (n))  /* user flag n (0-15) is set: 16-31 */
#define SK_MAX_USER_FLAG             15

#define SK_FRAME_MAJOR       0       /* frame type: started by skBCStart, time in 100 us units */
#define SK_FRAME_MINOR       2       /* frame type: called by a frame */
#define SK_FRAME_EVENT_AT_END 0x0001 /* skBCFrameCreate flag: a host event each time it ends */
#define SK_MAX_CALL_DEPTH    8       /* frames deep, the major frame counting as the first */

#define SK_MSG_BUS_A         0x0080  /* message option: use bus A (clear: bus B) */
#define SK_MSG_RETRY         0x0100  /* message option: retry on error as skBCConfigRetry says */
#define SK_MSG_MODE_SA0      0x0200  /* mode code option: subaddress field 0 (clear: 31) */
#define SK_MSG_EVENT_ON_ERROR 0x0400 /* message option: a host event when it ends with an error */

/* skBCMsgSendAsync priorities. */
#define SK_ASYNC_LOW         0       /* in the time left at the end of the current minor frame */
#define SK_ASYNC_HIGH        1       /* in the next gap between two messages */
#define SK_ASYNC_QUEUE_DEPTH 16      /* messages waiting, per priority */

/* Host events (SKEVENT.type), which skBCEventWait gives in the order they happened. */
#define SK_EVENT_RAISED           1  /* an SK_OPCODE_EVENT ran: code its param1, id the opcode */
#define SK_EVENT_MINOR_FRAME_END  2  /* a minor frame made with SK_FRAME_EVENT_AT_END ended */
#define SK_EVENT_MAJOR_FRAME_END  3  /* a pass of a major frame made with it ended */
#define SK_EVENT_MESSAGE_ERROR    4  /* a message with SK_MSG_EVENT_ON_ERROR ended with an error:
                                        code its block status, id the message */
#define SK_EVENT_QUEUE_DEPTH      64 /* events waiting to be taken */
#define SK_WAIT_FOREVER           0xFFFFFFFFu /* skBCEventWait timeout: no timeout */

#define SK_RETRY_SAME_BUS    0       /* skBCConfigRetry bus choice: retry on the bus just used */
#define SK_RETRY_ALT_BUS     1       /* skBCConfigRetry bus choice: retry on the other bus */
#define SK_RETRY_ON_STATUS   0x0001  /* skBCConfigRetry flag: also retry when the RT sets message error */

#define SK_HBUF_WORDS_PER_MSG 50     /* host buffer words taken by one stored transfer */

/* Message type codes (MSGSTRUCT.msgType), one per message format of MIL-STD-1553B;
 * skGetMsgTypeText() gives their texts. The broadcast forms have RT address 31 and no status
 * word from the receiving RTs. */
#define SK_TYPE_BC_TO_RT                1
#define SK_TYPE_RT_TO_BC                2
#define SK_TYPE_RT_TO_RT                3
#define SK_TYPE_MODE_NO_DATA            4   /* mode code without data word */
#define SK_TYPE_MODE_TRANSMIT           5   /* mode code whose data word the RT sends */
#define SK_TYPE_MODE_RECEIVE            6   /* mode code whose data word the BC sends */
#define SK_TYPE_BROADCAST               7   /* BC to RT 31 */
#define SK_TYPE_BROADCAST_RT_TO_RT      8   /* RT to RT 31: the transmitting RT's status only */
#define SK_TYPE_BROADCAST_MODE_NO_DATA  9
#define SK_TYPE_BROADCAST_MODE_DATA     10  /* the BC sends the data word */

/* Block status word bits (MSGSTRUCT.blockStatus). Error bits all lie inside SK_BSW_ERROR_MASK. */
#define SK_BSW_NO_RESPONSE   0x0001  /* the RT did not answer within the no-response timeout */
#define SK_BSW_FORMAT_ERROR  0x0002  /* a word from the RT had a parity or Manchester error */
#define SK_BSW_ADDR_MISMATCH 0x0004  /* the status word carries another RT address */
#define SK_BSW_WORD_COUNT    0x0008  /* the RT sent too few or too many data words */
#define SK_BSW_MSG_ERROR     0x0100  /* the RT set the message error bit of its status word */
#define SK_BSW_STATUS_SET    0x0200  /* the RT set busy, service request, subsystem or terminal flag */
#define SK_BSW_LOOPBACK      0x0400  /* a word the BC sent was not read back from the bus */
#define SK_BSW_RETRIED       0x0800  /* informational: the transfer was retried */
#define SK_BSW_ERROR         0x1000  /* summary: at least one error bit is set */
#define SK_BSW_BUS_B         0x2000  /* the transfer (its last attempt) used bus B */
#define SK_BSW_ASYNC         0x4000  /* informational: sent by skBCMsgSendAsync */
#define SK_BSW_END_OF_MSG    0x8000  /* informational: the transfer is complete */
#define SK_BSW_ERROR_MASK    0x170F

/* ---- Decoded message record --------------------------------------------------------------
 * One completed transfer as read from the host buffer: 50 words, 100 bytes, no padding.
 * By format:
 *  - BC to RT, RT to BC, broadcast: cmdWord1 and the RT's status word in statusWord1.
 *  - RT to RT: cmdWord1 is the receive command (receiving RT, or 31), cmdWord2 the transmit
 *    command; statusWord1 the transmitting RT's status word, statusWord2 the receiving RT's
 *    (never for a broadcast); dataWords what the transmitting RT sent.
 *  - Mode codes: cmdWord1 is the mode command (subaddress field 0 or 31, mode code in 4-0);
 *    the data word, sent by the BC or the RT, in dataWords[0] with dataWordCount 1, otherwise
 *    dataWordCount 0.
 * A status word is valid only when the BC received it intact and in time. */
typedef struct MSGSTRUCT {
    uint16_t msgType;          /* SK_TYPE_* */
    uint16_t blockStatus;      /* SK_BSW_* bits */
    uint16_t timeTag;          /* start of the transfer, 2 us units, wraps at 65536 */
    uint16_t cmdWord1;         /* command word: RT 15-11, T/R 10, subaddress 9-5, word count 4-0 */
    uint16_t cmdWord2;         /* RT to RT: the transmit command word; 0 otherwise */
    uint16_t reserved1;
    uint16_t cmdWord2Valid;    /* non-zero when cmdWord2 is present (RT to RT) */
    uint16_t statusWord1;      /* first status word: RT address 15-11, status bits 10-0 */
    uint16_t statusWord2;      /* RT to RT: the receiving RT's status word */
    uint16_t statusWord1Valid; /* non-zero when statusWord1 is present */
    uint16_t statusWord2Valid; /* non-zero when statusWord2 is present */
    uint16_t dataWordCount;    /* valid entries in dataWords, at most 32 */
    uint16_t dataWords[SK_MSG_MAX_WORDS];
    uint16_t bcControlWord;    /* the message's options (SK_MSG_*) */
    uint16_t reserved2[5];
} MSGSTRUCT;

/* Compile-time checks of the layout. C11 and C++11 have a static assertion; older standards
 * get an array type whose size is negative when the condition fails. */
#if defined(__cplusplus) \
    && (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define SK_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define SK_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define SK_STATIC_ASSERT(cond, name) typedef char sk_static_assert_##name[(cond) ? 1 : -1]
#endif
SK_STATIC_ASSERT(sizeof(MSGSTRUCT) == 100, msgstruct_is_100_bytes);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, msgType) == 0, msgType_at_0);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, blockStatus) == 2, blockStatus_at_2);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, timeTag) == 4, timeTag_at_4);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, cmdWord1) == 6, cmdWord1_at_6);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, cmdWord2) == 8, cmdWord2_at_8);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, reserved1) == 10, reserved1_at_10);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, cmdWord2Valid) == 12, cmdWord2Valid_at_12);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, statusWord1) == 14, statusWord1_at_14);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, statusWord2) == 16, statusWord2_at_16);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, statusWord1Valid) == 18, statusWord1Valid_at_18);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, statusWord2Valid) == 20, statusWord2Valid_at_20);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, dataWordCount) == 22, dataWordCount_at_22);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, dataWords) == 24, dataWords_at_24);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, bcControlWord) == 88, bcControlWord_at_88);
SK_STATIC_ASSERT(offsetof(MSGSTRUCT, reserved2) == 90, reserved2_at_90);

/* ---- Host event --------------------------------------------------------------------------
 * One event as skBCEventWait gives it: 16 bytes, no padding. */
typedef struct SKEVENT {
    uint16_t type;             /* SK_EVENT_* */
    uint16_t code;             /* raised: the opcode's param1; message error: its block status */
    uint16_t id;               /* the opcode, frame or message it came from */
    uint16_t timeTag;          /* 2 us units as MSGSTRUCT.timeTag: a frame's end, the opcode's
                                  time, a message's start */
    uint32_t pass;             /* major frame passes before the one it happened in */
    uint32_t lost;             /* events lost before this one, the queue being full */
} SKEVENT;

SK_STATIC_ASSERT(sizeof(SKEVENT) == 16, skevent_is_16_bytes);
SK_STATIC_ASSERT(offsetof(SKEVENT, type) == 0, event_type_at_0);
SK_STATIC_ASSERT(offsetof(SKEVENT, code) == 2, event_code_at_2);
SK_STATIC_ASSERT(offsetof(SKEVENT, id) == 4, event_id_at_4);
SK_STATIC_ASSERT(offsetof(SKEVENT, timeTag) == 6, event_timeTag_at_6);
SK_STATIC_ASSERT(offsetof(SKEVENT, pass) == 8, event_pass_at_8);
SK_STATIC_ASSERT(offsetof(SKEVENT, lost) == 12, event_lost_at_12);

/* ---- Channel ------------------------------------------------------------------------------ */

/* Opens channel `dev` in `mode` (SK_MODE_BC). accessType, memWords, regAddress and memAddress
 * are reserved and must be 0. Fails with SK_ERR_IN_USE / SK_ERR_HELD_ELSEWHERE while the channel
 * is held by this or another process. */
SKAPI int16_t skInitialize(int16_t dev, uint32_t accessType, uint32_t mode, uint32_t memWords,
                           uint32_t regAddress, uint32_t memAddress);

/* Releases channel `dev` and every object made on it. Fails with SK_ERR_RUNNING while the bus
 * controller runs. */
SKAPI int16_t skFree(int16_t dev);

/* Copies the text of `status` into `buffer`, at most `size` bytes: the terminating NUL is
 * written when it fits. Returns SK_OK, or SK_ERR_UNKNOWN_STATUS (buffer gets its text). */
SKAPI int16_t skGetErrorText(int16_t status, char *buffer, uint32_t size);

/* Writes the version of the library the program runs on into `*major`, `*minor` and `*patch`;
 * SKARNEL_VERSION_NUMBER(*major, *minor, *patch) compares it with SKARNEL_VERSION, the version
 * the program was built against. A program built against 1.x runs on any 1.y with y >= x.
 * SK_ERR_NULL_POINTER when a pointer is null. Since 1.1.0. */
SKAPI int16_t skGetVersion(uint32_t *major, uint32_t *minor, uint32_t *patch);

/* ---- Schedule objects ---------------------------------------------------------------------
 * skBCStart runs a major frame. Its opcodes execute messages, call minor frames (which may call
 * minor frames in turn, SK_MAX_CALL_DEPTH frames deep), jump within their frame, wait, raise
 * host events and set user flags, each under its condition (SK_OPCODE_*, SK_CONDITION_*); each
 * message names its data block (a mode code without data word none). Ids are per kind of
 * object: data block 1, message 1, opcode 1 and frame 1 are four objects. An object may name
 * one not made yet: the create calls check their own arguments only, and skBCStart resolves the
 * whole schedule, refusing a missing object (SK_ERR_NO_*), calls nested too deep or in a circle
 * (SK_ERR_BAD_SCHEDULE), a frame calling a major frame (SK_ERR_CALLS_MAJOR_FRAME), a data block
 * shorter than its message's word count (SK_ERR_SHORT_DATA_BLOCK), a jump past the end of its
 * frame (SK_ERR_BAD_JUMP) and a loop that could run with no message and no delay
 * (SK_ERR_IDLE_LOOP).
 *
 * Frame time: a frame with a time (100 us units) lasts that time from its start; the opcode
 * after its call starts then, or at once when its messages took longer (a frame overrun,
 * counted): the frames after it keep their time from there and do not catch up. A major
 * frame's time is the period of its passes; with 0 a pass lasts what its messages and minor
 * frames take, so a major frame of four 200 minor frames has passes of 20 ms. */

/* Creates data block `id` of `size` words (1-32), its first `count` words (<= size) copied from
 * `data` (may be null when count is 0), the rest 0. Schedule objects are made only while the
 * bus controller is not running (SK_ERR_RUNNING otherwise). */
SKAPI int16_t skBCDataBlkCreate(int16_t dev, uint32_t id, uint32_t size, const uint16_t *data,
                                uint32_t count);

/* Copies `count` (1-32) words of data block `id` from word `offset` on into `data`: what a
 * message received into it (an RT-to-BC answer) or what it will send. Allowed while running;
 * the words of one transfer arrive in a block all at once. */
SKAPI int16_t skBCDataBlkRead(int16_t dev, int16_t id, uint16_t *data, uint32_t count,
                              uint32_t offset);

/* Overwrites `count` (1-32) words of data block `id` from word `offset` on. Allowed while
 * running: a transfer that has not started yet sends the new words, one that has started sends
 * the old ones; no transfer sends part of a write. */
SKAPI int16_t skBCDataBlkWrite(int16_t dev, int16_t id, const uint16_t *data, uint32_t count,
                               uint32_t offset);

/* Creates frame `id` of `type` (SK_FRAME_*) that runs the `count` (1-64) opcodes listed in
 * `opcodeIds` in order. `frameTime` (0-65535) is its time in 100 us units, 0 for none: a major
 * frame's passes then run back to back, a minor frame's opcodes as they come. `flags`: 0 or
 * SK_FRAME_EVENT_AT_END. */
SKAPI int16_t skBCFrameCreate(int16_t dev, uint32_t id, uint32_t type, const uint16_t *opcodeIds,
                              uint32_t count, uint32_t frameTime, uint32_t flags);

/* Creates opcode `id` of `type` (SK_OPCODE_*) under `condition` (SK_CONDITION_*); `param1` is
 * what the type says: a message or frame id (1-1023, SK_ERR_BAD_ID otherwise), a position, a
 * time, a code or a flag (SK_ERR_BAD_OPCODE_PARAM when out of its range, or not 0 where the
 * type takes none). param2 and flags must be 0. The named object may be made later. */
SKAPI int16_t skBCOpCodeCreate(int16_t dev, uint32_t id, uint32_t type, uint32_t condition,
                               uint32_t param1, uint32_t param2, uint32_t flags);

/* Creates BC-to-RT message `id` sending data block `dataBlkId` to RT `rtAddr` (0-31, 31 is
 * broadcast), subaddress `subAddr` (1-30), `wordCount` words (0 meaning 32). `gapTime` is the
 * intermessage gap after it in us (0-65535; below the 4 us minimum: the minimum). `options` is
 * a set of SK_MSG_* bits. */
SKAPI int16_t skBCMsgCreateBCtoRT(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rtAddr,
                                  uint32_t subAddr, uint32_t wordCount, uint32_t gapTime,
                                  uint32_t options);

/* Creates RT-to-BC message `id` receiving into data block `dataBlkId` from RT `rtAddr` (0-30);
 * the other arguments as for skBCMsgCreateBCtoRT. */
SKAPI int16_t skBCMsgCreateRTtoBC(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rtAddr,
                                  uint32_t subAddr, uint32_t wordCount, uint32_t gapTime,
                                  uint32_t options);

/* ---- Mode codes and RT to RT --------------------------------------------------------------
 * Mode codes (the mode code in bits 4-0 of the command, subaddress field 0 or 31):
 *   T/R 1, no data word:  0 dynamic bus control, 1 synchronize, 2 transmit status word,
 *                         3 initiate self test, 4 transmitter shutdown, 5 override transmitter
 *                         shutdown, 6 inhibit terminal flag, 7 override inhibit terminal flag,
 *                         8 reset remote terminal, 9-15 reserved
 *   T/R 1, the RT sends:  16 transmit vector word, 18 transmit last command, 19 transmit
 *                         built-in-test word
 *   T/R 0, the BC sends:  17 synchronize with data word, 20 selected transmitter shutdown,
 *                         21 override selected transmitter shutdown
 *   either, one word:     22-31 reserved (T/R 1 the RT sends it, T/R 0 the BC does)
 * Broadcast (RT 31) is not allowed for 0, 2, 16, 18 and 19, nor for any code the RT answers
 * with a data word. */

/* Creates mode code message `id` sending mode code `modeCode` (0-31) with T/R bit `trBit`
 * (0 or 1) to RT `rtAddr` (0-30, or 31 for a broadcast). A code with a data word takes it
 * from, or puts it into, word 0 of data block `dataBlkId`; a code without one needs
 * `dataBlkId` 0 (SK_ERR_BAD_PARAMETER otherwise). `options` may add SK_MSG_MODE_SA0 to the
 * SK_MSG_* bits of skBCMsgCreateBCtoRT; `gapTime` as there. SK_ERR_BAD_TR_BIT for a T/R bit
 * above 1; SK_ERR_BAD_MODE_CODE for a code out of range, a T/R bit that the code does not have,
 * or a broadcast the standard forbids.
 * Reserved codes may be sent: the RT decides what it does with them. */
SKAPI int16_t skBCMsgCreateMode(int16_t dev, uint32_t id, uint32_t dataBlkId, uint32_t rtAddr,
                                uint32_t trBit, uint32_t modeCode, uint32_t gapTime,
                                uint32_t options);

/* Creates RT-to-RT message `id`: RT `txRtAddr` (0-30) sends `wordCount` words (0 meaning 32)
 * from subaddress `txSubAddr` (1-30) to RT `rxRtAddr` (0-30, or 31 for a broadcast to every
 * RT but the transmitting one), subaddress `rxSubAddr` (1-30). The bus controller puts the
 * words it sees into data block `dataBlkId`, as for an RT-to-BC message. SK_ERR_SAME_RT when
 * both RTs are one. The other arguments as for skBCMsgCreateBCtoRT. */
SKAPI int16_t skBCMsgCreateRTtoRT(int16_t dev, uint32_t id, uint32_t dataBlkId,
                                  uint32_t rxRtAddr, uint32_t rxSubAddr, uint32_t txRtAddr,
                                  uint32_t txSubAddr, uint32_t wordCount, uint32_t gapTime,
                                  uint32_t options);

/* Sets how messages with SK_MSG_RETRY are retried after an error: `retries` (1-2) attempts, the
 * first on `firstRetryBus`, the second on `secondRetryBus` (SK_RETRY_*). `flags`: 0 or
 * SK_RETRY_ON_STATUS. Without this call such messages are retried once on the same bus. */
SKAPI int16_t skBCConfigRetry(int16_t dev, uint32_t retries, uint32_t firstRetryBus,
                              uint32_t secondRetryBus, uint32_t flags);

/* Installs (or replaces, emptying it) the host buffer of `size` words (50-1048576); it holds
 * size / SK_HBUF_WORDS_PER_MSG transfers. Not while running. A replaced buffer keeps its
 * records when the new one cannot be made (SK_ERR_RESOURCE). */
SKAPI int16_t skBCInstallHBuf(int16_t dev, uint32_t size);

/* ---- Running ------------------------------------------------------------------------------ */

/* Starts major frame `frameId`: `count` passes (> 0), or until skBCStop when -1. Resolves every
 * reference of the schedule first and fails, starting nothing, when one is missing. After
 * `count` passes the bus controller stops by itself: it may then be started again, freed, or
 * stopped once more with SK_OK. */
SKAPI int16_t skBCStart(int16_t dev, uint32_t frameId, int32_t count);

/* Stops the bus controller after the transfer in progress; completed transfers stay readable.
 * SK_ERR_NOT_RUNNING when it was not started since the last stop. */
SKAPI int16_t skBCStop(int16_t dev);

/* Sends message `msgId` once while the bus controller runs, outside the schedule, at
 * `priority` (SK_ASYNC_*): high in the next gap between two messages, before the schedule's
 * next one (also when the bus controller waits for that one's time), low at the end of the
 * current frame with a time of its own when the time left holds the message at its longest (at
 * the end of a pass of a major frame without time: every low one waiting). The transfer goes into the host buffer and to the bus
 * tools like any other, with SK_BSW_ASYNC; it changes no opcode condition. Each priority queues
 * SK_ASYNC_QUEUE_DEPTH messages: SK_ERR_QUEUE_FULL when that many wait, and the message is not
 * sent. SK_ERR_NOT_RUNNING unless running; SK_ERR_NO_MESSAGE, SK_ERR_NO_DATA_BLOCK and
 * SK_ERR_SHORT_DATA_BLOCK as skBCStart. A stop drops the messages still waiting. Since 1.1.0. */
SKAPI int16_t skBCMsgSendAsync(int16_t dev, uint32_t msgId, uint32_t priority);

/* Waits up to `timeoutMs` ms (0: do not wait; SK_WAIT_FOREVER) for the next host event of the
 * running bus controller and takes it into `*event`. The channel queues SK_EVENT_QUEUE_DEPTH
 * events; one that finds the queue full is lost and counted in the `lost` of the next one
 * queued. Events still queued when the run ends stay to be taken until the next skBCStart or
 * skFree.
 * SK_ERR_TIMEOUT when none came in time; with the queue empty, SK_ERR_NOT_RUNNING when the bus
 * controller does not run or stops meanwhile (skBCStop, its count of passes done, a halt), and
 * SK_ERR_NOT_INITIALIZED when the channel is freed meanwhile. Any number of threads may wait:
 * each event goes to one. Since 1.1.0. */
SKAPI int16_t skBCEventWait(int16_t dev, uint32_t timeoutMs, SKEVENT *event);

/* skBCGetState states. */
#define SK_BC_STOPPED        0       /* never started since skInitialize, or stopped by skBCStop */
#define SK_BC_RUNNING        1       /* running its passes */
#define SK_BC_FINISHED       2       /* ran the passes of a counted skBCStart and stopped by itself */

/* Writes the state of the bus controller (SK_BC_*) into `*state`. */
SKAPI int16_t skBCGetState(int16_t dev, uint32_t *state);

/* Takes the oldest unread transfer from the host buffer into `msg`. `*msgCount` gets the number
 * of unread transfers before this read (0: buffer empty, `msg` untouched); `*msgLost` the number
 * of transfers overwritten unread since the previous read. `flags` must be 0. */
SKAPI int16_t skBCGetHBufMsgDecoded(int16_t dev, MSGSTRUCT *msg, uint32_t *msgCount,
                                    uint32_t *msgLost, uint32_t flags);

/* ---- Words and texts ---------------------------------------------------------------------- */

/* Splits a command word into RT address (15-11), T/R bit (10), subaddress (9-5) and word
 * count (4-0). Fails only with SK_ERR_NULL_POINTER. */
SKAPI int16_t skCmdWordParse(uint16_t cmdWord, uint16_t *rtAddr, uint16_t *trBit,
                             uint16_t *subAddr, uint16_t *wordCount);

/* Returns the text of message type `msgType`, or null for an unknown type. */
SKAPI const char *skGetMsgTypeText(uint16_t msgType);

/* Returns the text of the first error bit of `blockStatus` in the order of the SK_BSW_* list,
 * or null when no error bit is set or `mode` is not SK_MODE_BC. */
SKAPI const char *skGetBlkStatusText(uint32_t mode, uint16_t blockStatus);

#ifdef __cplusplus
}
#endif

#endif /* SKARNEL_H */
