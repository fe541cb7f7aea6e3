#pragma once

#include "common/failure.h"
#include "platform/platform.h"

#include <QString>

#include <exception>
#include <utility>

namespace strandel {

// The project identifiers that begin the location identifiers of the report.
inline const QString kWindowProject = QStringLiteral("Pomewick");
inline const QString kWalkProject = QStringLiteral("Tindlecot");

// "Pomewick2021/08/31.Form1.PushButton2_Click" from "Pomewick" and "Form1.PushButton2_Click".
QString locationId(const QString& project, const QString& shortName);

// The text of the error report: the description, CR LF, "in " the location and
// a blank, "at line " the number, two CRs, and the request for a screenshot
// with the support address.
QString errorReportText(const QString& description, const QString& location, int line);

// The one-line description of whatever a failing statement threw.
QString describeFailure(std::exception_ptr failure);

// A guarded procedure: each numbered statement (100 and up, unique within the
// procedure) runs under the error report. A statement that fails is abandoned,
// the report names the failure, the location and the statement's number, and
// the procedure goes on with its next statement (the end of the program is no
// failure and passes through). A failure inside a routine the
// statement calls carries the statement's number, since the routine is part of
// it. Used by the main window's commands, its start-up and the folder walk.
class GuardedProcedure {
public:
    GuardedProcedure(Dialogs& dialogs, QString location)
        : m_dialogs(dialogs), m_location(std::move(location)) {}

    // Runs statement `line`; false when it failed (and was reported).
    template <typename Statement>
    bool step(int line, Statement&& statement) {
        try {
            statement();
            return true;
        } catch (const ProgramEnding&) {
            throw;
        } catch (...) {
            report(line, std::current_exception());
            return false;
        }
    }

    // The statements of a core routine, run as statements of this procedure.
    StatementRunner runner() {
        return [this](int line, const std::function<void()>& statement) {
            return step(line, statement);
        };
    }

    const QString& location() const { return m_location; }

private:
    void report(int line, std::exception_ptr failure);

    Dialogs& m_dialogs;
    QString m_location;
};

}  // namespace strandel
