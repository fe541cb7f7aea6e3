#pragma once

#include <QtGlobal>

#include <cstdint>
#include <string_view>
#include <vector>

namespace strandel {

// Compact storage for millions of result rows: the bytes of every row one
// after another in one arena, plus the end offset of each row. Rows are
// addressed from 0 here; the window's commands count them from 1.
class ResultRows {
public:
    void append(std::string_view row);
    // Appends every row of `other`, in order.
    void append(const ResultRows& other);
    void clear();
    void reserve(size_t rows, size_t bytes);
    // Gives back memory held beyond what the rows need.
    void shrinkToFit();

    qsizetype count() const { return static_cast<qsizetype>(m_ends.size()); }
    bool isEmpty() const { return m_ends.empty(); }
    std::string_view row(qsizetype index) const;
    size_t byteCount() const { return m_bytes.size(); }

    // The rows whose flag in `keep` is true, in their order.
    ResultRows keepOnly(const std::vector<bool>& keep) const;

private:
    std::vector<char> m_bytes;
    std::vector<std::uint64_t> m_ends;
};

}  // namespace strandel
