// The results list's context menu: the column of the rows' files and lines,
// a row in its context, and the copy of the rows with their files and lines.
//
// The copy works as "Copy Results To Clipboard" does (see form1_output.cpp):
// it yields while it goes through the rows, on the rows and paths as they
// were when it began, and a close of the window ends it at its yield.

#include "app/main_window.h"
#include "app/origin_column.h"
#include "app/results_menu.h"
#include "app/results_view.h"

#include "common/settings_keys.h"
#include "output/clipboard_text.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

namespace strandel {

void Form1::buildResultsMenu() {
    m_originColumn = new OriginColumnModel(m_results, this);

    m_resultsMenu = new QMenu(this);
    m_resultsMenu->setObjectName(QLatin1String(results_menu::kMenu));
    m_resultsMenu->setAccessibleName(QStringLiteral("Result(s)"));
    m_showOrigins = m_resultsMenu->addAction(QStringLiteral("Show &File and Line"));
    m_showOrigins->setObjectName(QLatin1String(results_menu::kShowOrigins));
    m_showOrigins->setCheckable(true);
    m_showInContext = m_resultsMenu->addAction(QStringLiteral("Show in &Context"));
    m_showInContext->setObjectName(QLatin1String(results_menu::kShowInContext));
    m_resultsMenu->addSeparator();
    m_copyWithOrigins =
        m_resultsMenu->addAction(QStringLiteral("Copy &Results with File and Line"));
    m_copyWithOrigins->setObjectName(QLatin1String(results_menu::kCopyWithOrigins));
    // The shortcut works where the results list has the focus (and in the
    // menu itself).
    m_copyWithOrigins->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    m_copyWithOrigins->setShortcutContext(Qt::WidgetShortcut);
    m_listView2->addAction(m_copyWithOrigins);

    connect(m_resultsMenu, &QMenu::aboutToShow, this, &Form1::updateResultsMenu);
    connectCommand(m_showOrigins, &QAction::triggered,
                   [this](bool checked) { ShowOrigins_Click(checked); });
    connectCommand(m_showInContext, &QAction::triggered, [this] {
        const QModelIndex current = m_listView2->currentIndex();
        if (!m_busy && current.isValid())
            showRowInContext(current.row());
    });
    connectCommand(m_copyWithOrigins, &QAction::triggered, [this] { CopyWithOrigins_Click(); });
    connectCommand(m_listView2, &QAbstractItemView::doubleClicked,
                   [this](const QModelIndex& index) {
                       if (!m_busy && index.isValid())
                           showRowInContext(index.row());
                   });

    // The copy's shortcut acts only on a list with rows. The rows are counted
    // as the view counts them: a command's unfinished change is left to it.
    const auto rowsChanged = [this] { m_copyWithOrigins->setEnabled(m_results.rowCount() > 0); };
    connect(&m_results, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(&m_results, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    connect(&m_results, &QAbstractItemModel::modelReset, this, rowsChanged);
    rowsChanged();

    m_listView2->installEventFilter(this);
}

bool Form1::originsShown() const {
    return m_originColumn != nullptr && m_listView2->model() == m_originColumn;
}

void Form1::updateResultsMenu() {
    // While the window is busy (a filter run) it takes no command.
    const bool idle = !m_busy;
    m_showOrigins->setEnabled(idle);
    m_showOrigins->setChecked(originsShown());
    const QModelIndex current = m_listView2->currentIndex();
    m_showInContext->setEnabled(idle && current.isValid() && m_resultOrigins &&
                                m_resultOrigins(current.row()).has_value());
    m_copyWithOrigins->setEnabled(idle && m_results.rowCount() > 0);
}

void Form1::openResultsMenu(std::optional<QPoint> globalPosition) {
    if (m_resultsMenu->isVisible())
        return;
    if (!globalPosition) {
        // Under the current row where it is in sight, else at the list's top.
        QWidget* viewport = m_listView2->viewport();
        QPoint at(0, 0);
        const QModelIndex current = m_listView2->currentIndex();
        if (current.isValid()) {
            const QRect row =
                m_listView2->visualRect(m_listView2->model()->index(current.row(), 0));
            if (viewport->rect().intersects(row))
                at = QPoint(std::max(0, row.left()), row.bottom());
        }
        globalPosition = viewport->mapToGlobal(at);
    }
    updateResultsMenu();
    m_resultsMenu->popup(*globalPosition);
}

bool Form1::listView2Event(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ContextMenu: {
            const auto* request = static_cast<QContextMenuEvent*>(event);
            if (request->reason() == QContextMenuEvent::Mouse)
                openResultsMenu(request->globalPos());
            else
                openResultsMenu(std::nullopt);
            return true;
        }
        case QEvent::KeyPress: {
            if (watched != m_listView2)
                return false;
            const auto* key = static_cast<QKeyEvent*>(event);
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if ((key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
                (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
                openResultsMenu(std::nullopt);
                return true;
            }
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                modifiers == Qt::NoModifier) {
                const QModelIndex current = m_listView2->currentIndex();
                if (!current.isValid())
                    return false;
                if (!m_busy)
                    showRowInContext(current.row());
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

void Form1::ShowOrigins_Click(bool shown) {
    GuardedProcedure show = guard(QStringLiteral("Form1.ShowOrigins_Click"));
    show.step(show_origins_lines::kShow, [&] { showOrigins(shown); });
    show.step(show_origins_lines::kSave, [&] {
        m_settings.save(settings::kShowOrigins,
                        shown ? settings::kShowOriginsOn : settings::kShowOriginsDefault);
    });
}

void Form1::showOrigins(bool shown) {
    m_showOrigins->setChecked(shown);
    QAbstractItemModel* const model =
        shown ? static_cast<QAbstractItemModel*>(m_originColumn) : &m_results;
    if (m_listView2->model() == model)
        return;
    const int width = m_listView2->columnWidth(0);
    const QModelIndex current = m_listView2->currentIndex();
    const bool selected = current.isValid() && m_listView2->selectionModel()->isSelected(current);
    const int top = m_listView2->verticalScrollBar()->value();
    const int left = m_listView2->horizontalScrollBar()->value();

    // A new model comes with a new selection model; the old one is the view's own.
    QItemSelectionModel* const oldSelection = m_listView2->selectionModel();
    m_listView2->setModel(model);
    oldSelection->deleteLater();
    m_listView2->setColumnWidth(0, width);
    m_listView2->setFittedColumn(shown ? m_originColumn->originColumn() : -1);

    if (model->rowCount() > 0) {
        m_listView2->scrollTo(model->index(std::min(top, model->rowCount() - 1), 0),
                              QAbstractItemView::PositionAtTop);
        if (current.isValid() && current.row() < model->rowCount()) {
            const QModelIndex row = model->index(current.row(), 0);
            m_listView2->selectionModel()->setCurrentIndex(
                row, selected ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                              : QItemSelectionModel::NoUpdate);
        }
    }
    m_listView2->horizontalScrollBar()->setValue(left);
}

void Form1::CopyWithOrigins_Click() {
    if (m_busy)
        return;
    GuardedProcedure copy = guard(QStringLiteral("Form1.CopyWithOrigins_Click"));
    copy.step(copy_origins_lines::kHourglass, [&] { setMousePointer(MousePointer::Hourglass); });
    copy.step(copy_origins_lines::kCopy, [&] {
        // The rows and the paths their files are indices into, as they are
        // now: a run or "Clear List" meanwhile leaves both as they were here.
        const std::shared_ptr<const ResultRows> rows = m_results.snapshot();
        const std::shared_ptr<const QStringList> paths = m_results.originPaths();
        OriginRowsToClipboard(*rows, *paths, m_platform.clipboard, m_platform.eventLoop);
    });
    copy.step(copy_origins_lines::kCopied, [&] {
        say(
            QStringLiteral("Results have been copied to the clipboard.\r\rClick a text area where "
                           "you normally type and press Ctrl+V to paste the clipboard."));
    });
    copy.step(copy_origins_lines::kDefaultPointer, [&] { setMousePointer(MousePointer::Default); });
}

}  // namespace strandel
