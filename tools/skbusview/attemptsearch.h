/* SPDX-License-Identifier: Apache-2.0 */
// attemptsearch.h - what the analyzer's search and trigger look for in an attempt: an RT, a
// subaddress, an error kind or a data word value.
#ifndef ATTEMPTSEARCH_H
#define ATTEMPTSEARCH_H

#include "attempt.h"

#include <QCoreApplication>
#include <QString>

class AttemptSearch {
    Q_DECLARE_TR_FUNCTIONS(AttemptSearch)

public:
    enum Kind { Rt, Subaddress, Error, DataWord };

    // Reads the value of `kind` from `text`: an RT or subaddress 0-31; an error name as the
    // Errors column shows it ("no-response", "parity", ...) or "any"; a data word in hex
    // ("1234" or "0x1234"). False with the reason in `error` for a value that cannot be one.
    bool parse(Kind kind, const QString &text, QString &error);

    // True when the attempt has what was parsed: the RT or subaddress in its command word (RT
    // to RT: either command), the error among its error names, the value among its data words.
    bool matches(const sksim::tap::Attempt &attempt) const;

    // "RT 3", "error no-response", "data word 1234": for the window's messages.
    QString description() const;

private:
    Kind kind = Rt;
    uint16_t number = 0;        // the RT, subaddress or data word
    QString errorName;          // empty for any error
};

#endif
