// The main window's way into the context window: a result row shown among
// the lines around it in its file.

#include "app/context_window.h"
#include "app/main_window.h"
#include "app/results_view.h"

namespace strandel {

std::optional<ContextRow> Form1::contextRow(int row) const {
    if (!m_resultOrigins || row < 0)
        return std::nullopt;
    const std::shared_ptr<const ResultRows> rows = m_results.snapshot();
    if (row >= rows->count())
        return std::nullopt;
    const std::optional<ResultOrigin> origin = m_resultOrigins(row);
    if (!origin)
        return std::nullopt;
    const std::string_view text = rows->row(row).text;
    ContextRow shown;
    shown.index = row;
    shown.rows = static_cast<int>(rows->count());
    shown.request.path = origin->path;
    shown.request.line = origin->line;
    shown.request.rowText = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    shown.request.rule = m_rowsRule;
    return shown;
}

void Form1::showRowInContext(int row) {
    const std::optional<ContextRow> shown = contextRow(row);
    if (!shown)
        return;
    if (m_contextWindow == nullptr) {
        m_contextWindow = new ContextWindow(m_platform.clipboard, this);
        // A compressed file is entered at the restart points its run kept.
        m_contextWindow->context().setRestartPoints(m_restartPoints);
        // The rows of the same file next to a row, found in the results list.
        m_contextWindow->setNeighbour(
            [this](int index, int direction) -> std::optional<ContextRow> {
                const std::optional<ResultOrigin> from =
                    m_resultOrigins ? m_resultOrigins(index) : std::nullopt;
                if (!from)
                    return std::nullopt;
                const int count = m_results.rowCount();
                for (int i = index + direction; i >= 0 && i < count; i += direction) {
                    const std::optional<ResultOrigin> origin = m_resultOrigins(i);
                    if (origin && origin->path == from->path)
                        return contextRow(i);
                }
                return std::nullopt;
            });
        // The results list's current row follows the row shown.
        connect(m_contextWindow, &ContextWindow::rowShown, this, [this](int index) {
            const QModelIndex current = m_listView2->model()->index(index, 0);
            m_listView2->setCurrentIndex(current);
            m_listView2->scrollTo(current);
        });
    }
    m_contextWindow->showRow(*shown);
    m_contextWindow->show();
    m_contextWindow->raise();
    m_contextWindow->activateWindow();
}

}  // namespace strandel
