#pragma once

#include "filter/line_filter.h"
#include "filter/part_reader.h"
#include "results/result_rows.h"

#include <optional>

namespace strandel {

class SourceFile;

// Appends the passing lines of the text of `file`, whose content is compressed
// (SourceFile::compression()), decompressing it a block at a time into
// `buffer`, so that memory stays bounded whatever the text holds: a long line
// is kept as it is read, up to LineLoop::kMostKept bytes, so that it becomes
// a row without being read again when it passes; a longer one that passes is
// decompressed again from the start of the part. The lines are those of the
// text read as a plain file.
//
// A part of the file, [begin, end) (end < 0: to the end of the file), is a run
// of whole members or frames that decompress on their own (zstdFrameRuns()):
// its lines are those that start in its text after the first LF in it (all of
// them in the first part; none when its text holds no LF), and the one that
// starts right after its text; the last one is read on into the text of the
// parts after it, up to its end. So the parts' lines together are the file's,
// each read by one part, and the text of each part is read at most once more
// than the line that runs into it.
// A part may also be entered and left at restart points (`points`): its text
// is then that from `points.from` up to `points.to`, and its last line is read
// on from `points.to`.
// Throws Failure when the file cannot be read or changed while it was read;
// DamagedText ("it is damaged: <cause>") once the rows of the whole lines
// before the damage are appended; ReadStopped when the run stops.
// Returns the number of lines that start in the part (see readPart()); none,
// with no rows added, when the file read whole (begin 0, end < 0) breaks its
// format before any text is decoded: a text that only begins like a
// compressed file, to be read as a plain file.
std::optional<quint64> readCompressedText(const LineFilter& filter, const SourceFile& file,
                                          qint64 begin, qint64 end, ReadBuffer& buffer,
                                          ResultRows& out, const PartPoints& points = {});

}  // namespace strandel
