#pragma once

#include "results/raw_buffer.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <utility>

namespace strandel::testing {

// Sets the row storage's memory budget and spill folder for one test, and puts
// the defaults back at its end, letting go of any pages kept for reuse. For
// tests that link the results library.
class StorageSettings {
public:
    StorageSettings(size_t budget, const QString& folder)
        : m_budget(raw_memory::memoryBudget()), m_folder(raw_memory::spillFolder()) {
        raw_memory::setMemoryBudget(budget);
        raw_memory::setSpillFolder(folder);
    }
    ~StorageSettings() {
        raw_memory::setMemoryBudget(m_budget);
        raw_memory::setSpillFolder(m_folder);
        raw_memory::releaseKeptMemory();
    }
    StorageSettings(const StorageSettings&) = delete;
    StorageSettings& operator=(const StorageSettings&) = delete;

private:
    size_t m_budget;
    QString m_folder;
};

// Maps the rows past the budget in windows, with a cache of `bytes`, for one
// test, as under a limit on the address space; the system's choice again at
// its end.
class WindowCache {
public:
    explicit WindowCache(std::optional<size_t> bytes) { raw_memory::setWindowCache(bytes); }
    ~WindowCache() { raw_memory::setWindowCache(std::nullopt); }
    WindowCache(const WindowCache&) = delete;
    WindowCache& operator=(const WindowCache&) = delete;
};

// Hands the row storage answers of a test's own about the file's folders for
// one test, and the system's back at its end.
class SpillSystemAnswers {
public:
    explicit SpillSystemAnswers(raw_memory::SpillSystem system) {
        raw_memory::setSpillSystem(std::move(system));
    }
    ~SpillSystemAnswers() { raw_memory::setSpillSystem({}); }
    SpillSystemAnswers(const SpillSystemAnswers&) = delete;
    SpillSystemAnswers& operator=(const SpillSystemAnswers&) = delete;
};

// The system's own answers, with every folder taken for one on disk: for
// tests that keep rows past the budget in a temporary folder (which some
// systems hold in memory) or fill a small tmpfs as a disk.
inline raw_memory::SpillSystem foldersTakenAsDisk() {
    raw_memory::SpillSystem system;
    system.fileSystem = [](const QString&, int file) {
        std::optional<page_memory::FileSystemSpace> space = page_memory::fileSystemOf(file);
        if (space)
            space->inMemory = false;
        return space;
    };
    return system;
}

}  // namespace strandel::testing
