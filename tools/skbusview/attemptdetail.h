/* SPDX-License-Identifier: Apache-2.0 */
// attemptdetail.h - everything about one attempt as text, for the analyzer's detail pane.
#ifndef ATTEMPTDETAIL_H
#define ATTEMPTDETAIL_H

#include "attempt.h"

#include <QString>
#include <QStringList>

// Names of the bits of `status` that are set, most significant first.
QStringList statusBitNames(uint16_t status);

// The attempt's place in time, its command and timing, every word in bus order eight to a line (command, data, status labelled, a bad
// word marked), and the status word decoded bit by bit.
QString attemptDetailText(const sksim::tap::Attempt &attempt);

#endif
