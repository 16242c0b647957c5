// SPDX-License-Identifier: Apache-2.0
// attemptsearch.cpp - the analyzer's search and trigger condition.
#include "attemptsearch.h"

#include "attempttablemodel.h"

#include "attempttext.h"

#include <QStringList>

#include <algorithm>

using namespace analyzer;
using namespace sksim::tap;

// Turns typed text into a condition and tests attempts against it. parse stores the kind with
// either number or errorName, and matches and description switch on the kind to pick the right
// one. A failed parse returns before it changes any of the three, so the previous condition stays
// in force.
bool AttemptSearch::parse(Kind newKind, const QString &text, QString &error)
{
    const QString value = text.trimmed();
    bool ok = false;
    switch (newKind) {
    case Rt:
    case Subaddress: {
        const uint number = value.toUInt(&ok, 10);
        // Empty text, a sign such as "-1" or letters make toUInt fail, so ok covers them and only
        // the upper limit needs a test.
        if (!ok || number > 31) {
            error = tr("%1 takes a number from 0 to 31")
                        .arg(newKind == Rt ? tr("RT") : tr("Subaddress"));
            return false;
        }
        this->number = uint16_t(number);
        break;
    }
    case Error:
        // matches compares with single names from a comma-separated list, so text with a comma
        // could never be found.
        if (value.isEmpty() || value.contains(QLatin1Char(',')) || value.contains(QLatin1Char(' '))) {
            error = tr("Error takes one name of the Errors column (no-response, parity, "
                                "word-count, ...) or any");
            return false;
        }
        // An empty errorName stands for any error, which is why empty input was refused above.
        errorName = value.compare(QLatin1String("any"), Qt::CaseInsensitive) == 0 ? QString()
                                                                                   : value.toLower();
        break;
    case DataWord: {
        QString digits = value;
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            digits.remove(0, 2);
        const uint word = digits.toUInt(&ok, 16);
        // The length is checked after the prefix is gone: "0x1234" passes with four digits,
        // "12345" is refused, and a bare "0x" fails in toUInt.
        if (!ok || digits.size() > 4) {
            error = tr("Data word takes a value in hex, 0000 to FFFF");
            return false;
        }
        number = uint16_t(word);
        break;
    }
    }
    kind = newKind;
    return true;
}

bool AttemptSearch::matches(const Attempt &a) const
{
    const unsigned count = std::min<unsigned>(a.wordCount, kMaxAttemptWords);
    // An attempt without words matches no condition, not even the one for any error.
    if (count == 0)
        return false;
    switch (kind) {
    case Rt:
    case Subaddress:
        for (unsigned i = 0; i < count; ++i) {
            // Looking at the role of each word, and not just at the first word, also finds the
            // second command of an RT-to-RT transfer.
            if (wordRole(a, i) != WordRole::Command)
                continue;
            const uint16_t field = kind == Rt ? commandRt(a.words[i]) : commandSubaddress(a.words[i]);
            if (field == number)
                return true;
        }
        return false;
    case Error:
    {
        const QString names = QString::fromStdString(errorNames(a));
        // Splitting the list compares whole names, so a name does not match as part of a longer
        // one.
        return errorName.isEmpty() ? !names.isEmpty() : names.split(QLatin1Char(',')).contains(errorName);
    }
    case DataWord:
        for (unsigned i = 0; i < count; ++i)
            if (wordRole(a, i) == WordRole::Data && a.words[i] == number)
                return true;
        return false;
    }
    return false;
}

QString AttemptSearch::description() const
{
    switch (kind) {
    case Rt: return tr("RT %1").arg(number);
    case Subaddress: return tr("subaddress %1").arg(number);
    case Error: return errorName.isEmpty() ? tr("an error") : tr("error %1").arg(errorName);
    case DataWord: return tr("data word %1").arg(hexWord(number));
    }
    return {};
}
