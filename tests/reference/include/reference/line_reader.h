#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>
#include <vector>

namespace strandel {

// Calls `visit(line)` for every line of `text`, in order. A line ends at LF;
// a CR directly before the LF belongs to the line end, a lone CR stays part of
// the line. A last line without a line end is a line; a line end at the very
// end adds no empty line after it. There is always at least one line: empty
// text gives one empty line.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    size_t start = 0;
    do {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size() || start == 0)
                visit(text.substr(start));
            return;
        }
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        visit(text.substr(start, stop - start));
        start = end + 1;
    } while (start < text.size());
}

// The whole content of a file. Throws Failure, naming the path and the cause,
// when the file cannot be opened or read (a folder is not a file).
QByteArray readWholeFile(const QString& path);

// The lines of a text file, without their line ends, in file order; at least
// one element. Throws Failure when the file cannot be opened or read. This is
// the reference reading of a file, kept for the tests: the filter run reads
// files block by block instead and must give exactly these lines.
std::vector<QByteArray> ReadTextFileLines(const QString& path);

}  // namespace strandel
