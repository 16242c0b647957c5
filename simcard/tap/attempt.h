/* SPDX-License-Identifier: Apache-2.0 */
// attempt.h - the tap's names for the attempt record of the bus vocabulary (attemptrecord.h).
#ifndef SKSIM_TAP_ATTEMPT_H
#define SKSIM_TAP_ATTEMPT_H

#include "attemptrecord.h"
#include "words.h"

namespace sksim::tap {

using mil1553::Attempt;
using mil1553::attemptEndNs;
using mil1553::attemptStartNs;
using mil1553::busTimeUs;
using mil1553::isLateWord;
using mil1553::isRtToRt;
using mil1553::kAsynchronous;
using mil1553::kBcWordBad;
using mil1553::kBcWordCount;
using mil1553::kGarbled;
using mil1553::kMaxAttemptWords;
using mil1553::kNoWord;
using mil1553::lastWordEndTenthsUs;
using mil1553::reachedBus;
using mil1553::sentCommand;
using mil1553::WordError;

using mil1553::commandRt;
using mil1553::isModeCommand;
using mil1553::commandSubaddress;
using mil1553::commandTransmits;
using mil1553::commandWordCount;

} // namespace sksim::tap

#endif
