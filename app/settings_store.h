#pragma once

#include "platform/settings_store.h"

namespace strandel {

// The settings in the platform's per-user store, through QSettings.
class QtSettingsStore final : public SettingsStore {
public:
    QString get(const QString& key, const QString& defaultValue) override;
    void save(const QString& key, const QString& value) override;
    bool contains(const QString& key) override;
};

}  // namespace strandel
