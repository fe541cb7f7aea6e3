// A file of restart points read back from the cache folder is never trusted:
// whatever its bytes, the loader reads none outside them, and takes only a
// whole file of sane points for the key it is asked for.
//
// Input: byte 0 holds the flags (bit 0: the checksum at the end is written
// again over the bytes before it; bit 1: the version and the layout of the
// states in the header are set to this program's), so that the fuzzer gets
// past the checks a damaged file would fail first; the rest is the file. The
// key asked for is the one the header names, when it has a whole one.
// Properties:
//  - decoding never reads outside the file (the sanitizers watch);
//  - points decoded are sane for the key's size (holdsSanePoints()), and
//    written again they give the very bytes they came from: nothing in the
//    file is left unread or read two ways;
//  - the same file is refused for any other key, and when cut short by a
//    byte or to half its length.

#include "filter/restart_point_file.h"
#include "fuzz/property.h"

#include <QtEndian>

#include <algorithm>
#include <memory>

using namespace strandel;
using namespace strandel::fuzz;

namespace {

constexpr qsizetype kVersionAt = sizeof(restart_file::kMagic);
constexpr qsizetype kLayoutAt = kVersionAt + 4;

}  // namespace

STRANDEL_FUZZ_TARGET(restart_point_file) {
    if (input.empty())
        return;
    const unsigned flags = input[0];
    const std::string_view rest = asBytes(input.subspan(1));
    QByteArray file(rest.data(), static_cast<qsizetype>(rest.size()));
    if ((flags & 2) != 0 && file.size() >= kLayoutAt + 8) {
        qToLittleEndian(restart_file::kVersion, file.data() + kVersionAt);
        qToLittleEndian(restartStateLayout(), file.data() + kLayoutAt);
    }
    const auto checksumBytes = static_cast<qsizetype>(restart_file::kChecksumBytes);
    if ((flags & 1) != 0 && file.size() >= checksumBytes) {
        const qsizetype body = file.size() - checksumBytes;
        qToLittleEndian(restart_file::checksumOf(QByteArrayView(file).first(body)),
                        file.data() + body);
    }
    // Read from a copy of just the file's bytes, so that a read past its end
    // is one past an allocation.
    const auto exact = std::make_unique<char[]>(static_cast<size_t>(file.size()));
    std::copy(file.cbegin(), file.cend(), exact.get());
    const QByteArrayView bytes(exact.get(), file.size());
    const std::optional<RestartKey> named = restart_file::keyIn(bytes);
    const RestartKey key = named.value_or(RestartKey{});
    const std::optional<FileRestarts> restarts = restart_file::decode(bytes, key);
    if (!restarts)
        return;
    STRANDEL_EXPECT(named.has_value(), QStringLiteral("points decoded without a whole header"));
    STRANDEL_EXPECT(restart_file::holdsSanePoints(*restarts, key.file.size),
                    QStringLiteral("%1 points decoded that are not sane for %2 bytes")
                        .arg(restarts->points.size())
                        .arg(key.file.size));
    const QByteArray again = restart_file::encode(key, *restarts);
    STRANDEL_EXPECT(again == file, QStringLiteral("%1 bytes decoded write as %2: %3")
                                       .arg(file.size())
                                       .arg(again.size())
                                       .arg(quoted(again.left(200))));
    for (const auto other : {&RestartKey::head, &RestartKey::tail}) {
        RestartKey changed = key;
        changed.*other ^= 1;
        STRANDEL_EXPECT(!restart_file::decode(file, changed),
                        QStringLiteral("a file decoded for another key"));
    }
    RestartKey moved = key;
    ++moved.file.inode;
    STRANDEL_EXPECT(!restart_file::decode(file, moved),
                    QStringLiteral("a file decoded for another inode"));
    for (const qsizetype cut : {file.size() - 1, file.size() / 2}) {
        const QByteArray shorter = file.left(cut);
        STRANDEL_EXPECT(
            !restart_file::decode(shorter, key),
            QStringLiteral("a file cut to %1 of %2 bytes decoded").arg(cut).arg(file.size()));
    }
}
