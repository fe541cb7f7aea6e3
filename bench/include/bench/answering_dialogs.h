#pragma once

// The dialogs of the window's benchmarks: every message is answered at once,
// a question with Yes; error reports are counted and shown on stderr; the
// input box and the save dialog answer what the benchmark set.

#include "platform/platform.h"

#include <QString>

#include <cstdio>

namespace strandel::bench {

class AnsweringDialogs final : public Dialogs {
public:
    MessageAnswer message(const QString& text, const QString&, MessageButtons buttons,
                          MessageIcon icon) override {
        if (icon == MessageIcon::Warning) {
            ++reports;
            std::fprintf(stderr, "report: %s\n", qPrintable(text));
        }
        lastMessage = text;
        return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    }
    QString inputBox(const QString&, const QString&, const QString&) override { return input; }
    OpenFilesAnswer openFiles(const FileDialogRequest&) override { return {}; }
    QString saveFile(const FileDialogRequest&) override { return savePath; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }

    QString input;
    QString savePath;
    QString lastMessage;
    int reports = 0;
};

}  // namespace strandel::bench
