// SPDX-License-Identifier: Apache-2.0
// skbusview - a bus analyzer window on the simulated 1553 card that another process runs, or
// on a Chapter 10 recording of it.
#include "attempttablemodel.h"
#include "busviewwindow.h"
#include "cardname.h"
#include "livetapsource.h"
#include "recordingsource.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

// What the command line asks for, once checked.
struct Request {
    QString card;
    QString file;
    int rows = AttemptTableModel::kDefaultCapacity;
};

// Reads the command line. Answers --help and --version itself and ends the program; for
// wrong usage says what is wrong and returns false with the exit code in `exitCode`.
bool parseCommandLine(const QCoreApplication &app, Request &request, int &exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Bus analyzer of the simulated MIL-STD-1553 card"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption card(QStringLiteral("card"),
                                  QStringLiteral("Watch the card of SKARNEL_SIM=card=NAME "
                                                 "(default: the default card)."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption maxRows(QStringLiteral("max-rows"),
                                     QStringLiteral("Attempts kept in the table (default %1); "
                                                    "older ones are dropped.")
                                         .arg(AttemptTableModel::kDefaultCapacity),
                                     QStringLiteral("N"),
                                     QString::number(AttemptTableModel::kDefaultCapacity));
    parser.addOptions({card, maxRows});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("A Chapter 10 recording to browse instead of a card."),
                                 QStringLiteral("[FILE]"));
    exitCode = 2;
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "skbusview: %s\n", qPrintable(parser.errorText()));
        return false;
    }
    // Answers --help, --help-all and --version, and then ends the program.
    parser.process(app);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1 || (!files.isEmpty() && parser.isSet(card))) {
        std::fprintf(stderr, "skbusview: give a card or one recording, not both\n");
        return false;
    }
    request.card = parser.value(card);
    if (parser.isSet(card) && !sksim::isCardName(request.card.toStdString())) {
        std::fprintf(stderr, "skbusview: %s\n",
                     sksim::cardNameError(request.card.toStdString()).c_str());
        return false;
    }
    bool ok = false;
    request.rows = parser.value(maxRows).toInt(&ok);
    if (!ok || request.rows < 1000 || request.rows > 10000000) {
        std::fprintf(stderr, "skbusview: --max-rows takes a number from 1000 to 10000000\n");
        return false;
    }
    if (!files.isEmpty())
        request.file = files.first();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("skbusview"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    // The command line is read before the window's application exists, which needs a display:
    // help, version and usage errors need none.
    Request request;
    {
        QCoreApplication app(argc, argv);
        int exitCode = 0;
        if (!parseCommandLine(app, request, exitCode))
            return exitCode;
    }

    QApplication app(argc, argv);
    BusViewWindow window(request.rows);
    window.show();
    if (request.file.isEmpty())
        window.setSource(new LiveTapSource(request.card));
    else
        window.setSource(new RecordingSource(request.file));
    return app.exec();
}
