/*
 * Stores rows in one byte vector, with the running end offset of each row. Rows "ab" and "cde"
 * give bytes "abcde" and ends 2 and 5, so row 1 runs from offset 2 for 3 bytes.
 */
#include "filter/result_rows.h"

namespace strandel {

void ResultRows::append(std::string_view row) {
    m_bytes.insert(m_bytes.end(), row.begin(), row.end());
    m_ends.push_back(m_bytes.size());
}

void ResultRows::append(const ResultRows& other) {
    const std::uint64_t base = m_bytes.size();
    m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
    m_ends.reserve(m_ends.size() + other.m_ends.size());
    // The ends of `other` count from its own start, so each is shifted by the bytes already held:
    // after the rows above, its end 1 becomes 6.
    for (const std::uint64_t end : other.m_ends)
        m_ends.push_back(base + end);
}

void ResultRows::clear() {
    m_bytes.clear();
    m_ends.clear();
}

void ResultRows::reserve(size_t rows, size_t bytes) {
    m_ends.reserve(rows);
    m_bytes.reserve(bytes);
}

void ResultRows::shrinkToFit() {
    m_bytes.shrink_to_fit();
    m_ends.shrink_to_fit();
}

std::string_view ResultRows::row(qsizetype index) const {
    const auto i = static_cast<size_t>(index);
    // The index is not checked and must lie in 0 to count() - 1. An empty row has the same end as
    // the row before it.
    const std::uint64_t begin = i == 0 ? 0 : m_ends[i - 1];
    return {m_bytes.data() + begin, static_cast<size_t>(m_ends[i] - begin)};
}

ResultRows ResultRows::keepOnly(const std::vector<bool>& keep) const {
    // Sized first, so the kept rows are copied once into storage of the exact size.
    size_t rows = 0;
    size_t bytes = 0;
    for (qsizetype i = 0; i < count(); ++i) {
        if (keep[static_cast<size_t>(i)]) {
            ++rows;
            bytes += row(i).size();
        }
    }
    ResultRows kept;
    kept.reserve(rows, bytes);
    for (qsizetype i = 0; i < count(); ++i) {
        if (keep[static_cast<size_t>(i)])
            kept.append(row(i));
    }
    return kept;
}

}  // namespace strandel
