/* SPDX-License-Identifier: Apache-2.0 */
// verbs.h - the verbs of skbus, each given its checked arguments and returning the exit code.
#ifndef SKBUS_VERBS_H
#define SKBUS_VERBS_H

#include "cli.h"

namespace skbus {

int runWatch(const Arguments &arguments);
int runStat(const Arguments &arguments);
int runSet(const Arguments &arguments);
int runClear(const Arguments &arguments);
// The keys set takes, and those it refuses, for its help.
void printSettingKeys();
int runRecord(const Arguments &arguments);
int runRead(const Arguments &arguments);

} // namespace skbus

#endif
