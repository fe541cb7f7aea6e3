#include "app/program_end.h"

#include "app/main_window.h"
#include "platform/off_thread_save_target.h"
#include "results/raw_buffer.h"

#include <QStringList>

#include <cstdio>

namespace strandel {

void finishAfterTheWindow(Form1& window) {
    // A command cut off by the close has let go of its own view of the rows
    // on its way out; the list's rows, and the pages kept for a next run, go
    // here.
    window.results().Clear();
    raw_memory::releaseKeptMemory();
    finishAbandonedSaves([](const QList<UnfinishedSave>& saves) {
        QStringList committing;
        QStringList puttingBack;
        for (const UnfinishedSave& save : saves)
            (save.committing ? committing : puttingBack).append(save.path);
        // A commit under way completes the save: the new file is in place.
        if (!committing.isEmpty())
            std::fprintf(stderr, "strandel: waiting for the save of %s to finish\n",
                         qPrintable(committing.join(QStringLiteral(", "))));
        if (!puttingBack.isEmpty())
            std::fprintf(stderr, "strandel: waiting for %s to be put back as it was\n",
                         qPrintable(puttingBack.join(QStringLiteral(", "))));
        std::fflush(stderr);
    });
}

}  // namespace strandel
