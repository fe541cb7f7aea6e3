/*
 * Keeps the list of registered fuzz targets and builds the text of property violations. Each
 * target's static registration flag calls registerTarget before main, and targets() hands the
 * collected list to the driver or test suite. violated() and the two quoted() overloads format
 * failure messages, escaping bytes or UTF-16 units through one shared helper.
 */
#include "fuzz/property.h"

namespace strandel::fuzz {

namespace {

// A function-local static is built on first use, so registrations running during static
// initialization of other files always find it constructed.
std::vector<Target>& registry() {
    static std::vector<Target> list;
    return list;
}

QString escaped(char32_t c) {
    if (c >= 0x20 && c < 0x7F && c != '\\')
        return QString(QChar(static_cast<char16_t>(c)));
    switch (c) {
        case '\\':
            return QStringLiteral("\\\\");
        case '\n':
            return QStringLiteral("\\n");
        case '\r':
            return QStringLiteral("\\r");
        case '\t':
            return QStringLiteral("\\t");
        default:
            return c <= 0xFF ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
}

}  // namespace

bool registerTarget(const char* name, Check check) {
    registry().push_back({name, check});
    return true;
}

const std::vector<Target>& targets() {
    return registry();
}

void violated(const char* property, const char* file, int line, const QString& detail) {
    const QString message = QStringLiteral("property violated at %1:%2: %3 -- %4")
                                .arg(QString::fromUtf8(file))
                                .arg(line)
                                .arg(QString::fromUtf8(property), detail);
    throw PropertyViolation(message.toStdString());
}

QString quoted(QByteArrayView bytes) {
    QString text = QStringLiteral("\"");
    for (const char byte : bytes)
        text += escaped(static_cast<unsigned char>(byte));
    return text + QLatin1Char('"');
}

QString quoted(QStringView text) {
    QString result = QStringLiteral("u\"");
    // Iterates UTF-16 units, so a character above U+FFFF prints as two escaped surrogates.
    for (const QChar c : text)
        result += escaped(c.unicode());
    return result + QLatin1Char('"');
}

}  // namespace strandel::fuzz
