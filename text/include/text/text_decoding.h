#pragma once

#include <QString>

#include <string_view>

namespace strandel {

// Lines are kept as the bytes read. They are shown and matched as UTF-8, and
// every byte that is not part of a valid UTF-8 sequence stands for its
// Windows-1252 character, so UTF-8 files and legacy single-byte files both
// read correctly with one decoding for every file.
QString decodeLine(std::string_view bytes);

// Where the character that byte `at` belongs to starts, when `bytes` are
// decoded from their start: `at` itself, or the start of the valid UTF-8
// sequence (at most three bytes back) that the byte continues. Decoding from
// there gives the same characters as decoding everything.
size_t sequenceStart(std::string_view bytes, size_t at);

// The length of the valid UTF-8 sequence that starts at byte `at`, or 0 when
// none starts there (the byte then stands for its Windows-1252 character when
// a character starts there).
int utf8SequenceLength(std::string_view bytes, size_t at);

// The character that a single byte outside valid UTF-8 stands for.
char16_t windows1252Char(unsigned char byte);

// True when every byte is below 0x80.
bool isAscii(std::string_view bytes);

}  // namespace strandel
