#pragma once

#include "filter/restart_points.h"
#include "platform/read_only_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <optional>

namespace strandel {

// What a file of restart points on disk was kept for: the compressed file's
// identity, and a hash of its first and of its last kEdgeBytes bytes (which
// tells a file rewritten within the same time and size).
struct RestartKey {
    FileIdentity file;
    quint64 head = 0;
    quint64 tail = 0;
    bool operator==(const RestartKey&) const = default;
};

// The files of restart points that RestartPointStore keeps on disk. A file
// holds a header (a magic, the version, the layout of the states, the key,
// the modification time the points were kept with, the count of the points),
// the points, and a checksum of all the bytes before it. Its bytes are never
// trusted: a file that is not exactly that, whole, is not read.
namespace restart_file {

inline constexpr char kMagic[8] = {'S', 'T', 'R', 'N', 'D', 'R', 'S', 'T'};
inline constexpr quint32 kVersion = 1;
// The bytes hashed at either end of the compressed file.
inline constexpr qint64 kEdgeBytes = qint64{64} << 10;
// The most bytes of one file of points: a file with more points keeps every
// other one, as often as it takes.
inline constexpr size_t kMostFileBytes = size_t{32} << 20;
// The most bytes of all the files in the folder: the oldest go first.
inline constexpr size_t kMostFolderBytes = size_t{256} << 20;
// The bytes of the header, and those of a point besides its state.
inline constexpr size_t kHeaderBytes = 80;
inline constexpr size_t kPointBytes = 36;
inline constexpr size_t kChecksumBytes = 8;
// The ending of the files' names.
inline constexpr char kSuffix[] = ".points";

// The key of the file at `path` as it is now; nothing when it cannot be
// opened and read.
std::optional<RestartKey> keyOf(const QString& path);

// The name of the file that keeps the points of the file at `path`: a hash
// of the path, never the path.
QString nameFor(const QString& path);

// True for points that a file may hold for a compressed file of `size`
// bytes: at least one; offsets never negative nor past the file, in the order
// of the text, each line after the one before; each state no longer than
// mostRestartStateBytes().
bool holdsSanePoints(const FileRestarts& restarts, qint64 size);

// The bytes of a file that keeps `restarts` for the compressed file of `key`,
// which must hold sane points; empty when they would take more than
// kMostFileBytes.
QByteArray encode(const RestartKey& key, const FileRestarts& restarts);
// The bytes encode() would give for `restarts`.
size_t encodedBytes(const FileRestarts& restarts);

// The key in the header of `bytes`, when they begin with a whole header of
// this version and this program's states.
std::optional<RestartKey> keyIn(QByteArrayView bytes);

// The points in `bytes` when they are a whole, undamaged file of this version
// and this program's states, for `key`, holding sane points; nothing
// otherwise. Reads no byte outside `bytes`.
std::optional<FileRestarts> decode(QByteArrayView bytes, const RestartKey& key);

// The checksum a file ends with, of the bytes before it.
quint64 checksumOf(QByteArrayView bytes);

}  // namespace restart_file

}  // namespace strandel
