#pragma once
// The toolkit's own 16 x 16 menu images, drawn here with QPainter so that no picture file has to
// travel with the program. GUI thread only (QPixmap).
#include <QIcon>

// The image of a standard menu item by its resource name ("resbmpstdZoom",
// "resbmpstdProperties", "resbmpstdDelete", "resbmpstdClipCopy"); a null icon for any other.
QIcon ToolkitMenuImage(const char *Name);
