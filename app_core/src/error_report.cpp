/*
 * Builds the text of an error report from a description, a location and a line number, ending with
 * a request to email a screenshot to maker::kSupportEmail. describeFailure turns an exception_ptr
 * into that description. GuardedProcedure::report shows the report as a warning dialog with one Ok
 * button.
 */
#include "app_core/error_report.h"

#include "common/failure.h"
#include "extras/maker.h"

#include <new>

namespace strandel {

QString locationId(const QString& project, const QString& shortName) {
    return project + QStringLiteral("2021/08/31.") + shortName;
}

QString errorReportText(const QString& description, const QString& location, int line) {
    return description + QStringLiteral("\r\nin ") + location + QStringLiteral(" at line ") +
           QString::number(line) +
           QStringLiteral("\r\rPlease email screenshot of this message to ") + maker::kSupportEmail;
}

// The catches are tried in order. bad_alloc must come before std::exception, because it derives
// from it and would otherwise get the generic what() text.
QString describeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& known) {
        return known.description();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& other) {
        // what() gives bytes, decoded here in the local 8-bit encoding.
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

void GuardedProcedure::report(int line, std::exception_ptr failure) {
    try {
        m_dialogs.message(errorReportText(describeFailure(failure), m_location, line),
                          QStringLiteral("Application Error"), MessageButtons::Ok,
                          MessageIcon::Warning);
    } catch (...) {
        // Showing the report failed as well; there is nothing left to tell the
        // user with, so the procedure simply goes on.
    }
}

}  // namespace strandel
