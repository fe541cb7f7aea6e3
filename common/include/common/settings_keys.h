#pragma once

// The keys of the per-user settings and their defaults, all in one place.

#include <QString>

namespace strandel::settings {

inline const QString kSnapshot = QStringLiteral("Snapshot");
inline const QString kExtension = QStringLiteral("Extension");
inline const QString kExtensionDefault = QStringLiteral("txt");
inline const QString kLastFolder = QStringLiteral("LastFolder");
// "True" while the results list shows each row's file and line in a column
// of its own; anything else, or nothing stored, leaves the column out.
inline const QString kShowOrigins = QStringLiteral("ShowOrigins");
inline const QString kShowOriginsOn = QStringLiteral("True");
inline const QString kShowOriginsDefault = QStringLiteral("False");
// The key that scrambles the sample record; never written by the program, so
// the built-in default (kSampleKey in extras/sample_files.h) applies unless
// the setting is placed there.
inline const QString kScrambleKey = QStringLiteral("ScrambleKey");

}  // namespace strandel::settings
