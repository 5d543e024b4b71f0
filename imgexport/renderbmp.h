#pragma once
// RenderBitmap: draws a diagram container into an export bitmap of the pixel size, resolution,
// font scale and colour depth of the size settings. The container's parts are shown as Include
// asks (only those it has), and its part visibility, border and screen picture are as before
// afterwards, whatever happens.
#include "imgexport/bitmapres.h"
#include "imgexport/imgoptions.h"

#include <QString>

class TDiagramContainer;

// The message for a failed RenderBitmap.
QString ImageCreationErrorText();

// Fills Bitmap (format, pixels, resolution; its Transparent and TransparentColor are kept and
// used as the background behind the controls; the plot areas keep their colour). Black and White
// renders monochrome, with a transparent background as a third palette entry at 2 bits; 4 and 8
// bits render in 24 bits and are then reduced. False when the size is invalid or the pixels
// cannot be allocated or reduced; Bitmap is then empty.
bool RenderBitmap(TDiagramContainer &Container, const TBitmapExportSize &Size, uint8_t Include, TBitmapRes &Bitmap);
