// Systems without page mappings: large blocks come from the C heap and rows
// have no file-backed storage.

#include "platform/page_memory.h"

namespace strandel::page_memory {

// Reports that no page mappings exist here, so every mapping call below fails.
bool available() {
    return false;
}
size_t pageSize() {
    return 4096;
}
std::uint64_t physicalMemory() {
    // Zero stands for an unknown amount of memory.
    return 0;
}
MemoryReadings systemMemoryReadings() {
    return {};
}
void* mapAnonymous(size_t) {
    return nullptr;
}
void* remap(void*, size_t, size_t) {
    return nullptr;
}
void unmap(void*, size_t) {}
bool move(void*, size_t, void*) {
    return false;
}
size_t mappingCount() {
    return 0;
}
size_t mappingLimit() {
    // The largest size_t, meaning no known limit on the number of mappings.
    return static_cast<size_t>(-1);
}
bool populate(void*, size_t) {
    return false;
}
int createUnlinkedFile(const QString&, int& error) {
    error = 38;  // not implemented
    return -1;
}
void closeFile(int) {}
int reserveFileSpace(int, std::int64_t, std::int64_t) {
    // The same error number that createUnlinkedFile reports, here returned directly.
    return 38;
}
void releaseFileSpace(int, std::int64_t, std::int64_t) {}
void truncateFile(int, std::int64_t) {}
void* mapFile(int, std::int64_t, size_t) {
    return nullptr;
}
std::optional<FileSystemSpace> fileSystemOf(int) {
    return std::nullopt;
}
QString errorText(int error) {
    // Shows the number itself, so 38 gives "error 38".
    return QStringLiteral("error %1").arg(error);
}

}  // namespace strandel::page_memory
