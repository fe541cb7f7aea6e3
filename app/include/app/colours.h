#pragma once

// Colour rules of the window's two looks: how well a text colour reads on its
// background, whether the desktop's palette is a light one, and the light
// palette that the skin draws on whatever the desktop's colours.

#include <QColor>
#include <QPalette>

namespace strandel {

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white),
// by their relative luminance in sRGB.
double contrastRatio(const QColor& a, const QColor& b);

// The least contrast at which text counts as readable.
inline constexpr double kReadableContrast = 4.5;

// True when the palette's window and button texts read on white: a light
// desktop, on which the window shows its designed white surfaces.
bool isLightDesktop(const QPalette& palette);

// The palette the skin draws on: the desktop's own when it is light, else a
// light palette, so that the skinned window looks the same on every desktop.
QPalette skinPalette(const QPalette& desktop);

}  // namespace strandel
