#pragma once

#include <QString>

#include <exception>
#include <functional>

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

// Runs one numbered statement of a procedure under the caller's failure
// handling: the window reports a failure with the statement's number and goes
// on with the next statement. Returns false when the statement failed. An empty
// runner simply runs the statement.
using StatementRunner = std::function<bool(int line, const std::function<void()>& statement)>;

// Runs statement `line` under `runner`, or directly when the runner is empty.
inline bool runStatement(const StatementRunner& runner, int line,
                         const std::function<void()>& statement) {
    if (!runner) {
        statement();
        return true;
    }
    return runner(line, statement);
}

}  // namespace strandel
