// SPDX-License-Identifier: Apache-2.0
#include "benchsupport.h"

#include "mainwindow.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <unistd.h>

namespace {

// Filled by guardApplication, which must run only once: a second call would store passAllButDebug
// here and make it call itself without end.
QtMessageHandler previousHandler = nullptr;

void passAllButDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg)
        previousHandler(type, context, message);
}

class MessageBoxGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Installed on the application, the filter sees a box's show event before the box does, so
        // the run ends before anyone has to answer.
        if (event->type() == QEvent::Show)
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                fail(QStringLiteral("the window reported \"%1: %2\"")
                         .arg(box->windowTitle(), box->text()));
        return false;
    }
};

} // namespace

void useOwnCard(char **argv, const char *card)
{
    if (!std::getenv("SKARNEL_SIM")) {
        setenv("SKARNEL_SIM", qPrintable(QStringLiteral("card=") + QLatin1String(card)), 1);
        // The new image inherits the variable and so skips this block on its second pass; execv
        // returns only on failure.
        execv("/proc/self/exe", argv);
        fail(QStringLiteral("cannot restart with SKARNEL_SIM set"));
    }
    // Qt reads this when the QApplication is constructed, so call this function before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void guardApplication(QApplication &app)
{
    previousHandler = qInstallMessageHandler(passAllButDebug);
    app.installEventFilter(new MessageBoxGuard(&app));
}

double statusKb(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the whole name match; for "VmRSS:   5120 kB", stod skips the blanks, stops
    // at the unit and gives 5120.
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stod(line.substr(field.size() + 1));
    // An absent field reads as 0, not as a failure.
    return 0;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void fail(const QString &why)
{
    // What the program printed so far belongs before the reason.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(why));
    // Runs no destructors or exit handlers and need not flush stdio, hence the fflush above.
    std::_Exit(1);
}

void runEvents(int ms, QEventLoop &loop)
{
    // The timer outlives an early quit: if `loop` runs again before `ms` is up, it ends that run
    // too.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void runEvents(int ms)
{
    QEventLoop loop;
    runEvents(ms, loop);
}

QPushButton *button(const MainWindow &window, const char *name)
{
    auto *found = window.findChild<QPushButton *>(QString::fromLatin1(name));
    if (!found)
        fail(QStringLiteral("no button %1").arg(QLatin1String(name)));
    return found;
}

QTextEdit *pane(const MainWindow &window, int msgNum)
{
    // Object names count from 1, so msgNum 0 finds textEdit_Msg1.
    auto *found = window.findChild<QTextEdit *>(QStringLiteral("textEdit_Msg%1").arg(msgNum + 1));
    if (!found)
        fail(QStringLiteral("pane %1 not found").arg(msgNum + 1));
    return found;
}

SKSIM_COUNTERS channelCounters(int16_t dev)
{
    SKSIM_COUNTERS counters {};
    if (sksimGetCounters(dev, &counters) != SK_OK)
        fail(QStringLiteral("cannot read the counters of channel %1").arg(dev));
    return counters;
}
