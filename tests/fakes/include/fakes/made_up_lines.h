#pragma once

// Log-like text for the tests of reading: lines of made-up words and numbers.

#include <QByteArray>
#include <QtGlobal>

#include <iterator>

namespace strandel::testing {

// At least `bytes` bytes of lines of 3 to 14 made-up words with numbers, each
// ended by LF or CR LF, with a two-byte letter now and then; the same for the
// same `seed`.
inline QByteArray madeUpLines(quint32 seed, qsizetype bytes) {
    static const char* const kWords[] = {"alpha", "Beta",   "gamma", "delta", "M\xc3\xbcller",
                                         "info",  "WARN",   "zeta",  "theta", "kappa",
                                         "lamda", "needle", "omega", "sigma", "tau"};
    QByteArray text;
    while (text.size() < bytes) {
        seed = seed * 1664525u + 1013904223u;
        const int words = 3 + static_cast<int>((seed >> 24) % 12);
        for (int w = 0; w < words; ++w) {
            seed = seed * 1664525u + 1013904223u;
            text += kWords[(seed >> 20) % std::size(kWords)];
            text += ' ';
            text += QByteArray::number((seed >> 8) % 1000);
            text += ' ';
        }
        text += (seed & 0x40) != 0 ? "\r\n" : "\n";
    }
    return text;
}

}  // namespace strandel::testing
