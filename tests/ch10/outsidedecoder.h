/* SPDX-License-Identifier: Apache-2.0 */
// outsidedecoder.h - runs ch10decode.py, the decoder that shares no code with the recorder, on
// a recording, and lays what the recorder meant a message to say out the same way for comparison.
#ifndef OUTSIDEDECODER_H
#define OUTSIDEDECODER_H

#include "attempt.h"
#include "attempttext.h"
#include "skarnel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// The decoded recording, or an empty object with `error` saying why there is none.
inline QJsonObject decodeOutside(const QString &path, QString &error)
{
    const QString python = QStringLiteral(PYTHON3);
    if (python.isEmpty() || python.endsWith(QLatin1String("NOTFOUND"))) {
        error = QStringLiteral("no python3 was found when the tests were configured");
        return {};
    }
    QProcess decoder;
    decoder.start(python, {QStringLiteral(OUTSIDE_DECODER), path});
    if (!decoder.waitForFinished(60000)) {
        error = QStringLiteral("ch10decode.py did not finish: ") + decoder.errorString();
        return {};
    }
    const QByteArray said = decoder.readAllStandardError();
    if (decoder.exitStatus() != QProcess::NormalExit || decoder.exitCode() != 0) {
        error = QString::fromUtf8(said);
        return {};
    }
    QJsonParseError parse {};
    const QJsonDocument document = QJsonDocument::fromJson(decoder.readAllStandardOutput(), &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = parse.errorString();
        return {};
    }
    error.clear();
    return document.object();
}

// The outside decoder's name of a message type.
inline QString outsideFormatName(uint16_t msgType)
{
    switch (msgType) {
    case SK_TYPE_BC_TO_RT: return QStringLiteral("BC to RT");
    case SK_TYPE_RT_TO_BC: return QStringLiteral("RT to BC");
    case SK_TYPE_RT_TO_RT: return QStringLiteral("RT to RT");
    case SK_TYPE_MODE_NO_DATA: return QStringLiteral("mode code without data");
    case SK_TYPE_MODE_TRANSMIT: return QStringLiteral("mode code with data, transmit");
    case SK_TYPE_MODE_RECEIVE: return QStringLiteral("mode code with data, receive");
    case SK_TYPE_BROADCAST: return QStringLiteral("broadcast BC to RT");
    case SK_TYPE_BROADCAST_RT_TO_RT: return QStringLiteral("broadcast RT to RT");
    case SK_TYPE_BROADCAST_MODE_NO_DATA: return QStringLiteral("broadcast mode code without data");
    case SK_TYPE_BROADCAST_MODE_DATA: return QStringLiteral("broadcast mode code with data");
    }
    return QStringLiteral("none");
}

// A message as the outside decoder prints it, from the attempt it recorded: format, bus, the
// command, status and data words as the attempt's indices place them, and the gap fields.
inline QJsonObject outsideView(const sksim::tap::Attempt &attempt)
{
    using analyzer::WordRole;
    QJsonArray commands, statuses, data;
    for (unsigned i = 0; i < attempt.wordCount && i < unsigned(sksim::tap::kMaxAttemptWords); ++i) {
        const WordRole role = analyzer::wordRole(attempt, i);
        (role == WordRole::Command ? commands : role == WordRole::Status ? statuses : data)
            .append(attempt.words[i]);
    }
    QJsonObject view;
    view["format"] = outsideFormatName(attempt.wordCount ? attempt.msgType : 0);
    view["bus"] = attempt.bus ? "B" : "A";
    view["commands"] = commands;
    view["statuses"] = statuses;
    view["data"] = data;
    view["gap1"] = qMin(int(attempt.responseTenthsUs), 0xFF) / 10.0;
    view["gap2"] = qMin(int(attempt.secondResponseTenthsUs), 0xFF) / 10.0;
    return view;
}

// The fields of a decoded message that outsideView() gives.
inline QJsonObject comparable(const QJsonObject &message)
{
    QJsonObject view;
    for (const char *key : {"format", "bus", "commands", "statuses", "data", "gap1", "gap2"})
        view[key] = message[key];
    return view;
}

#endif
