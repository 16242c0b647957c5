// SPDX-License-Identifier: Apache-2.0
// skbusview - a bus analyzer window on the simulated 1553 card that another process runs, or
// on a Chapter 10 recording of it.
#include "attempttablemodel.h"
#include "busviewwindow.h"
#include "livetapsource.h"
#include "recordingsource.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("skbusview"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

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
    parser.process(app);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1 || (!files.isEmpty() && parser.isSet(card))) {
        std::fprintf(stderr, "skbusview: give a card or one recording, not both\n");
        return 2;
    }

    bool ok = false;
    const int rows = parser.value(maxRows).toInt(&ok);
    if (!ok || rows < 1000 || rows > 10000000) {
        std::fprintf(stderr, "skbusview: --max-rows takes a number from 1000 to 10000000\n");
        return 2;
    }

    BusViewWindow window(rows);
    window.show();
    if (files.isEmpty())
        window.setSource(new LiveTapSource(parser.value(card)));
    else
        window.setSource(new RecordingSource(files.first()));
    return app.exec();
}
