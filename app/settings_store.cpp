/*
 * Reads and writes single string settings in the platform's native per-user store, opening a fresh
 * QSettings with the same two names on each call, so the three calls share nothing in memory and
 * each sees what the last save wrote.
 */
#include "app/settings_store.h"

#include "platform/failure.h"

#include <QSettings>

namespace strandel {

namespace {

const QString kApplication = QStringLiteral("Quorvane");
const QString kSection = QStringLiteral("Strandel Software");

}  // namespace

QString QtSettingsStore::get(const QString& key, const QString& defaultValue) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kApplication, kSection);
    return store.value(key, defaultValue).toString();
}

void QtSettingsStore::save(const QString& key, const QString& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kApplication, kSection);
    store.setValue(key, value);
    // The write is pushed to the store at once so that its status can be checked here; a failed or
    // read-only store becomes a Failure naming the store's file, not a silently lost setting.
    store.sync();
    if (store.status() != QSettings::NoError || !store.isWritable())
        throw Failure(
            QStringLiteral("The settings store could not be written (%1)").arg(store.fileName()));
}

bool QtSettingsStore::contains(const QString& key) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kApplication, kSection);
    return store.contains(key);
}

}  // namespace strandel
