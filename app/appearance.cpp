// The look of the window: skin and colours, the hand pointer and the maker's
// page that start-up opens now and then.

#include "app/main_window.h"

#include "extras/maker.h"
#include "platform/failure.h"

namespace strandel {

void Form1::applyAppearance() {}

void Form1::loadHandPointer() {}

void Form1::openMakersPage() {
    m_platform.random.seedFromTime();
    const int draw = static_cast<int>(m_platform.random.nextFraction() * 100) + 1;
    if (draw != 7)
        return;
    if (!m_platform.shell.openUrl(maker::kHomePage))
        throw Failure(QStringLiteral("The web browser could not be started for ") +
                      maker::kHomePage);
}

}  // namespace strandel
