#pragma once

#include <QString>

namespace strandel::maker {

// The maker's addresses: the support e-mail at the end of every error report,
// the home page opened now and then at start-up, and the contact page that
// "Help" names.
inline const QString kSupportEmail = QStringLiteral("support@quorvane.example");
inline const QString kHomePage = QStringLiteral("https://www.quorvane.example/");
inline const QString kContactPage = QStringLiteral("https://www.quorvane.example/contact/");

// The message that "Help" shows.
inline QString helpText() {
    return QStringLiteral("Questions? Please contact Team Quorvane at ") + kContactPage;
}

}  // namespace strandel::maker
