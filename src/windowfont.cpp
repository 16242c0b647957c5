// SPDX-License-Identifier: Apache-2.0
// The program's font on Windows: the system's dialog font, or a stand-in where it is missing.
#include "windowfont.h"

#include <QApplication>
#include <QFontDatabase>

#include <algorithm>

const QStringList windowsDialogFaces = {QStringLiteral("Segoe UI"), QStringLiteral("Tahoma")};
const QStringList dialogFaceStandIns = {QStringLiteral("DejaVu Sans Condensed"),
                                        QStringLiteral("Liberation Sans Narrow"),
                                        QStringLiteral("DejaVu Sans"),
                                        QStringLiteral("Liberation Sans")};

void useInstalledDialogFont()
{
    const auto installed = &QFontDatabase::hasFamily;
    if (std::any_of(windowsDialogFaces.begin(), windowsDialogFaces.end(), installed))
        return;
    // List order is the preference: with just DejaVu Sans and Liberation Sans installed, DejaVu
    // Sans is taken.
    const auto standIn = std::find_if(dialogFaceStandIns.begin(), dialogFaceStandIns.end(), installed);
    if (standIn == dialogFaceStandIns.end())
        return;
    // Starting from the current font keeps its size, as only the family is replaced.
    QFont font = QApplication::font();
    font.setFamily(*standIn);
    QApplication::setFont(font);
}
