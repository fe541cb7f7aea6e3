#pragma once

// The rows a text gives under a rule by the plain reference: each line split
// by forEachLine(), decoded, folded and searched on its own.

#include "filter/line_filter.h"
#include "reference/contains.h"
#include "reference/line_reader.h"

#include <QByteArray>
#include <QList>

#include <string_view>

namespace strandel {

// The rows of `text` under `rule`, in order; empty lines never pass.
inline QList<QByteArray> referenceRows(const QByteArray& text, const FilterRule& rule) {
    QList<QByteArray> rows;
    forEachLine(std::string_view(text.constData(), static_cast<size_t>(text.size())),
                [&](std::string_view line) {
                    if (line.empty())
                        return;
                    const bool found = referenceContains(line, rule.text, rule.matchCase);
                    if (found == (rule.kind == FilterRule::Kind::Containing))
                        rows.append(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
                });
    return rows;
}

// As referenceRows(), each row led by its line number, counted by the
// reference itself, and a colon: "12:text".
inline QList<QByteArray> referenceNumberedRows(const QByteArray& text, const FilterRule& rule) {
    QList<QByteArray> rows;
    qint64 line = 0;
    forEachLine(std::string_view(text.constData(), static_cast<size_t>(text.size())),
                [&](std::string_view row) {
                    ++line;
                    if (row.empty())
                        return;
                    const bool found = referenceContains(row, rule.text, rule.matchCase);
                    if (found == (rule.kind == FilterRule::Kind::Containing))
                        rows.append(QByteArray::number(line) + ':' +
                                    QByteArray(row.data(), static_cast<qsizetype>(row.size())));
                });
    return rows;
}

}  // namespace strandel
