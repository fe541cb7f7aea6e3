/*
 * Encodes and decodes a cache file of restart points, tied to one text file by a key made of the
 * file's identity and hashes of its first and last bytes. The layout is magic, version, state
 * layout, key, modified time, point count, then each point's numbers and state bytes, then a
 * checksum of everything before it. Writer and Reader keep all numbers little-endian so both sides
 * agree. decode checks size bounds, checksum, header, key, count, every point and trailing bytes,
 * then holdsSanePoints, and yields nothing on any failure.
 */
#include "filter/restart_point_file.h"

#include "filter/decompressing_reader.h"

#include <QtEndian>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace strandel::restart_file {

namespace {

// Key hashes, cache file names and the checksum all come from this one hash of the bytes, widened
// to 64 bits.
quint64 hashOf(std::string_view bytes) {
    return static_cast<quint64>(std::hash<std::string_view>{}(bytes));
}

// Reads `length` bytes of `file` from `offset`; empty when it gives fewer.
std::optional<std::string> readExactly(const ReadOnlyFile& file, qint64 offset, qint64 length) {
    // A short read, such as a file that shrank, gives nullopt, so partial bytes are never hashed.
    std::string bytes(static_cast<size_t>(length), '\0');
    QString cause;
    const std::optional<size_t> read = file.read(bytes.data(), bytes.size(), offset, cause);
    if (!read || *read != bytes.size())
        return std::nullopt;
    return bytes;
}

// Appends each number in little-endian order, whatever the host's order, matching what Reader
// expects.
class Writer {
public:
    explicit Writer(QByteArray& out) : m_out(out) {}
    void bytes(std::string_view bytes) {
        m_out.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    template <typename T>
    void number(T value) {
        char little[sizeof(T)];
        qToLittleEndian(value, little);
        m_out.append(little, sizeof(T));
    }

private:
    QByteArray& m_out;
};

// Reads from the front of the bytes left; every read fails, and reads
// nothing, once fewer bytes are left than it asks for.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}
    size_t left() const { return static_cast<size_t>(m_bytes.size()); }
    template <typename T>
    bool number(T& value) {
        if (left() < sizeof(T))
            return false;
        // Reads the value from the front, then slices the view past it; with 4 bytes left and a
        // quint64 asked for, it returns false and the view is unchanged.
        value = qFromLittleEndian<T>(m_bytes.data());
        m_bytes = m_bytes.sliced(sizeof(T));
        return true;
    }
    bool bytes(size_t count, std::string& into) {
        if (left() < count)
            return false;
        into.assign(m_bytes.data(), count);
        m_bytes = m_bytes.sliced(static_cast<qsizetype>(count));
        return true;
    }

private:
    QByteArrayView m_bytes;
};

// The six fields go in this order, which readKey must follow.
void writeKey(Writer& out, const RestartKey& key) {
    out.number(key.file.device);
    out.number(key.file.inode);
    out.number(key.file.size);
    out.number(key.file.modifiedNs);
    out.number(key.head);
    out.number(key.tail);
}

// The && chain stops at the first short field, which can leave the key partly filled; callers drop
// it on false.
bool readKey(Reader& in, RestartKey& key) {
    return in.number(key.file.device) && in.number(key.file.inode) && in.number(key.file.size) &&
           in.number(key.file.modifiedNs) && in.number(key.head) && in.number(key.tail);
}

// Reads the header up to the key; false unless it is one of this version and
// this program's states.
bool readHeadOfHeader(Reader& in) {
    // All sizeof(kMagic) bytes are compared, and the version and state layout must both match
    // exactly.
    std::string magic;
    quint32 version = 0;
    quint64 layout = 0;
    return in.bytes(sizeof(kMagic), magic) &&
           std::memcmp(magic.data(), kMagic, sizeof(kMagic)) == 0 && in.number(version) &&
           version == kVersion && in.number(layout) && layout == restartStateLayout();
}

}  // namespace

std::optional<RestartKey> keyOf(const QString& path) {
    ReadOnlyFile file;
    QString cause;
    if (file.open(path, cause) != ReadOnlyFile::Refusal::None)
        return std::nullopt;
    const std::optional<FileIdentity> identity = file.identity();
    if (!identity || identity->size < 0)
        return std::nullopt;
    // A file shorter than kEdgeBytes has head and tail over the same bytes, its whole content.
    const qint64 edge = std::min(identity->size, kEdgeBytes);
    const std::optional<std::string> head = readExactly(file, 0, edge);
    const std::optional<std::string> tail = readExactly(file, identity->size - edge, edge);
    if (!head || !tail)
        return std::nullopt;
    return RestartKey{*identity, hashOf(*head), hashOf(*tail)};
}

// Hashes the path's UTF-16 code units, two bytes each, and pads to 16 hex digits; a hash of 0xabc
// gives "0000000000000abc" plus the suffix.
QString nameFor(const QString& path) {
    const quint64 hash =
        hashOf({reinterpret_cast<const char*>(path.utf16()), static_cast<size_t>(path.size()) * 2});
    return QString::number(hash, 16).rightJustified(16, QLatin1Char('0')) + QLatin1String(kSuffix);
}

bool holdsSanePoints(const FileRestarts& restarts, qint64 size) {
    if (restarts.points.empty() || restarts.size != size)
        return false;
    const LineRestart* before = nullptr;
    for (const LineRestart& restart : restarts.points) {
        const RestartPoint& point = restart.point;
        if (point.text < 0 || point.compressed < 0 || point.compressed > size ||
            restart.lineOffset < point.text || restart.line == 0 ||
            point.state.size() > mostRestartStateBytes())
            return false;
        if (before != nullptr &&
            (point.text < before->point.text || point.compressed < before->point.compressed ||
             restart.lineOffset <= before->lineOffset || restart.line <= before->line))
            return false;
        before = &restart;
    }
    return true;
}

// Fixed header and checksum bytes, plus each point's fixed bytes and state; used to thin points
// before encode would refuse them.
size_t encodedBytes(const FileRestarts& restarts) {
    size_t bytes = kHeaderBytes + kChecksumBytes;
    for (const LineRestart& restart : restarts.points)
        bytes += kPointBytes + restart.point.state.size();
    return bytes;
}

QByteArray encode(const RestartKey& key, const FileRestarts& restarts) {
    const size_t bytes = encodedBytes(restarts);
    // An empty result means nothing is written: too many bytes, or a count that a 32-bit field
    // cannot hold.
    if (bytes > kMostFileBytes || restarts.points.size() > std::numeric_limits<quint32>::max())
        return {};
    QByteArray out;
    out.reserve(static_cast<qsizetype>(bytes));
    Writer writer(out);
    writer.bytes({kMagic, sizeof(kMagic)});
    writer.number(kVersion);
    writer.number(restartStateLayout());
    writeKey(writer, key);
    writer.number(restarts.modified);
    writer.number(static_cast<quint32>(restarts.points.size()));
    for (const LineRestart& restart : restarts.points) {
        writer.number(restart.point.text);
        writer.number(restart.point.compressed);
        writer.number(restart.lineOffset);
        writer.number(restart.line);
        writer.number(static_cast<quint32>(restart.point.state.size()));
        writer.bytes(restart.point.state);
    }
    // The checksum covers every byte before it and is appended last.
    writer.number(checksumOf(out));
    return out;
}

// Reads only the header and key; the checksum is not checked here.
std::optional<RestartKey> keyIn(QByteArrayView bytes) {
    Reader in(bytes);
    RestartKey key;
    if (!readHeadOfHeader(in) || !readKey(in, key))
        return std::nullopt;
    return key;
}

std::optional<FileRestarts> decode(QByteArrayView bytes, const RestartKey& key) {
    if (bytes.size() < static_cast<qsizetype>(kHeaderBytes + kChecksumBytes) ||
        bytes.size() > static_cast<qsizetype>(kMostFileBytes))
        return std::nullopt;
    // The last kChecksumBytes hold the checksum of the body before them, checked before anything
    // is parsed.
    const QByteArrayView body = bytes.first(bytes.size() - static_cast<qsizetype>(kChecksumBytes));
    if (qFromLittleEndian<quint64>(bytes.data() + body.size()) != checksumOf(body))
        return std::nullopt;
    Reader in(body);
    RestartKey kept;
    FileRestarts restarts;
    quint32 count = 0;
    if (!readHeadOfHeader(in) || !readKey(in, kept) || kept != key ||
        !in.number(restarts.modified) || !in.number(count))
        return std::nullopt;
    // Each point takes at least its fixed bytes: a count that the bytes left
    // cannot hold is refused before anything is made for it.
    if (count == 0 || count > in.left() / kPointBytes)
        return std::nullopt;
    // The size comes from the key, which has already been matched against the one kept in the
    // file.
    restarts.size = key.file.size;
    restarts.points.resize(count);
    const size_t mostState = mostRestartStateBytes();
    for (LineRestart& restart : restarts.points) {
        quint32 stateBytes = 0;
        // stateBytes is capped at mostState before in.bytes copies the state.
        if (!in.number(restart.point.text) || !in.number(restart.point.compressed) ||
            !in.number(restart.lineOffset) || !in.number(restart.line) || !in.number(stateBytes) ||
            stateBytes > mostState || !in.bytes(stateBytes, restart.point.state))
            return std::nullopt;
    }
    // Bytes left after the last point mean the count did not match the content.
    if (in.left() != 0 || !holdsSanePoints(restarts, key.file.size))
        return std::nullopt;
    return restarts;
}

quint64 checksumOf(QByteArrayView bytes) {
    return hashOf({bytes.data(), static_cast<size_t>(bytes.size())});
}

}  // namespace strandel::restart_file
