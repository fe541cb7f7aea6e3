#pragma once

// The reading of a Windows cursor file, apart from where its bytes come from:
// used by the window for the hand pointer.

#include <QByteArray>
#include <QImage>
#include <QPoint>

#include <optional>

namespace strandel {

// A pointer's picture and its hot spot, in the picture's own pixels.
struct CursorPicture {
    QImage image;
    QPoint hotSpot;
};

// The first picture of a cursor file and the hot spot that its directory
// entry stores where an icon file keeps planes and bit count; nothing when
// the bytes are not a cursor file, the picture cannot be read or the hot spot
// lies outside it.
std::optional<CursorPicture> parseCursorFile(const QByteArray& bytes);

}  // namespace strandel
