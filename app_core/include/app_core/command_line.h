#pragma once

// The program's command line: `strandel [FILE|FOLDER...]` opens the window with
// those paths on the source list, `--help` and `--version` print and end the
// program. It is read before any window or display is needed, so the printing
// options work without one; main() reads it first and hands the paths to the
// window once it is shown.

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>

namespace strandel {

// What the command line asks for.
struct CommandLine {
    // Set when the program is to end at once with this code instead of opening
    // the window (after printing `output` and `errors`).
    std::optional<int> exitCode;
    QString output;  // for standard output
    QString errors;  // for standard error
    // The paths to open, absolute, in the order given.
    QStringList paths;
    // The paths given that are not UTF-8 and so cannot name a file the
    // program can use, absolute, each byte that does not decode shown as
    // "\xNN", in the order given: the window reports them.
    QStringList unusable;
};

// Reads the arguments as given to main(), the program name first. Relative
// paths are made absolute against `workingFolder`; an argument that is not
// valid UTF-8 cannot name a file the program can use and goes to `unusable`,
// to be reported as a drop reports such names; an empty argument is left out.
// Qt's own options (-platform, -style, ...) are accepted and left to the
// application object.
CommandLine ReadCommandLine(const QByteArrayList& arguments, const QString& workingFolder);

// How many of the arguments, the program name first, are for Qt's
// application object: those before the first "--". What follows "--" is the
// program's own, so a file named "-platform" or "-reverse" opens as a file and
// does not change the display or the layout.
int QtArgumentCount(const QByteArrayList& arguments);

// While it lives, between its creation and started(), the messages of Qt's
// start-up are held back; when Qt cannot open a display there (no display, or
// no platform that starts), the program prints the one line
// kNoDisplayMessage to standard error and ends with status 1 instead of
// aborting. started() hands the held messages on.
class StartupMessages {
public:
    StartupMessages();
    ~StartupMessages();
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;

    void started() const;
};

extern const char* const kNoDisplayMessage;

}  // namespace strandel
