#pragma once

// Quiet stand-ins for the platform services that the benchmarks do not
// measure: nothing is opened, the maker's page never draws, settings stay in
// memory.

#include "platform/platform.h"
#include "platform/settings_store.h"

#include <QMap>

namespace strandel::bench {

class QuietShell final : public Shell {
public:
    bool openFolder(const QString&) override { return true; }
    bool openUrl(const QString&) override { return true; }
};

// Draws 51 at every start, so the maker's page never opens.
class FixedRandom final : public RandomSource {
public:
    void seedFromTime() override {}
    double nextFraction() override { return 0.5; }
};

class MemorySettings final : public SettingsStore {
public:
    QString get(const QString& key, const QString& defaultValue) override {
        return m_values.value(key, defaultValue);
    }
    void save(const QString& key, const QString& value) override { m_values.insert(key, value); }
    bool contains(const QString& key) override { return m_values.contains(key); }

private:
    QMap<QString, QString> m_values;
};

}  // namespace strandel::bench
