/*
 * Decides whether a desktop palette is light by how its text colours contrast with white, and
 * picks the palette the skin is drawn on: the desktop's own when it is light, otherwise the Fusion
 * style's light palette.
 */
#include "app/colours.h"

#include <QStyle>
#include <QStyleFactory>

#include <cmath>
#include <memory>

namespace strandel {

namespace {

// Undoes the sRGB gamma curve for one channel in the range 0 to 1, so that the luminance below
// weighs linear light.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

// The light palette of the Fusion style, which Qt uses where a desktop names
// no style of its own.
QPalette lightPalette() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    if (fusion)
        return fusion->standardPalette();
    return QPalette(QColor(0xef, 0xef, 0xef), QColor(0xef, 0xef, 0xef));
}

}  // namespace

// The ratio is the same either way round. It runs from 1 for equal colours to 21 for black against
// white, since (1 + 0.05) / (0 + 0.05) = 21.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isLightDesktop(const QPalette& palette) {
    const QColor white(Qt::white);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        if (contrastRatio(palette.color(group, QPalette::WindowText), white) < kReadableContrast ||
            contrastRatio(palette.color(group, QPalette::ButtonText), white) < kReadableContrast)
            return false;
    }
    return true;
}

QPalette skinPalette(const QPalette& desktop) {
    return isLightDesktop(desktop) ? desktop : lightPalette();
}

}  // namespace strandel
