#pragma once

// The per-user settings as the program's logic sees them: the keys with their
// defaults and the store's interface. The program runs on QtSettingsStore
// (app/settings_store.h), the tests on a store in memory.

#include <QString>

namespace strandel {

// The keys of the per-user settings and their defaults, all in one place.
namespace settings {
inline const QString kSnapshot = QStringLiteral("Snapshot");
inline const QString kExtension = QStringLiteral("Extension");
inline const QString kExtensionDefault = QStringLiteral("txt");
inline const QString kLastFolder = QStringLiteral("LastFolder");
// The key that scrambles the sample record; never written by the program, so
// the built-in default (kSampleKey in extras/sample_files.h) applies unless
// the setting is placed there.
inline const QString kScrambleKey = QStringLiteral("ScrambleKey");
}  // namespace settings

// The per-user settings: text values under application "Quorvane", section
// "Strandel Software". A write takes effect at once.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored text, or `defaultValue` when the key was never written.
    virtual QString get(const QString& key, const QString& defaultValue) = 0;
    // Stores the value at once; throws Failure when the store cannot be
    // written, or, once, when a store that could not be read was replaced.
    virtual void save(const QString& key, const QString& value) = 0;
    // True when the key has a stored value.
    virtual bool contains(const QString& key) = 0;
};

}  // namespace strandel
