#pragma once
// The colours of the program's own artwork, shared by the programs that draw
// the window pictures and the desktop icons.

#include <QColor>

namespace clipvane {

inline const QColor kArtworkDeep(0x1d, 0x3d, 0x6b);
inline const QColor kArtworkMid(0x2f, 0x6e, 0xb5);
inline const QColor kArtworkAccent(0xf2, 0x8c, 0x28);

} // namespace clipvane
