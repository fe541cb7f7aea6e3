/*
 * Checks a cursor file's 6-byte header (reserved word 0, type 2, nonzero image count) and reads
 * the first directory entry's hotspot. It then decodes the image with Qt's "CUR" reader and builds
 * the picture.
 */
#include "app_core/cursor_file.h"

#include <QtEndian>

namespace strandel {

std::optional<CursorPicture> parseCursorFile(const QByteArray& bytes) {
    constexpr qsizetype kDirectorySize = 6;
    constexpr qsizetype kEntrySize = 16;
    if (bytes.size() < kDirectorySize + kEntrySize)
        return std::nullopt;
    const auto word = [&](qsizetype offset) {
        return qFromLittleEndian<quint16>(bytes.constData() + offset);
    };
    constexpr quint16 kCursorType = 2;
    if (word(0) != 0 || word(2) != kCursorType || word(4) == 0)
        return std::nullopt;
    const QPoint hotSpot(word(kDirectorySize + 4), word(kDirectorySize + 6));
    QImage image;
    if (!image.loadFromData(bytes, "CUR") || image.isNull())
        return std::nullopt;
    // The hotspot words are unsigned, so only the upper bounds need checking.
    if (hotSpot.x() >= image.width() || hotSpot.y() >= image.height())
        return std::nullopt;
    return CursorPicture{image, hotSpot};
}

}  // namespace strandel
