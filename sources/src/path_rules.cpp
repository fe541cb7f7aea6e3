/*
 * Tidies separator runs in path strings and turns FileSystem queries into yes-or-no answers about
 * one path; each function stands alone and keeps no state.
 */
#include "sources/path_rules.h"

namespace strandel {

namespace {

// Each non-overlapping pair becomes one separator, scanning left to right: "a//b" gives "a/b",
// while a run of three gives two.
QString halvePairs(QString path, QChar separator) {
    const QString pair(2, separator);
    return path.replace(pair, QString(separator));
}

}  // namespace

QString CleanPath(const QString& path, QChar separator) {
    if (!path.startsWith(separator))
        return halvePairs(path, separator);
    qsizetype run = 0;
    while (run < path.size() && path.at(run) == separator)
        ++run;
    // A backslash keeps two leading separators and any other separator keeps one, however long the
    // leading run was: "///a" gives "/a".
    const int prefix = separator == QLatin1Char('\\') ? 2 : 1;
    return QString(prefix, separator) + halvePairs(path.mid(run), separator);
}

bool IsFolder(FileSystem& fileSystem, const QString& path) {
    const auto bits = fileSystem.attributes(path);
    return bits && (*bits & attr::Folder) != 0;
}

bool HasBadChars(FileSystem& fileSystem, const QString& path) {
    return !fileSystem.isEncodable(path) || !fileSystem.attributes(path).has_value();
}

bool FileExists(FileSystem& fileSystem, const QString& path) {
    return fileSystem.lastModified(path).has_value();
}

QString joinPath(const QString& folder, const QString& name) {
    return folder + QDir::separator() + name;
}

}  // namespace strandel
