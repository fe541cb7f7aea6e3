/*
 * Decodes a raw line and looks for the needle in it, case-folding both sides when case does not
 * matter.
 */
#include "reference/contains.h"

#include "text/text_decoding.h"

namespace strandel {

bool referenceContains(std::string_view line, const QString& needle, bool matchCase) {
    const QString text = decodeLine(line);
    if (matchCase)
        return text.contains(needle);
    return text.toCaseFolded().contains(needle.toCaseFolded());
}

}  // namespace strandel
