// Starts the application object on the X display as main() does, and ends:
//
//   start_probe held      holds the display while Qt connects, as main() does
//   start_probe unheld    lets Qt connect alone
//   start_probe churn     connects to the display and leaves again, over and
//                         over, until it is killed (a client that polls)
//
// Prints "started" once the application object is made; a start that finds no
// display ends as the program does, with its line and Qt's words, status 1.

#include "app_core/command_line.h"
#include "platform/display_hold.h"

#include <QApplication>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char* argv[]) {
    const char* mode = argc > 1 ? argv[1] : "held";
    if (std::strcmp(mode, "churn") == 0) {
        // A short pause between visits, as a client that polls has; without
        // one the display does little but reset.
        for (;;) {
            xcb_disconnect(xcb_connect(nullptr, nullptr));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    int qtArgc = 1;
    const strandel::StartupMessages startup;
    strandel::DisplayHold display(QByteArrayList{QByteArray(argv[0])});
    if (std::strcmp(mode, "unheld") == 0)
        display.release();
    QApplication application(qtArgc, argv);
    display.release();
    startup.started();
    std::printf("started\n");
    return 0;
}
