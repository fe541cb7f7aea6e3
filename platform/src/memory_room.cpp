// The memory this process may still take, from the readings of the system:
// physical memory, memory cgroups (v2 and v1) and resource limits. Plain text
// parsing, the same on every system that has these files.

#include "platform/page_memory.h"

#include <QByteArrayList>

#include <algorithm>

namespace strandel::page_memory {

namespace {

// A path of /proc/self/mountinfo, where blanks, tabs, new lines and
// backslashes stand as octal escapes ("\040").
QByteArray unescapeMountPath(const QByteArray& escaped) {
    QByteArray path;
    path.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const char c = escaped.at(i);
        if (c == '\\' && i + 3 < escaped.size()) {
            bool ok = false;
            const int code = escaped.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                path.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        path.append(c);
    }
    return path;
}

struct CgroupMount {
    QByteArray root;        // the part of the hierarchy shown there
    QByteArray mountPoint;  // where it is shown
};

// The mount of the cgroup v2 hierarchy (`version2`), or of the v1 hierarchy
// that holds the memory controller.
std::optional<CgroupMount> findCgroupMount(const QByteArray& mountInfo, bool version2) {
    for (const QByteArray& line : mountInfo.split('\n')) {
        const QByteArrayList fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"));
        if (separator < 6 || separator + 3 > fields.size())
            continue;
        const QByteArray& type = fields.at(separator + 1);
        const bool wanted =
            version2 ? type == "cgroup2"
                     : type == "cgroup" && fields.at(separator + 3).split(',').contains("memory");
        if (wanted)
            return CgroupMount{unescapeMountPath(fields.at(3)), unescapeMountPath(fields.at(4))};
    }
    return std::nullopt;
}

std::optional<std::uint64_t> numberIn(const std::optional<QByteArray>& text) {
    if (!text)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t value = text->trimmed().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// The room under the memory limits of the cgroup at `path` of the hierarchy
// and every level above it: the smallest limit less its use.
std::optional<std::uint64_t> cgroupRoom(const MemoryReadings& readings, const CgroupMount& mount,
                                        const QByteArray& path, bool version2) {
    // The cgroup as this mount shows it; one outside what the mount shows
    // (another namespace's) cannot be looked at.
    QByteArray relative = path;
    if (mount.root != "/") {
        if (path != mount.root && !path.startsWith(mount.root + '/'))
            return std::nullopt;
        relative = path.mid(mount.root.size());
    }
    QByteArray folder = mount.mountPoint;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    const QByteArray top = folder;
    while (relative.endsWith('/'))
        relative.chop(1);
    folder += relative;
    const char* limitFile = version2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageFile = version2 ? "/memory.current" : "/memory.usage_in_bytes";
    std::optional<std::uint64_t> room;
    for (;;) {
        // "max" (v2) reads as no number: no limit at that level.
        const std::optional<std::uint64_t> limit = numberIn(readings.readFile(folder + limitFile));
        if (limit) {
            const std::uint64_t used = numberIn(readings.readFile(folder + usageFile)).value_or(0);
            const std::uint64_t left = *limit > used ? *limit - used : 0;
            room = std::min(room.value_or(left), left);
        }
        if (folder.size() <= top.size())
            break;
        folder.truncate(std::max(folder.lastIndexOf('/'), top.size()));
    }
    return room;
}

// The value of a "Name:   1234 kB" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> statusBytes(const std::optional<QByteArray>& status,
                                         const QByteArray& name) {
    if (!status)
        return std::nullopt;
    for (const QByteArray& line : status->split('\n')) {
        if (!line.startsWith(name + ':'))
            continue;
        const QByteArrayList parts = line.mid(name.size() + 1).simplified().split(' ');
        bool ok = false;
        const std::uint64_t value = parts.value(0).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        return parts.value(1) == "kB" ? value * 1024 : value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> availableMemory(const MemoryReadings& readings) {
    std::optional<std::uint64_t> room;
    const auto take = [&room](std::optional<std::uint64_t> value) {
        if (value)
            room = std::min(room.value_or(*value), *value);
    };
    if (readings.physical > 0)
        take(readings.physical);

    if (readings.readFile) {
        const std::optional<QByteArray> cgroups = readings.readFile("/proc/self/cgroup");
        const std::optional<QByteArray> mounts = readings.readFile("/proc/self/mountinfo");
        if (cgroups && mounts) {
            // "0::/path" for v2; "N:memory:/path" (or memory among others) for v1.
            for (const QByteArray& line : cgroups->split('\n')) {
                const qsizetype first = line.indexOf(':');
                const qsizetype second = line.indexOf(':', first + 1);
                if (first < 0 || second < 0)
                    continue;
                const QByteArray controllers = line.mid(first + 1, second - first - 1);
                const QByteArray path = line.mid(second + 1);
                const bool version2 = line.left(first) == "0" && controllers.isEmpty();
                if (!version2 && !controllers.split(',').contains("memory"))
                    continue;
                if (const auto mount = findCgroupMount(*mounts, version2))
                    take(cgroupRoom(readings, *mount, path, version2));
            }
        }
    }

    const std::optional<QByteArray> status =
        readings.readFile ? readings.readFile("/proc/self/status") : std::nullopt;
    const auto limitRoom = [&status](std::optional<std::uint64_t> limit, const char* inUse) {
        if (!limit)
            return std::optional<std::uint64_t>();
        const std::uint64_t used = statusBytes(status, inUse).value_or(0);
        return std::optional<std::uint64_t>(*limit > used ? *limit - used : 0);
    };
    take(limitRoom(readings.addressSpaceLimit, "VmSize"));
    take(limitRoom(readings.dataLimit, "VmData"));
    return room;
}

std::optional<std::uint64_t> availableMemory() {
    return availableMemory(systemMemoryReadings());
}

}  // namespace strandel::page_memory
