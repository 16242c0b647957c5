/* SPDX-License-Identifier: Apache-2.0 */
/*
 * skarnel_sim.h - control interface of the simulated 1553 card behind skarnel.h.
 *
 * Used by tests, benchmarks and people demonstrating the program. Nothing here is part of the
 * channel library contract: a program that only uses skarnel.h runs unchanged on another
 * implementation. Every operation is thread-safe and validates its arguments like the library.
 * The same RT set and faults can be given without rebuilding through the SKARNEL_SIM
 * environment variable, which also names the card ("card=NAME"), so that programs running side
 * by side need not share channels. skarnel_sim(3) is the reference manual of this header and
 * of the settings.
 *
 * The RT set-up, the faults and the manual clock belong to the card, not to an initialisation:
 * they may be set before skInitialize and stay until changed or sksimReset. A child made by
 * fork() keeps them, but none of the parent's channels: every channel is free for it to
 * initialise (docs/simulated-bus.md).
 *
 * On Linux the library stays loaded once loaded: dlclose() leaves it in place (it is linked
 * with -z nodelete), since its threads (the bus tap's server, a recording, a bus controller a
 * program left running) may run on after every channel is free.
 */
#ifndef SKARNEL_SIM_H
#define SKARNEL_SIM_H

#include "skarnel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SKSIM_ALL_CHANNELS   (-1)    /* dev value of the RT and fault set-up: every channel */

/* Stops and frees every channel this process holds, clears faults, trace, text overrides and
 * counters, and restores the configuration read from SKARNEL_SIM when the library loaded. */
SKAPI int16_t sksimReset(void);

/* ---- Fault injection ---------------------------------------------------------------------- */

/* The operations of skarnel.h, each with its ordinal in skarnel.def (which a test compares
 * with this list): X(name, ordinal). It gives SKSIM_ORDINAL_<name>, the number that
 * sksimFailCall takes. */
#define SKSIM_OPERATION_LIST(X)                                                                  \
    X(skInitialize,           10)                                                                \
    X(skFree,                 11)                                                                \
    X(skGetErrorText,         13)                                                                \
    X(skGetVersion,           14)                                                                \
    X(skBCDataBlkCreate,     401)                                                                \
    X(skBCDataBlkWrite,      403)                                                                \
    X(skBCDataBlkRead,       404)                                                                \
    X(skBCFrameCreate,       405)                                                                \
    X(skBCOpCodeCreate,      407)                                                                \
    X(skBCMsgCreateBCtoRT,   411)                                                                \
    X(skBCMsgCreateRTtoBC,   412)                                                                \
    X(skBCMsgCreateMode,     413)                                                                \
    X(skBCMsgCreateRTtoRT,   414)                                                                \
    X(skBCStart,             419)                                                                \
    X(skBCStop,              420)                                                                \
    X(skBCGetState,          421)                                                                \
    X(skBCMsgSendAsync,      422)                                                                \
    X(skBCEventWait,         423)                                                                \
    X(skBCInstallHBuf,       428)                                                                \
    X(skBCGetHBufMsgDecoded, 434)                                                                \
    X(skBCConfigRetry,       435)                                                                \
    X(skCmdWordParse,        530)                                                                \
    X(skGetMsgTypeText,      532)                                                                \
    X(skGetBlkStatusText,    533)

enum {
#define SKSIM_ORDINAL_ENUM(name, ordinal) SKSIM_ORDINAL_##name = ordinal,
    SKSIM_OPERATION_LIST(SKSIM_ORDINAL_ENUM)
#undef SKSIM_ORDINAL_ENUM
    /* Not an ordinal: ends the list, since C89 and C++98 refuse a comma after the last one. */
    SKSIM_ORDINAL_LIST_END = 0
};

/* Makes calls of the operation with `ordinal` (SKSIM_ORDINAL_<name>) return `status` (non-zero)
 * without effect: the first `skipCalls` calls pass, the next `failCalls` fail (0: every call
 * until sksimClearFaults). A new fault for the same ordinal replaces the old one. The text
 * operations (skGetMsgTypeText, skGetBlkStatusText) return null while failing.
 * SK_ERR_BAD_ORDINAL for an unknown ordinal, SK_ERR_BAD_FAULT_STATUS for status 0. */
SKAPI int16_t sksimFailCall(uint32_t ordinal, int16_t status, uint32_t skipCalls,
                            uint32_t failCalls);
SKAPI int16_t sksimClearFaults(void);

/* Replaces the text of `status` for skGetErrorText (any length; null restores the built-in). */
SKAPI int16_t sksimSetStatusText(int16_t status, const char *text);

/* ---- Remote terminals -----------------------------------------------------------------------
 * Each fault applies on the next `times` occasions it can (SKSIM_ALWAYS: on every one, 0: never
 * again): the commands that reach the RT and that the fault concerns, each attempt of a retried
 * transfer counting as one. A transient fault that a retry recovers from is thus a count of 1.
 * A new call replaces the RT's fault of that kind. Every operation here takes a channel `dev` or
 * SKSIM_ALL_CHANNELS, and an RT address 0-30. docs/simulated-bus.md says what each does on
 * the bus and which block status the bus controller records. */

#define SKSIM_ALWAYS 0xFFFFFFFFu

/* RT behaviour bits for sksimSetRt. 0 means no RT at this address; any other value makes it
 * present. By default RTs 1 and 3 are present. */
#define SKSIM_RT_PRESENT     0x0001  /* answers on both buses */
#define SKSIM_RT_SILENT_A    0x0002  /* present, but never answers on bus A */
#define SKSIM_RT_SILENT_B    0x0004  /* present, but never answers on bus B */

/* Sets the behaviour of RT `rtAddr` (0-30) on channel `dev` (or SKSIM_ALL_CHANNELS). */
SKAPI int16_t sksimSetRt(int16_t dev, uint16_t rtAddr, uint32_t behaviour);

/* ORs `bits` (status word bits 10-0) into every status word RT `rtAddr` sends. The RT acts as
 * they say: with busy (0x0008) as sksimSetRtBusy, with message error (0x0400) as if every
 * command were illegal (sksimSetIllegalCommands). SK_ERR_BAD_STATUS_BITS for bits 15-11. */
SKAPI int16_t sksimSetRtStatusBits(int16_t dev, uint16_t rtAddr, uint16_t bits);

/* Gives the next `responses` responses of RT `rtAddr` a parity error in their last word
 * (SKSIM_ALWAYS: every response, 0: none): SK_BSW_FORMAT_ERROR. In a BC-to-RT transfer that
 * word is the status word, which then is not valid. */
SKAPI int16_t sksimSetWordError(int16_t dev, uint16_t rtAddr, uint32_t responses);

/* RT `rtAddr` is busy for its next `times` data commands: its status word carries busy
 * (0x0008) and it sends nothing else, takes no receive data and no broadcast. Meanwhile its
 * answers to mode codes show busy too, without spending an occasion. */
SKAPI int16_t sksimSetRtBusy(int16_t dev, uint16_t rtAddr, uint32_t times);

/* Makes the receive and transmit commands of the subaddresses in the bit masks (bit n for
 * subaddress n, 1-30) illegal for RT `rtAddr`: it answers them with its status word carrying
 * message error (0x0400) alone, takes no data and ignores such a broadcast. Masks 0 and 0 make
 * every command legal again. SK_ERR_BAD_SUBADDRESS for bit 0 or 31. */
SKAPI int16_t sksimSetIllegalCommands(int16_t dev, uint16_t rtAddr, uint32_t receiveSubaddresses,
                                      uint32_t transmitSubaddresses, uint32_t times);

/* RT `rtAddr` answers after `responseUs` (2-1000), measured as the standard does: from mid-parity
 * of the word before the response to mid-sync of the status word (10 by default; the standard
 * allows 4-12). A response past the bus controller's no-response timeout is no response.
 * SK_ERR_BAD_RESPONSE_TIME outside 2-1000. */
SKAPI int16_t sksimSetResponseTime(int16_t dev, uint16_t rtAddr, uint32_t responseUs,
                                   uint32_t times);

/* RT `rtAddr` answers a transmit command with `extraWords` data words more (1-6) or fewer (-1 to
 * -32, at most all of them) than the command asks for. SK_ERR_BAD_COUNT for 0 or out of range. */
SKAPI int16_t sksimSetWordCountError(int16_t dev, uint16_t rtAddr, int32_t extraWords,
                                     uint32_t times);

/* RT `rtAddr` puts `statusAddr` (0-31, not its own) in the address field of its status word:
 * SK_ERR_BAD_RT_ADDRESS above 31, SK_ERR_SAME_RT for its own. */
SKAPI int16_t sksimSetStatusAddress(int16_t dev, uint16_t rtAddr, uint16_t statusAddr,
                                    uint32_t times);

#define SKSIM_BUS_A       0
#define SKSIM_BUS_B       1
#define SKSIM_BOTH_BUSES  2

/* Kinds of word error and the word of a response they hit, for sksimSetWordErrorAt. */
#define SKSIM_WORD_PARITY      1   /* the parity bit is wrong */
#define SKSIM_WORD_MANCHESTER  2   /* a bit without its mid-bit transition */
#define SKSIM_WORD_SYNC        3   /* a data word with a command/status sync, or the reverse */
#define SKSIM_STATUS_WORD      0
#define SKSIM_DATA_WORD(k)     ((k) + 1)  /* data word k (0-31) of a transmit response */
#define SKSIM_LAST_WORD        0xFFFF     /* the last word of each response */

/* Gives the responses of RT `rtAddr` on `bus` (SKSIM_BUS_A, SKSIM_BUS_B or SKSIM_BOTH_BUSES, as
 * a noisy stub would) a word error of `kind` in `word`: SK_BSW_FORMAT_ERROR. A response without
 * that word (data word 5 of a 4-word answer) is not hit and does not count.
 * sksimSetWordError(dev, rt, n) is sksimSetWordErrorAt(dev, rt, SKSIM_BOTH_BUSES,
 * SKSIM_WORD_PARITY, SKSIM_LAST_WORD, n). SK_ERR_BAD_BUS for another bus, SK_ERR_BAD_WORD_ERROR
 * for another kind or word. */
SKAPI int16_t sksimSetWordErrorAt(int16_t dev, uint16_t rtAddr, uint32_t bus, uint32_t kind,
                                  uint16_t word, uint32_t times);

/* Makes RT `rtAddr` send `words` (count 1-32; the words past count are 0) in answer to transmit
 * commands of `subAddr` (1-30), instead of the counting pattern; null and 0 restore the pattern.
 * Part of the RT set-up, like the faults. */
SKAPI int16_t sksimSetRtTransmitData(int16_t dev, uint16_t rtAddr, uint16_t subAddr,
                                     const uint16_t *words, uint32_t count);

/* Sets the data words RT `rtAddr` sends for transmit vector word (mode code 16; set service
 * request, 0x0100, with sksimSetRtStatusBits to ask for it) and transmit built-in-test word
 * (mode code 19). Both 0 by default. Part of the RT set-up. */
SKAPI int16_t sksimSetRtModeWords(int16_t dev, uint16_t rtAddr, uint16_t vectorWord,
                                  uint16_t bitWord);

/* ---- RT models: remote terminals of the program's own ------------------------------------
 * A program can take over an RT address with a callback of its own, as the subsystem behind
 * the card's terminal there: the terminal still carries out the protocol (status word rules,
 * mode codes, broadcast) and the faults above on top, and the model is told of each command
 * with the words as the RT received them and answers with its status bits and transmit words.
 * The bus tools and recordings show such an RT like any other.
 *
 * The rules a callback lives by:
 * - Thread: it runs on the thread that runs the channel's bus controller: the engine's thread
 *   in real time, the caller's of sksimRunFrames on the manual clock. The callbacks of one
 *   channel never run at once; those of different channels may.
 * - Locks: it runs in the middle of a transfer but holds no lock of the card: the channel's
 *   other callers (host buffer reads, data block writes, stop, the set-up, the bus tools) go on
 *   meanwhile, however long it takes. skBCStop and sksimReset wait for the transfer on the bus,
 *   its callbacks included; a release waits for the callback of the model that runs, if any.
 * - Re-entry: every call that would wait for a channel (the operations of skarnel.h on a
 *   channel, sksimReset, the RT, bus and clock set-up, the counters, of any channel) returns
 *   SK_ERR_IN_RT_MODEL at once, as the transfer in progress could not go on until it returned;
 *   skGetErrorText, skCmdWordParse, the text operations, sksimFailCall and the trace work. It
 *   changes its RT through its reply. It may wait for another thread, which may call into the
 *   library meanwhile, but a wait for a call that waits for the transfer (a stop, a free, a
 *   release of this model) never ends.
 * - Time: the answer goes on the bus after the simulated response time however long the callback
 *   takes. In real time the transfers after a slow callback reach the host buffer late; the
 *   schedule keeps its frame starts, the transfers after it running as soon as they can until
 *   they are on time again. A pass is a frame overrun only when it is longer on the bus than its
 *   frame time. Nothing is lost. On the manual clock real time plays no part.
 * - Failure: a C++ exception out of the callback is caught; the RT does not answer that command
 *   (no response) and the counters count it (modelFailures). The card goes on as before.
 * - fork(): returns in both processes. In the child the run is gone: on the manual clock the
 *   child's sksimRunFrames returns SK_OK once the callback has, with every channel free; in real
 *   time the callback's thread is the child's only one, and it ends when the callback returns,
 *   and with it the child (status 0), unless the callback ends it or calls exec first.
 * - Garbage: status bits 15-11 of the reply are ignored (the address is the terminal's); more
 *   data words than SKSIM_RT_MAX_REPLY_WORDS send that many; a count other than the command
 *   asks for is a word count error on the bus (SK_BSW_WORD_COUNT), as from a real RT.
 * Once the release (or sksimReset) has returned, no callback of the model runs any more and
 * `user` may go; a callback cannot release a model (SK_ERR_IN_RT_MODEL). */

#define SKSIM_RT_RECEIVE    1   /* the RT receives data words: BC to RT, or from another RT */
#define SKSIM_RT_TRANSMIT   2   /* the RT sends data words: RT to BC, or to another RT */
#define SKSIM_RT_MODE_CODE  3   /* a mode command (subaddress 0 or 31) */

#define SKSIM_RT_MAX_REPLY_WORDS 38  /* 32 data words and 6 too many */

/* A command as the model's RT received it. */
typedef struct SKSIM_RT_COMMAND {
    int16_t dev;              /* the channel */
    uint16_t rtAddr;          /* the model's RT address (the command's is 31 for a broadcast) */
    uint16_t commandWord;     /* the command word, as received */
    uint16_t kind;            /* SKSIM_RT_RECEIVE, SKSIM_RT_TRANSMIT or SKSIM_RT_MODE_CODE */
    uint16_t bus;             /* SKSIM_BUS_A or SKSIM_BUS_B */
    uint16_t broadcast;       /* 1 for a broadcast command */
    uint16_t subAddr;         /* 1-30; a mode command: 0 or 31 */
    uint16_t wordCount;       /* data words the command asks for (1-32); a mode command: 0 */
    uint16_t modeCode;        /* the mode code (0-31) of a mode command */
    uint16_t dataValid;       /* receive: 1 when every data word arrived valid and as many as
                               * the command announces; the terminal takes them only then */
    uint16_t refusal;         /* status bits with which a fault makes the RT refuse this command
                               * (busy 0x0008, message error 0x0400), or 0: refused, the RT takes
                               * and sends no data whatever the reply says */
    uint16_t dataWordCount;   /* receive: the data words that reached the RT; a mode command
                               * with a receive data word: 1 */
    uint16_t dataWords[SKSIM_RT_MAX_REPLY_WORDS];
} SKSIM_RT_COMMAND;

/* The model's answer. The card fills it in before the call with what the RT would do: no
 * status bits, the words the command asks for (0 each), the service request still pending. */
typedef struct SKSIM_RT_REPLY {
    uint16_t statusBits;      /* ORed into this command's status word (bits 10-0): service
                               * request 0x0100, subsystem flag 0x0004, terminal flag 0x0001,
                               * ...; busy 0x0008 refuses the command as busy, message error
                               * 0x0400 as illegal (a mode code too: the RT answers with its
                               * status word alone and does not carry it out). Transmit status
                               * word and transmit last command send the status word of the
                               * command before, whatever the reply says. */
    uint16_t dataWordCount;   /* transmit (and transmit vector word, transmit built-in-test
                               * word): the words to send */
    uint16_t dataWords[SKSIM_RT_MAX_REPLY_WORDS];
    uint32_t busyCommands;    /* non-zero: the RT is busy for the next n commands
                               * (SKSIM_ALWAYS: every one), as sksimSetRtBusy */
    uint16_t serviceRequest;  /* 1: from the next command on the status word carries service
                               * request until the BC has taken vectorWord with transmit vector
                               * word (mode code 16); 0: none pending */
    uint16_t vectorWord;      /* the vector word for that request */
} SKSIM_RT_REPLY;

typedef void (*SKSIM_RT_MODEL_FN)(void *user, const SKSIM_RT_COMMAND *command,
                                  SKSIM_RT_REPLY *reply);

/* Makes `model` the subsystem of RT `rtAddr` (0-30) of channel `dev` (or SKSIM_ALL_CHANNELS),
 * called with `user` for every valid command the RT hears, from its next command on; the
 * address is then present (sksimSetRt may still make it silent on a bus). A null `model`
 * releases it and the card's own terminal returns, with its set-up. The model stays across
 * skFree and skInitialize until released or sksimReset. */
SKAPI int16_t sksimSetRtModel(int16_t dev, uint16_t rtAddr, SKSIM_RT_MODEL_FN model, void *user);

/* ---- Bus and bus controller faults -------------------------------------------------------- */

/* Bus `bus` (SKSIM_BUS_A or SKSIM_BUS_B, SK_ERR_BAD_BUS otherwise) of channel `dev` carries
 * nothing on the next `times` attempts made on it: no RT hears the command and the bus
 * controller does not read its own words back, SK_BSW_LOOPBACK and, unless the message was a
 * broadcast, SK_BSW_NO_RESPONSE. */
SKAPI int16_t sksimSetBusDead(int16_t dev, uint32_t bus, uint32_t times);

/* The bus controller's no-response timeout, measured like the response time: 14-1000 us
 * (default 14). SK_ERR_BAD_RESPONSE_TIME outside. */
SKAPI int16_t sksimSetResponseTimeout(int16_t dev, uint32_t timeoutUs);

/* Which status bits give SK_BSW_STATUS_SET: any of instrumentation 0x0200, service request
 * 0x0100, reserved 0x00E0, busy 0x0008, subsystem flag 0x0004, dynamic bus control acceptance
 * 0x0002 and terminal flag 0x0001. Default SKSIM_DEFAULT_STATUS_MASK; SK_ERR_BAD_STATUS_BITS
 * for other bits. Message error always gives SK_BSW_MSG_ERROR, broadcast received never an error. */
#define SKSIM_DEFAULT_STATUS_MASK 0x010D  /* service request, busy, subsystem, terminal flag */
SKAPI int16_t sksimSetStatusMask(int16_t dev, uint16_t mask);

/* The bus controller's own words go bad on the next `times` messages whose first command
 * names RT `rtAddr` (0-30, 31 for the broadcasts) on `bus` (as for sksimSetWordErrorAt):
 * `word` SKSIM_COMMAND_WORD, SKSIM_DATA_WORD(k) (a data word the BC sends) or SKSIM_LAST_WORD
 * (its last word; of RT to RT, the transmit command) gets a word error of `kind`. The BC
 * reads the word back bad (SK_BSW_LOOPBACK). An RT ignores a bad command; it takes no data
 * after a bad data word, sends no status word and sets message error (SK_BSW_NO_RESPONSE). A
 * message without that word is not hit and does not count. SK_ERR_BAD_BUS for another bus,
 * SK_ERR_BAD_WORD_ERROR for another kind or word. */
#define SKSIM_COMMAND_WORD     0
SKAPI int16_t sksimSetBcWordError(int16_t dev, uint16_t rtAddr, uint32_t bus, uint32_t kind,
                                  uint16_t word, uint32_t times);

/* The bus controller sends `extraWords` data words more (1-6) or fewer (-1 to -32) than the
 * command announces on the next `times` messages to RT `rtAddr` (0-31) in which it sends data
 * words: the RT takes none, sends no status word and sets message error. SK_ERR_BAD_COUNT for
 * 0 or out of range. */
SKAPI int16_t sksimSetBcWordCountError(int16_t dev, uint16_t rtAddr, int32_t extraWords,
                                       uint32_t times);

/* ---- API trace ---------------------------------------------------------------------------- */

#define SKSIM_TRACE_SKIP_EMPTY_READS 0x0001 /* do not record host-buffer reads that found nothing */

/* Empties the trace and records every later call of skarnel.h until sksimTraceStop (calls of
 * this header are not recorded). Each entry is "name(arg, arg, ...) = result" with every
 * argument in the order of the declaration: integers in decimal (options too: 384 is 0x0180),
 * input arrays as {a, b, ...} with the words a successful call took ("{...}" for a call that
 * failed: the trace reads no more of the caller's array than the call did), output and
 * buffer pointers as "out", null pointers as "null"; the result is the status in decimal, or
 * for the text operations the text in double quotes or null. A pass of a major frame that runs
 * longer than its frame time adds an entry of its own, which is no call:
 *   frame overrun: device 0, pass 3 ran 1316 us of its 1000 us frame time
 * Examples of calls:
 *   skBCDataBlkCreate(0, 1, 32, {1, 2, 3, 4, ...}, 32) = 0
 *   skBCFrameCreate(0, 100, 0, {100, 101}, 2, 1000, 0) = 0
 *   skGetErrorText(-28, out, 250) = 0
 *   skBCGetHBufMsgDecoded(0, out, out, out, 0) = 0
 *   skGetMsgTypeText(1) = "BC to RT"
 *   skGetBlkStatusText(1, 32768) = null
 * A faulted call is recorded with the injected status. The trace keeps the newest 4096
 * entries. */
SKAPI int16_t sksimTraceStart(uint32_t flags);
SKAPI int16_t sksimTraceStop(void);
SKAPI uint32_t sksimTraceCount(void);
/* Copies entry `index` (0 = oldest kept) like skGetErrorText copies a text; SK_ERR_BAD_INDEX
 * past the last entry. */
SKAPI int16_t sksimTraceEntry(uint32_t index, char *text, uint32_t size);

/* ---- Clock -------------------------------------------------------------------------------- */

/* With `manual` non-zero, a started bus controller of channel `dev` waits for sksimRunFrames
 * instead of running in real time. Not while running. */
SKAPI int16_t sksimSetManualClock(int16_t dev, int32_t manual);

/* Runs `passes` passes of the started major frame at once (manual clock only): virtual time
 * advances exactly as in real time, every transfer reaches the host buffer before the return.
 * A start with a count runs no more passes than that count; then the bus controller stops by
 * itself. A skBCStop or sksimReset from another thread ends the run after the transfer in
 * progress (the call then returns SK_OK); the channel's other calls answer meanwhile.
 * SK_ERR_NOT_RUNNING when it is not running, SK_ERR_NOT_MANUAL_CLOCK on the real-time clock. */
SKAPI int16_t sksimRunFrames(int16_t dev, uint32_t passes);

/* CLOCK_MONOTONIC time in ns at which the last skBCStart of `dev` put virtual time 0. The
 * transfer that ends at virtual time t us reaches the host buffer at startNs + t * 1000.
 * SK_ERR_NOT_RUNNING when the channel was not started since skInitialize. */
SKAPI int16_t sksimGetStartTime(int16_t dev, uint64_t *startNs);

/* ---- Host buffer and counters ------------------------------------------------------------- */

/* Appends `msg` to the host buffer of `dev` as if a transfer had completed (counted as stored). */
SKAPI int16_t sksimInjectHBufMsg(int16_t dev, const MSGSTRUCT *msg);

typedef struct SKSIM_COUNTERS {
    uint64_t executed; /* transfers run on the bus since skInitialize */
    uint64_t stored;   /* records put into the host buffer */
    uint64_t read;     /* records taken by skBCGetHBufMsgDecoded */
    uint64_t lost;     /* records overwritten unread */
    /* Added later, so read only through sksimGetCountersSized: */
    uint64_t frameOverruns; /* passes and minor frames that ran longer than their frame time */
    uint64_t discarded;     /* records dropped unread when the host buffer was installed again */
    uint64_t modelFailures; /* answers an RT model failed: its callback threw (since 1.1.0) */
    uint64_t eventsLost;    /* host events lost, the event queue being full (since 1.1.0) */
    uint64_t scheduleRunaways; /* runs halted by a loop that let no time pass (since 1.1.0) */
} SKSIM_COUNTERS;

/* Writes the first four counters, the struct as it was first published: a program built
 * before frameOverruns existed keeps working. */
SKAPI int16_t sksimGetCounters(int16_t dev, SKSIM_COUNTERS *counters);

/* Writes the first `size` bytes of the counters: pass sizeof(SKSIM_COUNTERS).
 * SK_ERR_BAD_STRUCT_SIZE for a size that is not a whole number of counters, from the first four
 * up to all of them. */
SKAPI int16_t sksimGetCountersSized(int16_t dev, SKSIM_COUNTERS *counters, uint32_t size);

/* Copies what RT `rtAddr` last received on subaddress `subAddr` (up to 32 words) and how many
 * BC-to-RT and RT-to-RT transfers to that subaddress it has taken since skInitialize
 * (broadcasts included; a transfer counts once, however often it was retried). Subaddress 0
 * or 31, which are one to the RT: the data word of the last mode code with a receive data
 * word, whichever of the two subaddress fields it was sent with. */
SKAPI int16_t sksimGetRtReceived(int16_t dev, uint16_t rtAddr, uint16_t subAddr, uint16_t *words,
                                 uint32_t *wordCount, uint32_t *transfers);

#ifdef __cplusplus
}
#endif

#endif /* SKARNEL_SIM_H */
