#pragma once

#include <QString>

#include <exception>

namespace strandel {

// A failure of a core operation, carrying the one-line description that the
// error report shows. Thrown by the core; only a guarded procedure of the
// main window catches it and turns it into the report.
class Failure : public std::exception {
public:
    explicit Failure(QString description) : m_description(std::move(description)) {}

    const QString& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return "strandel::Failure"; }

private:
    QString m_description;
};

}  // namespace strandel
