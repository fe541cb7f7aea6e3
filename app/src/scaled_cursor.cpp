#include "app/scaled_cursor.h"

#include <QPixmap>

#include <cmath>

namespace strandel {

QCursor scaledCursor(const QImage& picture, QPoint hotSpot, qreal devicePixelRatio) {
    if (devicePixelRatio <= 1.0 || picture.isNull())
        return QCursor(QPixmap::fromImage(picture), hotSpot.x(), hotSpot.y());
    const QSize size(qRound(picture.width() * devicePixelRatio),
                     qRound(picture.height() * devicePixelRatio));
    // Whole ratios keep the picture's crisp edges; others are smoothed.
    const bool whole = std::abs(devicePixelRatio - std::round(devicePixelRatio)) < 0.01;
    QImage scaled = picture.scaled(size, Qt::IgnoreAspectRatio,
                                   whole ? Qt::FastTransformation : Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(devicePixelRatio);
    // The window system takes the hot spot in the scaled picture's pixels.
    return QCursor(QPixmap::fromImage(scaled), qRound(hotSpot.x() * devicePixelRatio),
                   qRound(hotSpot.y() * devicePixelRatio));
}

}  // namespace strandel
