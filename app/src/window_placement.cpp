/*
 * Centres a window of the designed client size, shrunk to fit with its frame, inside the available
 * area, and returns the client rectangle.
 */
#include "app/window_placement.h"

#include <algorithm>

namespace strandel {

QRect placeWindow(QSize designed, QMargins frame, QRect available) {
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // At least 1, so a frame wider than the area still gives a valid size; designed 800 with room
    // 600 gives 600.
    const QSize size(std::max(1, std::min(designed.width(), room.width())),
                     std::max(1, std::min(designed.height(), room.height())));
    const int outerWidth = size.width() + frame.left() + frame.right();
    const int outerHeight = size.height() + frame.top() + frame.bottom();
    // When the frame overflows the area, the offset is 0 and the window starts at its left edge.
    const int left = available.left() + std::max(0, (available.width() - outerWidth) / 2);
    const int top = available.top() + std::max(0, (available.height() - outerHeight) / 2);
    return {QPoint(left + frame.left(), top + frame.top()), size};
}

}  // namespace strandel
