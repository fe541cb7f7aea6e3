#pragma once

#include "filter/line_filter.h"
#include "filter/part_reader.h"
#include "results/result_rows.h"

namespace strandel {

class SourceFile;

// Appends the passing lines of the text of `file`, whose content is compressed
// (SourceFile::compression()), decompressing it from start to end a block at a
// time into `buffer`, so that memory stays bounded whatever the text holds: a
// long line is held whole only when it passes, and is then read again, from
// the start of the file, straight into its row. The lines are those of the text
// read as a plain file. Throws Failure when the file cannot be read, is damaged
// ("it is damaged: <cause>") or changed while it was read; ReadStopped when the
// run stops.
void readCompressedText(const LineFilter& filter, const SourceFile& file, ReadBuffer& buffer,
                        ResultRows& out);

}  // namespace strandel
