// SPDX-License-Identifier: Apache-2.0
#include "mainwindow.h"
#include "windowfont.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
#ifdef Q_OS_WIN
    useInstalledDialogFont();
#endif
    MainWindow window;
    window.show();
    return app.exec();
}
