/*
 * Shortens a display name to a title by dropping trailing words.
 */
#include "app_core/app_title.h"

namespace strandel {

QString ShortenTitle(const QString& displayName) {
    QString title = displayName;
    // A do-while loop, so "Strandel Software" still becomes "Strandel".
    do {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        title.truncate(blank);
    } while (title.size() > 40);
    return title;
}

}  // namespace strandel
