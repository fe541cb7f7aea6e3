#pragma once

// A pointer made from a picture, scaled to the screen's device pixel ratio so
// that it keeps its size on a scaled screen (32 pixels stay 32
// device-independent pixels at 200 %).

#include <QCursor>
#include <QImage>
#include <QPoint>

namespace strandel {

// `hotSpot` is in the picture's own pixels.
QCursor scaledCursor(const QImage& picture, QPoint hotSpot, qreal devicePixelRatio);

}  // namespace strandel
