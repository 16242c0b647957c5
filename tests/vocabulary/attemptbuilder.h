/* SPDX-License-Identifier: Apache-2.0 */
// attemptbuilder.h - attempts laid out from their format's row of words, for the tests of
// everything that reads attempts: the recorder and reader, the analyzer text, skbus and the
// analyzer window.
#ifndef ATTEMPTBUILDER_H
#define ATTEMPTBUILDER_H

#include "attemptrecord.h"

#include <cstdint>

// What an attempt is made of; buildAttempt() puts its words on the bus in the order of the
// format's row, with the card's timing.
struct AttemptShape {
    uint16_t type = 0;              // SK_TYPE_*
    uint16_t command = 0;           // the (receive) command
    uint16_t transmitCommand = 0;   // RT to RT: the transmitting RT's command
    uint16_t firstDataWord = 0;     // data words count up from it
    int dataWords = -1;             // the data words the BC or the RT sends: as many as the
                                    // command asks (-1), or as many as a word count fault makes
    bool answered = true;           // the commanded (transmitting) RT answers; without, the BC
                                    // waits out its timeout and the attempt ends there
    bool receiverAnswers = true;    // RT to RT: the receiving RT answers
    uint16_t statusBits = 0;        // in the first status word
    int statusAddress = -1;         // the address that status word carries: the RT's own (-1)
                                    // or another
    uint16_t responseTenthsUs = 100; // of every status word, in the standard's measure
    uint32_t timeoutUs = 14;        // the BC's no-response timeout
    uint64_t startUs = 0;           // virtual time of the command
};

// The attempt: its words, status word places, response times, the no-response error when an
// RT does not answer, and its end after the words, the silences before the status words and
// any timeout.
mil1553::Attempt buildAttempt(const AttemptShape &shape);

#endif
