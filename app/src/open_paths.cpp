/*
 * Hands a list of local file paths to the main window's list as though they had been dropped on
 * it.
 */
#include "app/open_paths.h"

#include "app/main_window.h"

#include <QMimeData>
#include <QUrl>

namespace strandel {

void OpenPaths(Form1& window, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    QMimeData data;
    data.setUrls(urls);
    window.ListView1_OLEDragDrop(&data);
}

}  // namespace strandel
