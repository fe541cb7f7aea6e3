#pragma once

#include "platform/settings_store.h"

class QSettings;

namespace strandel {

// The settings in the platform's per-user store, through QSettings.
class QtSettingsStore final : public SettingsStore {
public:
    QString get(const QString& key, const QString& defaultValue) override;
    void save(const QString& key, const QString& value) override;
    bool contains(const QString& key) override;

private:
    void noteStatus(const QSettings& store);

    // Set when the store file was found unparsable; the next write replaces
    // the file and says so.
    bool m_unreadable = false;
};

}  // namespace strandel
