/*
 * Stores the list of sample files as a scrambled setting and loads it back. RecordSampleFiles
 * lists the Samples folder and joins the full paths with "|". EncodeText runs the UTF-8 bytes of
 * that text through ScrambleBytes and stores them as Latin-1 characters under "Snapshot".
 * LoadSampleFiles reverses this with DecodeText, adds each recorded path that still exists and is
 * not listed yet, then asks whether to open the folder. Both sides take the key from sampleKey(),
 * so the record only decodes back to the same paths while the key stays as it was when the record
 * was written.
 */
#include "extras/sample_files.h"

#include "common/failure.h"
#include "common/settings_keys.h"
#include "sources/folder_walk.h"
#include "sources/path_rules.h"

#include <QDir>
#include <QStringDecoder>

namespace strandel {

namespace {

const QString kSamplesName = QStringLiteral("Samples");
constexpr char16_t kPathSeparator = u'|';

// Steps through the key's bytes, starting again after the last one.
class KeyCycle {
public:
    explicit KeyCycle(const QByteArray& key) : m_bytes(key) {}

    int next() {
        if (m_bytes.isEmpty())
            return 0;
        // The cast keeps bytes above 127 as codes 128 to 255 rather than negative numbers.
        const int code = static_cast<unsigned char>(m_bytes.at(m_position));
        // Wraps back to the key's first byte after its last one.
        m_position = (m_position + 1) % m_bytes.size();
        return code;
    }

private:
    QByteArray m_bytes;
    qsizetype m_position = 0;
};

QString withTrailingSeparator(const QString& folder) {
    // Adds the separator only when it is missing, so a folder given with one does not end up with
    // two.
    return folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
}

}  // namespace

QByteArray ScrambleBytes(const QByteArray& plain, const QByteArray& key, EventLoop& eventLoop) {
    KeyCycle keyCodes(key);
    QByteArray scrambled;
    scrambled.reserve(plain.size());
    for (const char byte : plain) {
        // Called for each byte, so a long record still lets window events in.
        eventLoop.yieldIfDue();
        const int c = static_cast<unsigned char>(byte);
        if (c == 0)
            throw Failure(QStringLiteral("The text to scramble holds a NUL character"));
        int e = c + keyCodes.next();
        // The sum is at most 510, so subtracting 255 keeps the result in 1 to 255. For example, c
        // = 200 and k = 100 give 300, which becomes 45.
        if (e > 255)
            e -= 255;
        scrambled.append(static_cast<char>(e));
    }
    return scrambled;
}

QByteArray UnscrambleBytes(const QByteArray& scrambled, const QByteArray& key,
                           EventLoop& eventLoop) {
    KeyCycle keyCodes(key);
    QByteArray plain;
    plain.reserve(scrambled.size());
    for (const char byte : scrambled) {
        eventLoop.yieldIfDue();
        const int d = static_cast<unsigned char>(byte);
        if (d == 0)
            throw Failure(QStringLiteral("The scrambled text holds a NUL character"));
        int c = d - keyCodes.next();
        // The reverse of the trace above: 45 - 100 = -55, and adding 255 gives back 200.
        if (c < 1)
            c += 255;
        plain.append(static_cast<char>(c));
    }
    return plain;
}

QString EncodeText(const QString& text, const QString& key, EventLoop& eventLoop) {
    return QString::fromLatin1(ScrambleBytes(text.toUtf8(), key.toUtf8(), eventLoop));
}

QString DecodeText(const QString& text, const QString& key, EventLoop& eventLoop) {
    // These codes are checked before toLatin1, which cannot carry a code above 255.
    for (const QChar character : text) {
        if (character.unicode() > 255)
            throw Failure(QStringLiteral("The scrambled text holds a character (U+%1) that "
                                         "scrambling never produces")
                              .arg(character.unicode(), 4, 16, QLatin1Char('0')));
    }
    const QByteArray plain = UnscrambleBytes(text.toLatin1(), key.toUtf8(), eventLoop);
    // A byte-order mark at the start is part of the text, not a marker to drop.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = utf8.decode(plain);
    if (utf8.hasError())
        throw Failure(QStringLiteral("The scrambled text does not unscramble to UTF-8 text"));
    return decoded;
}

QString sampleFolder(const QString& programFolder) {
    return withTrailingSeparator(programFolder) + kSamplesName;
}

QString sampleKey(SettingsStore& settings) {
    return settings.get(settings::kScrambleKey, kSampleKey);
}

void RecordSampleFiles(const Platform& platform, SettingsStore& settings) {
    const QString folder = sampleFolder(platform.environment.programFolder());
    const QString prefix = withTrailingSeparator(folder);
    QStringList paths;
    for (const QString& name : ListFolderFiles(platform.fileSystem, folder, QStringLiteral("*.*")))
        paths.append(prefix + name);
    const QString record =
        EncodeText(paths.join(kPathSeparator), sampleKey(settings), platform.eventLoop);
    settings.save(settings::kSnapshot, record);
}

void LoadSampleFiles(SourceFileList& list, const Platform& platform, SettingsStore& settings,
                     const QString& caption) {
    const QString record = settings.get(settings::kSnapshot, QString());
    const QString text = DecodeText(record, sampleKey(settings), platform.eventLoop);
    // An empty text is skipped because split would yield one empty path.
    if (!text.isEmpty()) {
        for (const QString& path : text.split(kPathSeparator)) {
            // Existence is checked for each path, so files removed since the recording are left
            // out.
            if (FileExists(platform.fileSystem, path) && !ListHasItem(list, path))
                list.Add(path);
        }
    }
    const MessageAnswer answer = platform.dialogs.message(kOpenSampleFolderQuestion, caption,
                                                          MessageButtons::YesNo, MessageIcon::None);
    if (answer == MessageAnswer::Yes) {
        // The folder under the program's current folder, whatever the record
        // holds; the shell's answer is not examined.
        platform.shell.openFolder(
            withTrailingSeparator(sampleFolder(platform.environment.programFolder())));
    }
}

}  // namespace strandel
