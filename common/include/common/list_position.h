#pragma once

// The position of a row in one of the window's lists, and a count of rows.

#include <QDebug>
#include <QtGlobal>

#include <compare>

namespace strandel {

// A number of rows in a list: no position, so that the one cannot be passed
// where the other is meant. The last row of a list of `count` rows is
// ListPosition(count.rows()).
class ListCount {
public:
    constexpr ListCount() = default;
    constexpr explicit ListCount(qsizetype rows) : m_rows(rows) {}

    constexpr qsizetype rows() const { return m_rows; }
    constexpr bool isEmpty() const { return m_rows == 0; }

    friend constexpr auto operator<=>(ListCount, ListCount) = default;

private:
    qsizetype m_rows = 0;
};

// A row's position in a list whose rows are numbered from 1, as the window's
// commands address the source list and the results list; the default, 0, is
// no row. A count or an item model's row (numbered from 0) is no position: a
// model row comes in through fromRow() and goes back through row(), the only
// places where the two numberings meet.
class ListPosition {
public:
    constexpr ListPosition() = default;
    constexpr explicit ListPosition(qsizetype number) : m_number(number) {}
    // The position of an item model's row; an invalid index's row (-1) is none.
    static constexpr ListPosition fromRow(qsizetype row) {
        return ListPosition(row < 0 ? 0 : row + 1);
    }

    constexpr qsizetype number() const { return m_number; }
    // The item model's row of this position; -1 for none.
    constexpr int row() const { return static_cast<int>(m_number - 1); }
    constexpr bool isNone() const { return m_number == 0; }
    // True when a list of `count` rows has a row at this position.
    constexpr bool isIn(ListCount count) const { return m_number >= 1 && m_number <= count.rows(); }

    // The position `rows` further down (or up, for a negative number).
    constexpr ListPosition operator+(qsizetype rows) const { return ListPosition(m_number + rows); }
    constexpr ListPosition operator-(qsizetype rows) const { return ListPosition(m_number - rows); }
    constexpr ListPosition& operator++() {
        ++m_number;
        return *this;
    }

    friend constexpr auto operator<=>(ListPosition, ListPosition) = default;

private:
    qsizetype m_number = 0;
};

// A count and a position as qDebug() and a failing test comparison show them.
inline QDebug operator<<(QDebug debug, ListCount count) {
    const QDebugStateSaver saver(debug);
    debug.nospace() << "ListCount(" << count.rows() << ')';
    return debug;
}
inline QDebug operator<<(QDebug debug, ListPosition position) {
    const QDebugStateSaver saver(debug);
    debug.nospace() << "ListPosition(" << position.number() << ')';
    return debug;
}

}  // namespace strandel
