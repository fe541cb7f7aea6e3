#pragma once

#include "platform/platform.h"

#include <QString>

namespace strandel {

// A list of rows and columns read as text, as the list-to-text operation sees it.
class TextTable {
public:
    virtual ~TextTable() = default;

    virtual int columnCount() const = 0;
    virtual qsizetype rowCount() const = 0;
    // The text of cell (row, column), both counted from 0.
    virtual QString cell(qsizetype row, int column) const = 0;
};

// The text of a list for the clipboard: the cells of each column lined up with
// blanks to the column's widest cell, columns separated by one tab, blanks at
// the end of each row removed, every row followed by CR LF; no header.
// `eventLoop` is given the chance to yield while a long list is read.
QString buildListText(const TextTable& table, EventLoop& eventLoop);

}  // namespace strandel
