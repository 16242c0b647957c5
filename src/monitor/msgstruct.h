/* SPDX-License-Identifier: Apache-2.0 */
// msgstruct.h - the decoded message record as the meta-type system knows it.
#ifndef MSGSTRUCT_H
#define MSGSTRUCT_H

#include "skarnel.h"

#include <QMetaType>

// The library's decoded message record travels from the monitor thread to the window as a
// queued signal argument, so the meta-type system must know it by name.
Q_DECLARE_METATYPE(MSGSTRUCT)

#endif // MSGSTRUCT_H
