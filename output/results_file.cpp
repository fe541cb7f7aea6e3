#include "output/results_file.h"

#include "platform/failure.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace strandel {

namespace {

// Rows are gathered into blocks of this size, so a million short rows take a
// few hundred writes rather than two million.
constexpr size_t kBlockBytes = 1 << 20;

void writeBlock(QIODevice& device, const std::vector<char>& block, const QString& name) {
    if (block.empty())
        return;
    const auto size = static_cast<qint64>(block.size());
    if (device.write(block.data(), size) != size)
        throw Failure(QStringLiteral("The results could not be written to %1: %2")
                          .arg(name, device.errorString()));
}

// The file a path finally names, with every link followed.
QString resolvedTarget(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

// Gives the file open at `handle` the owner and group of `old`: any owner when
// running as the administrator, otherwise at least the group when the user
// belongs to it. Failing both, the file stays the saving user's, as any new
// file would be.
bool keepOwnerAndGroup(int handle, const struct stat& old) {
    if (::fchown(handle, old.st_uid, old.st_gid) == 0)
        return true;
    return ::fchown(handle, static_cast<uid_t>(-1), old.st_gid) == 0;
}

}  // namespace

void writeResultRows(const ResultRows& rows, QIODevice& device, EventLoop& eventLoop,
                     const QString& name) {
    std::vector<char> block;
    block.reserve(kBlockBytes + 2);
    for (qsizetype i = 0; i < rows.count(); ++i) {
        eventLoop.yieldIfDue();
        const std::string_view row = rows.row(i);
        if (block.size() + row.size() + 2 > kBlockBytes) {
            writeBlock(device, block, name);
            block.clear();
        }
        if (row.size() + 2 > kBlockBytes) {
            // A row longer than a block goes out on its own.
            const auto size = static_cast<qint64>(row.size());
            if (device.write(row.data(), size) != size)
                throw Failure(QStringLiteral("The results could not be written to %1: %2")
                                  .arg(name, device.errorString()));
        } else {
            block.insert(block.end(), row.begin(), row.end());
        }
        block.push_back('\r');
        block.push_back('\n');
    }
    writeBlock(device, block, name);
}

ResultsFileWriter::ResultsFileWriter(QString path) : m_path(std::move(path)) {}

// A QSaveFile that was not committed removes its temporary file here.
ResultsFileWriter::~ResultsFileWriter() = default;

void ResultsFileWriter::fail(const QString& cause) const {
    throw Failure(QStringLiteral("The results could not be saved to %1: %2").arg(m_path, cause));
}

void ResultsFileWriter::open() {
    struct stat target {};
    const QByteArray nativePath = QFile::encodeName(resolvedTarget(m_path));
    const bool exists = ::stat(nativePath.constData(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode))
        fail(QStringLiteral("it is a folder"));

    if (exists && S_ISCHR(target.st_mode)) {
        // A device is written in place; replacing it by a file would destroy it.
        auto device = std::make_unique<QFile>(m_path);
        if (!device->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            fail(device->errorString());
        m_file = std::move(device);
        m_direct = true;
        return;
    }
    if (exists && !S_ISREG(target.st_mode))
        fail(QStringLiteral("it is not a regular file"));

    auto file = std::make_unique<QSaveFile>(m_path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(file->errorString());
    // QSaveFile gives the new file the old one's permission bits; keep its
    // owner and group as well, as far as the system lets this user.
    if (exists)
        keepOwnerAndGroup(file->handle(), target);
    m_file = std::move(file);
}

void ResultsFileWriter::write(const ResultRows& rows, EventLoop& eventLoop) {
    if (!m_file)
        fail(QStringLiteral("the file is not open"));
    try {
        writeResultRows(rows, *m_file, eventLoop, m_path);
    } catch (...) {
        if (auto* saveFile = qobject_cast<QSaveFile*>(m_file.get()))
            saveFile->cancelWriting();
        throw;
    }
}

void ResultsFileWriter::commit() {
    if (!m_file)
        fail(QStringLiteral("the file is not open"));
    if (m_direct) {
        m_file->close();
        const bool failed = m_file->error() != QFileDevice::NoError;
        const QString cause = m_file->errorString();
        m_file.reset();
        if (failed)
            fail(cause);
        return;
    }
    auto* saveFile = qobject_cast<QSaveFile*>(m_file.get());
    if (!saveFile->commit()) {
        const QString cause = saveFile->errorString();
        m_file.reset();
        fail(cause);
    }
    m_file.reset();
}

}  // namespace strandel
