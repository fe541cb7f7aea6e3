#pragma once

#include <QString>

namespace strandel {

// The window caption and the settings section.
inline const QString kDisplayName = QStringLiteral("Strandel Software");

// The application title made from the display name: its last word removed, and
// removed again while the rest is longer than 40 characters. The first removal
// always happens. A name without a blank has no word to remove and stays whole.
QString ShortenTitle(const QString& displayName);

}  // namespace strandel
