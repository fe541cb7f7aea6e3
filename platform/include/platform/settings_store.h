#pragma once

// The per-user settings store's interface (the keys and their defaults are in
// common/settings_keys.h). The program runs on QtSettingsStore
// (platform/qt_settings_store.h), the tests on a store in memory.

#include "common/settings_keys.h"

#include <QString>

namespace strandel {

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
