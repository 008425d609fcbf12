// TarvokCore.h - the parts of Tarvok.exe's own logic that need no Windows,
// so that they are tested on their own.  The hold toggle, shared with the
// Linux edition, is in core/HoldToggle.h.
#pragma once

// Offset that centres an icon of nIcon pixels in nExtent pixels, rounding
// toward zero: (nExtent - nIcon + 1) / 2.
int CenteredIconOffset(int nExtent, int nIcon);
