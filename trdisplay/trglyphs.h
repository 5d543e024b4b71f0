#pragma once
// The toolbar and menu glyphs of the waveform display, drawn as vector shapes at whatever pixel
// size a screen asks for, so that they stay crisp at 200 % and beyond. The "bmpgl..." glyphs are
// the plain ones for displays of 256 colours or fewer, the "resbmp..." ones the coloured ones.
#include <QIcon>
#include <QString>

// Names: "bmpglPrevSet", "bmpglNextSet", "bmpglZoomIn", "bmpglZoomOut", "bmpglPlayWave",
// "resbmptrPrev256", "resbmptrNext256", "resbmptrZoomIn256", "resbmptrZoomOut256",
// "resbmpTRSampleMarks". An unknown name gives a null icon. The disabled mode is drawn greyed.
QIcon TRGlyph(const QString &name);
// Whether the screen shows more than 256 colours (the coloured glyphs are used then).
bool RichColourDisplay();
