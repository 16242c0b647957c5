// SPDX-License-Identifier: Apache-2.0
// bcdemo - the bus controller window; `bcdemo --version` prints the versions without a window,
// so that it answers on a machine with no display too.
#include "mainwindow.h"
#include "skarnel.h"
#include "windowfont.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// The program's version, then that of the channel library it runs on, which may be another
// implementation of skarnel.h than the one it was built with.
int printVersion()
{
    std::printf("bcdemo %s\n", PROJECT_VERSION);
    uint32_t major = 0, minor = 0, patch = 0;
    const int16_t status = skGetVersion(&major, &minor, &patch);
    if (status != SK_OK) {
        std::fprintf(stderr, "bcdemo: the channel library tells no version (%d)\n", status);
        return 1;
    }
    std::printf("skarnel %u.%u.%u\n", unsigned(major), unsigned(minor), unsigned(patch));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return printVersion();
    QApplication app(argc, argv);
#ifdef Q_OS_WIN
    useInstalledDialogFont();
#endif
    MainWindow window;
    window.show();
    return app.exec();
}
