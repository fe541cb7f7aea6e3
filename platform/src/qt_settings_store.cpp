#include "platform/qt_settings_store.h"

#include "common/failure.h"

#include <QSettings>

#include <utility>

namespace strandel {

namespace {

const QString kApplication = QStringLiteral("Quorvane");
const QString kSection = QStringLiteral("Strandel Software");

}  // namespace

void QtSettingsStore::noteStatus(const QSettings& store) {
    if (store.status() == QSettings::FormatError)
        m_unreadable = true;
}

QString QtSettingsStore::get(const QString& key, const QString& defaultValue) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kApplication, kSection);
    const QString value = store.value(key, defaultValue).toString();
    noteStatus(store);
    return value;
}

// A write rewrites the whole store file: one that could not be parsed is
// replaced with the values that could still be read and the new one. The write
// succeeded, but the user learns once that the file was replaced.
void QtSettingsStore::save(const QString& key, const QString& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kApplication, kSection);
    store.setValue(key, value);
    store.sync();
    noteStatus(store);
    const QSettings::Status status = store.status();
    if ((status == QSettings::NoError || status == QSettings::FormatError) && store.isWritable()) {
        if (std::exchange(m_unreadable, false))
            throw Failure(
                QStringLiteral("The settings store could not be read and was replaced (%1)")
                    .arg(store.fileName()));
        return;
    }
    throw Failure(
        QStringLiteral("The settings store could not be written (%1)").arg(store.fileName()));
}

bool QtSettingsStore::contains(const QString& key) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kApplication, kSection);
    const bool stored = store.contains(key);
    noteStatus(store);
    return stored;
}

}  // namespace strandel
