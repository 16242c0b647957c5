/* SPDX-License-Identifier: Apache-2.0 */
/* The program's font on Windows: the system's dialog font, or a sans-serif face of its width
 * where the system has none. */
#ifndef WINDOWFONT_H
#define WINDOWFONT_H

#include <QStringList>

// The faces the form is laid out for: Windows draws its dialogs in one of them.
extern const QStringList windowsDialogFaces;
// What stands in for them where neither is installed, in order: sans-serif faces of about
// Tahoma's width that a Wine prefix sees among the host's fonts.
extern const QStringList dialogFaceStandIns;

// Qt asks Windows for "MS Shell Dlg", which Windows maps to Segoe UI or Tahoma. Where neither is
// installed, as in a fresh prefix of Debian 12's Wine (which looks for its own Tahoma in the
// wrong folder), Windows' font mapper takes the first face it has, here DejaVu Math TeX Gyre:
// serif glyphs in a glyph box of 46 pixels for 11-pixel text, taller than the data field,
// which then shows nothing. Call after the QApplication is made and before any window: the
// application font then becomes the first installed stand-in, at the same size.
void useInstalledDialogFont();

#endif
