/* SPDX-License-Identifier: Apache-2.0 */
// skbustool.h - skbus run by a test, with what it printed so far.
#ifndef SKBUSTOOL_H
#define SKBUSTOOL_H

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

// Bounds every wait of the tests on skbus.
constexpr int kTimeoutMs = 20000;

// skbus running, with what it printed so far.
struct Tool {
    QProcess process;
    QString out, err;

    Tool() = default;
    explicit Tool(const QStringList &arguments) { start(arguments); }

    void start(const QStringList &arguments) { process.start(SKBUS, arguments); }

    void collect()
    {
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
    }
    // Waits until `text` shows in `printed`, at most kTimeoutMs.
    bool waitFor(const QString &printed, const QString &text)
    {
        QElapsedTimer timer;
        timer.start();
        for (collect(); !printed.contains(text); collect())
            if (timer.elapsed() > kTimeoutMs
                || (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning))
                return false;
        return true;
    }
    bool finish()
    {
        const bool finished = process.waitForFinished(kTimeoutMs);
        collect();
        return finished;
    }
};

#endif
