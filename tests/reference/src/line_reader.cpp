/*
 * Reads a whole file into memory, failing with a message that names the path and the cause, and
 * splits its content into lines through forEachLine to give the reference reading of a text file.
 */
#include "reference/line_reader.h"

#include "common/failure.h"

#include <QFile>
#include <QFileInfo>

namespace strandel {

QByteArray readWholeFile(const QString& path) {
    if (path.isEmpty())
        throw Failure(QStringLiteral("Cannot open a file with an empty name"));
    // Checked before opening, so the failure names the folder case instead of surfacing as an open
    // or read error.
    if (QFileInfo(path).isDir())
        throw Failure(QStringLiteral("Cannot read \"%1\": it is a folder, not a file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Cannot open \"%1\": %2").arg(path, file.errorString()));
    QByteArray content = file.readAll();
    // readAll reports no failure itself; the device error tells a read that stopped part-way apart
    // from a short file.
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    return content;
}

std::vector<QByteArray> ReadTextFileLines(const QString& path) {
    const QByteArray content = readWholeFile(path);
    std::vector<QByteArray> lines;
    forEachLine(std::string_view(content.constData(), static_cast<size_t>(content.size())),
                [&](std::string_view line) {
                    // Each line is copied, since the views point into content, which is released
                    // when the function returns.
                    lines.emplace_back(line.data(), static_cast<qsizetype>(line.size()));
                });
    return lines;
}

}  // namespace strandel
