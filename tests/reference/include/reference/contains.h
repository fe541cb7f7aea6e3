#pragma once

// The plain reference test of a line against a text, which the fast matcher
// and the filter run are held against.

#include <QString>

#include <string_view>

namespace strandel {

// Decodes the line, folds both sides unless the case must match, and searches.
// Every faster path must give the same answers.
bool referenceContains(std::string_view line, const QString& needle, bool matchCase);

}  // namespace strandel
