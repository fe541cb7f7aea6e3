// The sample files and the help message.

#include "app/main_window.h"

#include "extras/maker.h"

namespace strandel {

void Form1::PushButton8_Click() {}

void Form1::recordSampleFiles() {}

void Form1::PushButton22_Click() {
    GuardedProcedure help = guard(QStringLiteral("Form1.PushButton22_Click"));
    help.step(100, [&] { say(maker::helpText()); });
}

}  // namespace strandel
