// The scrambling of the sample record: EncodeText and DecodeText are exact
// inverses, and the scrambled form comes back unchanged from the settings file
// it is kept in.
//
// Input: byte 0 holds the flags (bit 0: the text to decode in the second half
// is read as UTF-8, so it may hold characters above 255, instead of one
// Latin-1 character per byte), byte 1 the key's length in bytes, then the key
// and then the text, both decoded as UTF-8 (an invalid byte becomes U+FFFD, so
// every key and text the settings and the file system can hand over is
// reachable). Properties:
//  - a text with a NUL character cannot be encoded: EncodeText throws Failure;
//  - any other text encodes to one character per byte of its UTF-8 form, each
//    from 1 to 255, and decodes back to exactly the text;
//  - with an empty key the encoded form is the UTF-8 bytes themselves;
//  - the encoded form, saved as the "Snapshot" value of a settings file in
//    the format the settings store uses and read back by a fresh reader of
//    that file, is unchanged;
//  - decoding the same bytes read as scrambled text either throws Failure or
//    gives a text that encodes back to exactly those bytes.

#include "common/failure.h"
#include "extras/sample_files.h"
#include "fuzz/property.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

using namespace strandel::fuzz;

namespace {

class NoEventLoop : public strandel::EventLoop {
public:
    void yieldIfDue() override {}
};

QString fromUtf8(Input bytes) {
    const std::string_view view = asBytes(bytes);
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// A folder for the settings files, in memory where the system offers one.
const QTemporaryDir& settingsFolder() {
    static const QTemporaryDir folder(QFile::exists(QStringLiteral("/dev/shm"))
                                          ? QStringLiteral("/dev/shm/strandel-fuzz-XXXXXX")
                                          : QDir::tempPath() +
                                                QStringLiteral("/strandel-fuzz-XXXXXX"));
    return folder;
}

// Saves `value` as "Snapshot" in a settings file in the store's format and
// reads it back. QSettings keeps in memory what it last read or wrote for a
// file name and reads the file again only when its size or time of change
// differs; the copy that is read back gets a time of change of its own each
// time, so every reading parses the bytes on disk. (Two fixed names rather
// than a new one per input, so that QSettings' memory does not grow with
// every input.)
QString throughSettingsFile(const QString& value) {
    static qint64 readings = 0;
    const QTemporaryDir& folder = settingsFolder();
    if (!folder.isValid())
        throw PropertyViolation("no temporary folder for the settings files");
    const QString written = folder.filePath(QStringLiteral("written.conf"));
    const QString read = folder.filePath(QStringLiteral("read.conf"));
    QFile::remove(written);
    QFile::remove(read);
    {
        QSettings store(written, QSettings::NativeFormat);
        store.setValue(QStringLiteral("Snapshot"), value);
        store.sync();
        if (store.status() != QSettings::NoError)
            throw PropertyViolation("the settings file could not be written");
    }
    QFile copy(read);
    if (!QFile::copy(written, read) || !copy.open(QIODevice::ReadWrite) ||
        !copy.setFileTime(QDateTime::fromSecsSinceEpoch(++readings),
                          QFileDevice::FileModificationTime))
        throw PropertyViolation("the settings file could not be copied");
    copy.close();
    QSettings store(read, QSettings::NativeFormat);
    return store.value(QStringLiteral("Snapshot")).toString();
}

}  // namespace

STRANDEL_FUZZ_TARGET(encode_text) {
    if (input.size() < 2)
        return;
    const bool decodeAsUtf8 = (input[0] & 1) != 0;
    const size_t keySize = std::min<size_t>(input[1], input.size() - 2);
    const Input keyBytes = input.subspan(2, keySize);
    const Input textBytes = input.subspan(2 + keySize);
    const QString key = fromUtf8(keyBytes);
    const QString text = fromUtf8(textBytes);
    NoEventLoop loop;
    const auto what = [&] {
        return QStringLiteral("key %1, text %2").arg(quoted(key), quoted(text));
    };

    if (text.contains(QChar(0))) {
        bool refused = false;
        try {
            strandel::EncodeText(text, key, loop);
        } catch (const strandel::Failure&) {
            refused = true;
        }
        STRANDEL_EXPECT(refused, what() + QStringLiteral(": a NUL character was encoded"));
    } else {
        const QString encoded = strandel::EncodeText(text, key, loop);
        const QByteArray utf8 = text.toUtf8();
        STRANDEL_EXPECT(encoded.size() == utf8.size(),
                        what() + QStringLiteral(": %1 characters for %2 bytes")
                                     .arg(encoded.size())
                                     .arg(utf8.size()));
        for (const QChar c : encoded)
            STRANDEL_EXPECT(c.unicode() >= 1 && c.unicode() <= 255,
                            what() + QStringLiteral(": encoded as %1").arg(quoted(encoded)));
        if (key.isEmpty())
            STRANDEL_EXPECT(encoded == QString::fromLatin1(utf8),
                            what() + QStringLiteral(": an empty key changed the bytes"));
        QString decoded;
        try {
            decoded = strandel::DecodeText(encoded, key, loop);
        } catch (const strandel::Failure& failure) {
            STRANDEL_EXPECT(false,
                            what() + QStringLiteral(": decoding failed: ") + failure.description());
        }
        STRANDEL_EXPECT(decoded == text,
                        what() + QStringLiteral(": decoded as %1").arg(quoted(decoded)));
        const QString stored = throughSettingsFile(encoded);
        STRANDEL_EXPECT(stored == encoded, what() + QStringLiteral(": %1 came back as %2 from the "
                                                                   "settings file")
                                                        .arg(quoted(encoded), quoted(stored)));
    }

    const std::string_view raw = asBytes(textBytes);
    const QString scrambled =
        decodeAsUtf8 ? text : QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
    QString plain;
    try {
        plain = strandel::DecodeText(scrambled, key, loop);
    } catch (const strandel::Failure&) {
        return;
    }
    QString again;
    try {
        again = strandel::EncodeText(plain, key, loop);
    } catch (const strandel::Failure& failure) {
        STRANDEL_EXPECT(
            false, QStringLiteral("key %1, scrambled %2: decoded to %3, which cannot "
                                  "be encoded: %4")
                       .arg(quoted(key), quoted(scrambled), quoted(plain), failure.description()));
    }
    STRANDEL_EXPECT(again == scrambled,
                    QStringLiteral("key %1, scrambled %2: decoded to %3, which encodes to %4")
                        .arg(quoted(key), quoted(scrambled), quoted(plain), quoted(again)));
}
