/* SPDX-License-Identifier: Apache-2.0 */
// tapsocket.h - the local socket through which a card's process serves its tap and takes
// requests from the bus tools of the same user.
//
// The socket is bound to an abstract name (skarnel-sim.<uid>.tap, with a card name
// skarnel-sim.<uid>.<card>.tap) beside the channel holds: it lives exactly as long as the
// card's process has it open, and closing it tells every connected reader that the card ended.
// Abstract names carry no permissions, so both ends check the other's user id before they
// trust it. Messages are datagrams of a SOCK_SEQPACKET connection:
//   "tap"            answered "ok" with a read-only descriptor of the ring attached
//   "set SETTINGS"   settings in the SKARNEL_SIM grammar; answered "ok" or the error text
//   "clear"          back to the settings of SKARNEL_SIM; answered "ok"
//   "reading"        from a reader that took the ring: it still reads it; not answered (a
//                    card of version 1.0 answers it "unknown request")
// A card that starts serving also connects to the readers waiting for it (listenAsWaiting)
// and sends each, unasked, the "ok" and descriptor of a "tap" answer.
#ifndef SKSIM_TAP_TAPSOCKET_H
#define SKSIM_TAP_TAPSOCKET_H

#include "mutex.h"

#include <string>

namespace sksim::tap {

constexpr size_t kMaxMessageBytes = 4096;
inline const char kRequestTap[] = "tap";
inline const char kRequestSet[] = "set ";
inline const char kRequestClear[] = "clear";
inline const char kRequestReading[] = "reading";
inline const char kAnswerOk[] = "ok";
inline const char kAnswerUnknown[] = "unknown request";

// A reader says "reading" at most this often while it reads the ring; one not heard for
// kReaderIdleMs has stopped reading, and gives way when the card needs its place.
constexpr int kReadingIntervalMs = 1000;
constexpr int kReaderIdleMs = 3000;

// "the default card" or "card NAME", for messages.
std::string cardLabel(const std::string &card);

// Binds and listens on the tap name of `card`; -1 with `error` set when that fails, with
// errno EADDRINUSE when another process of this user already serves the card.
int listenForCard(const std::string &card, std::string &error);

// A reader that waits for a card to start listens on one of kWaitingSlots names beside the
// card's tap name; the card, when it starts serving, connects to each and hands the readers
// of its user its ring at once, before its first attempt.
constexpr int kWaitingSlots = 16;
// Listens on the first free waiting name of `card` (non-blocking), or -1 when all are taken.
int listenAsWaiting(const std::string &card);
// A connection to the reader waiting on `slot` of `card`, when one of this user waits there
// and takes it at once; else -1.
int connectToWaiting(const std::string &card, int slot);

// A connection from a card's process of this user that waits on listening socket
// `waitingFd`, or -1 when none waits now; connections of other users are refused.
int acceptFromCard(int waitingFd);

// Connects to the process serving `card` and checks that it runs as this user; -1 with `error`
// set when no such process serves it now; then `running` (when given) says whether a process
// holds the name at all, and is true also for a name that no card can have (cardname.h).
int connectToCard(const std::string &card, std::string &error, bool *running = nullptr);

// True when the process at the other end of connected socket `fd` runs as this user.
bool peerIsSameUser(int fd);

// Sends one message, with a copy of descriptor `passFd` when it is not -1. Never blocks when
// `dontWait`.
bool sendMessage(int fd, const std::string &text, int passFd = -1, bool dontWait = false);

// Receives one message; an attached descriptor goes to `receivedFd` (close-on-exec), or is
// closed when `receivedFd` is null. False at the end of the connection, on error, or for a
// message longer than kMaxMessageBytes.
bool receiveMessage(int fd, std::string &text, int *receivedFd = nullptr);

// Waits until a message or the end of the connection can be received on `fd` without
// blocking; false after `timeoutMs` or when a signal arrives.
bool awaitMessage(int fd, int timeoutMs);

// Every descriptor of the tap in the card's process is made and recorded where it is kept,
// or forgotten and closed, under this lock, which the card holds across fork(): so a forked
// child finds each one where its handler closes it, none in the hands of a thread that the
// child does not have. Nothing may take another of the card's locks while holding it.
Mutex &descriptorLock();
// Around fork(): the prepare handler takes the lock and the parent's handler gives it back;
// the child's handler makes it anew, free, before it closes the descriptors under it.
void lockDescriptorsForFork() SKSIM_NO_THREAD_SAFETY_ANALYSIS;
void unlockDescriptorsAfterFork() SKSIM_NO_THREAD_SAFETY_ANALYSIS;
void resetDescriptorLockInChild();

// Reads and drops the messages that wait on `fd` (a few at most), closing what they carry;
// never blocks.
void discardPending(int fd);

// Sends `request` to the process serving `card` and puts its answer into `answer`; false with
// `error` set when there is no such process or it did not answer.
bool requestCard(const std::string &card, const std::string &request, std::string &answer,
                 std::string &error);

} // namespace sksim::tap

#endif
