#pragma once

#include "results/raw_buffer.h"

#include <QString>

#include <cstddef>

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

}  // namespace strandel::testing
