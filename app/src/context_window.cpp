/*
 * Shows the lines of a file around one result row in a top-level window, with line numbers in a
 * margin, the row highlighted and matched spans marked. ContextWindow hands the row's request to
 * m_context, which reports lines, progress or failure through signals. showLines passes the lines
 * to ContextTextView, and scrolling near either end asks m_context for more. Previous and Next get
 * the adjacent row from the m_neighbour callback, and closing cancels any pending load.
 */
#include "app/context_window.h"

#include "app/colours.h"
#include "platform/platform.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace strandel {

namespace {

// The background of the rule's text where it is marked: amber, with black
// or white text, whichever reads better on it.
const QColor kMarkBackground(0xff, 0xc1, 0x07);

// Picks whichever of black and white has the higher contrast ratio against the background; a tie
// goes to black.
QColor readableOn(const QColor& background) {
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
}

// A line's text as the view's document holds it: characters that would
// start a new block there (a lone CR, the separators the document uses
// itself) show as a sign of their own, one for one, so that the document's
// blocks stay the file's lines and positions stay the lines' positions.
QString shownInDocument(const QString& text) {
    // Each replacement swaps one character for one, so every line keeps its length, and the
    // offsets used by markLines and selectedLines still line up with the document.
    QString shown = text;
    for (QChar& c : shown) {
        switch (c.unicode()) {
            case u'\r':
                c = QChar(0x240D);  // SYMBOL FOR CARRIAGE RETURN
                break;
            case u'\n':
            case 0x2029:  // PARAGRAPH SEPARATOR
            case 0xFDD0:  // the document's frame marks
            case 0xFDD1:
                c = QChar(0xFFFD);
                break;
            default:
                break;
        }
    }
    return shown;
}

// A strip drawn over the view's left viewport margin; it holds no state of its own and leaves its
// width and painting to the view.
class LineNumberMargin final : public QWidget {
public:
    explicit LineNumberMargin(ContextTextView* view) : QWidget(view), m_view(view) {}

    QSize sizeHint() const override { return {m_view->marginWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { m_view->paintMargin(event); }

private:
    ContextTextView* m_view;
};

}  // namespace

ContextTextView::ContextTextView(Clipboard& clipboard, QWidget* parent)
    : QPlainTextEdit(parent), m_clipboard(clipboard) {
    setObjectName(QStringLiteral("ContextLines"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setCenterOnScroll(false);
    setUndoRedoEnabled(false);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(fixed);
    m_margin = new LineNumberMargin(this);
    // A new block count can change the widest line number, so the margin is sized again.
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateMargin(); });
    // Keeps the margin in step with the viewport: a scroll moves its pixels by the same dy, and
    // any other update repaints just the matching horizontal strip.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy != 0)
            m_margin->scroll(0, dy);
        else
            m_margin->update(0, rect.y(), m_margin->width(), rect.height());
    });
    updateMargin();
}

int ContextTextView::marginWidth() const {
    // The width is the digits of the last line's number plus two spare digits; a last line of
    // 12345 gives seven widths of '9'. With no lines it sizes for "1", which is three widths.
    const quint64 last = m_lines.isEmpty() ? 1 : m_lines.last().number;
    const int digits = static_cast<int>(QString::number(last).size());
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('9'));
    return digit * (digits + 2);
}

void ContextTextView::updateMargin() {
    // The constructor's setFont can raise a FontChange that reaches here through changeEvent
    // before the margin widget is made.
    if (m_margin == nullptr)
        return;
    // Without lines, as when a message is shown, the margin collapses to zero width.
    setViewportMargins(m_lines.isEmpty() ? 0 : marginWidth(), 0, 0, 0);
    const QRect contents = contentsRect();
    m_margin->setGeometry(contents.left(), contents.top(), m_lines.isEmpty() ? 0 : marginWidth(),
                          contents.height());
    m_margin->update();
}

void ContextTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    updateMargin();
}

void ContextTextView::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    // The marks take the palette's colours: a new palette marks anew.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        updateMargin();
        markLines();
    }
}

void ContextTextView::paintMargin(QPaintEvent* event) {
    QPainter painter(m_margin);
    const QPalette& colours = palette();
    painter.fillRect(event->rect(), colours.color(QPalette::Window));
    painter.setPen(colours.color(QPalette::WindowText));
    painter.setFont(font());
    // Numbers are right-aligned one digit's width short of the edge, leaving that width as a gap
    // before the text.
    const int right = m_margin->width() - fontMetrics().horizontalAdvance(QLatin1Char('9'));
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    // Walks down from the first visible block, drawing only blocks that overlap the area to
    // repaint, and stops once a block starts below it.
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        if (block.isVisible() && top + height >= event->rect().top()) {
            const quint64 number = numberOf(block.blockNumber());
            // numberOf gives 0 for blocks outside m_lines, such as the lines of a message, so
            // those blocks get no number.
            if (number > 0) {
                painter.drawText(QRectF(0, top, right, height), Qt::AlignRight | Qt::AlignVCenter,
                                 QString::number(number));
            }
        }
        top += height;
        block = block.next();
    }
}

// Maps a document block to its file line number; block i is m_lines[i] because setLines puts one
// line per block, in order.
quint64 ContextTextView::numberOf(int block) const {
    if (block < 0 || block >= m_lines.size())
        return 0;
    return m_lines.at(block).number;
}

void ContextTextView::setLines(const QList<ContextLine>& lines, qsizetype rowIndex) {
    m_lines = lines;
    m_rowIndex = rowIndex;
    QString text;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += shownInDocument(m_lines.at(i).text);
    }
    setPlainText(text);
    updateMargin();
    markLines();
}

void ContextTextView::setMessage(const QString& message) {
    m_lines.clear();
    m_rowIndex = -1;
    setPlainText(message);
    updateMargin();
    markLines();
}

void ContextTextView::markLines() {
    QList<QTextEdit::ExtraSelection> marks;
    const QPalette& colours = palette();
    QTextDocument* lines = document();
    // The row index is checked against m_lines, so a stale index or -1 marks nothing.
    if (m_rowIndex >= 0 && m_rowIndex < m_lines.size()) {
        QTextEdit::ExtraSelection row;
        row.cursor = QTextCursor(lines->findBlockByNumber(static_cast<int>(m_rowIndex)));
        // The row gets a full-width highlight in the Active colours, so it looks the same when the
        // window loses focus.
        row.format.setProperty(QTextFormat::FullWidthSelection, true);
        row.format.setBackground(colours.brush(QPalette::Active, QPalette::Highlight));
        row.format.setForeground(colours.brush(QPalette::Active, QPalette::HighlightedText));
        marks.append(row);
    }
    QTextCharFormat found;
    found.setBackground(kMarkBackground);
    found.setForeground(readableOn(kMarkBackground));
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QList<TextSpan>& spans = m_lines.at(i).marks;
        if (spans.isEmpty())
            continue;
        const QTextBlock block = lines->findBlockByNumber(static_cast<int>(i));
        for (const TextSpan& span : spans) {
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(block);
            // Span offsets count characters within the line, so they are added to the block's
            // start: start 4 and length 3 in a block at position 120 selects 124 to 127.
            mark.cursor.setPosition(block.position() + static_cast<int>(span.start));
            mark.cursor.setPosition(block.position() + static_cast<int>(span.start + span.length),
                                    QTextCursor::KeepAnchor);
            mark.format = found;
            marks.append(mark);
        }
    }
    setExtraSelections(marks);
}

// Builds the copied text from the original line texts, so the signs shownInDocument put in come
// back out, and ends every line with a newline. A selection from offset 5 of block 2 to the start
// of block 4 gives block 2 from offset 5, all of block 3, and nothing of block 4.
QString ContextTextView::selectedLines() const {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return {};
    const QTextDocument* lines = document();
    const QTextBlock first = lines->findBlock(cursor.selectionStart());
    const QTextBlock last = lines->findBlock(cursor.selectionEnd());
    QString text;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const int number = block.blockNumber();
        const qsizetype from = block == first ? cursor.selectionStart() - block.position() : 0;
        qsizetype to = block == last ? cursor.selectionEnd() - block.position() : block.length();
        // A selection that ends at the start of a line takes nothing of it.
        if (block == last && block != first && to == 0)
            break;
        // The line's own text, not the signs the document shows in its place.
        const QString line = number < m_lines.size() ? m_lines.at(number).text : block.text();
        // block.length() counts the block's separator, so the end is clamped to the line's own
        // length.
        to = std::min(to, line.size());
        text += line.mid(from, std::max<qsizetype>(0, to - from));
        text += QLatin1Char('\n');
        if (block == last)
            break;
    }
    return text;
}

void ContextTextView::copyLines() {
    const QString text = selectedLines();
    if (!text.isEmpty())
        m_clipboard.setText(text);
}

bool ContextTextView::event(QEvent* event) {
    // Copy is the view's own, so that no other handler of the keys takes it.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Accepting the override makes the Copy keys arrive at keyPressEvent below as an ordinary
        // key press.
        event->accept();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void ContextTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copyLines();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ContextTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { copyLines(); });
    copy->setShortcut(QKeySequence::Copy);
    // Copy is enabled only while text is selected; the shortcuts set here label the keys in the
    // menu.
    copy->setEnabled(textCursor().hasSelection());
    QAction* all = menu.addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

ContextWindow::ContextWindow(Clipboard& clipboard, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ContextWindow"));
    // Closing hides the window instead of deleting it, so the same window and its m_context serve
    // the next row.
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("ContextPath"));
    m_path->setReadOnly(true);
    m_path->setAccessibleName(QStringLiteral("File"));
    m_path->setAccessibleDescription(QStringLiteral("The full path of the row's file"));

    m_view = new ContextTextView(clipboard, this);
    m_view->setAccessibleName(QStringLiteral("Lines around the result"));

    m_previous = new QPushButton(QStringLiteral("Previous"), this);
    m_previous->setObjectName(QStringLiteral("ContextPrevious"));
    m_previous->setAccessibleDescription(
        QStringLiteral("Shows the result before this one from the same file (Alt+Up, Shift+F3)"));
    m_next = new QPushButton(QStringLiteral("Next"), this);
    m_next->setObjectName(QStringLiteral("ContextNext"));
    m_next->setAccessibleDescription(
        QStringLiteral("Shows the result after this one from the same file (Alt+Down, F3)"));
    for (QPushButton* button : {m_previous, m_next})
        button->setAutoDefault(false);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("ContextStatus"));
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("ContextPosition"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_position);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_path);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);

    setTabOrder(m_view, m_previous);
    setTabOrder(m_previous, m_next);
    setTabOrder(m_next, m_path);

    connect(m_previous, &QPushButton::clicked, this, [this] { showPrevious(); });
    connect(m_next, &QPushButton::clicked, this, [this] { showNext(); });
    // Each key sequence becomes a window-wide shortcut that calls the given move; the bool result
    // of showPrevious and showNext is dropped.
    const auto bind = [this](const QKeySequence& keys, bool (ContextWindow::*move)()) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, move] { (this->*move)(); });
    };
    bind(QKeySequence(Qt::ALT | Qt::Key_Up), &ContextWindow::showPrevious);
    bind(QKeySequence(Qt::SHIFT | Qt::Key_F3), &ContextWindow::showPrevious);
    bind(QKeySequence(Qt::ALT | Qt::Key_Down), &ContextWindow::showNext);
    bind(QKeySequence(Qt::Key_F3), &ContextWindow::showNext);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    connect(&m_context, &RowContext::linesChanged, this, [this] { showLines(); });
    connect(&m_context, &RowContext::failed, this,
            [this](const QString& failure) { showFailure(failure); });
    connect(&m_context, &RowContext::progress, this,
            [this](qint64 done, qint64 total) { showProgress(done, total); });
    // Both scrolling and a change in the scroll range, as after new lines are set, can bring the
    // view near an end, so both check for more lines.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { loadMoreWhenNearAnEnd(); });
    connect(m_view->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { loadMoreWhenNearAnEnd(); });

    // About a hundred characters by thirty lines of the view's font.
    const QFontMetrics metrics = m_view->fontMetrics();
    resize(metrics.horizontalAdvance(QLatin1Char('x')) * 100, metrics.lineSpacing() * 30);
}

ContextWindow::~ContextWindow() = default;

// Resets the window for a new row. Previous is enabled only with a neighbour callback and a row
// other than the first, Next only with a callback and a row other than the last. The view is
// cleared, and m_centreRow makes the first lines that arrive scroll to the row.
void ContextWindow::showRow(const ContextRow& row) {
    m_row = row;
    const QString name = QFileInfo(row.request.path).fileName();
    const QString title =
        QStringLiteral("%1 \u2014 line %2").arg(name, QString::number(row.request.line));
    setWindowTitle(title);
    setAccessibleName(title);
    m_path->setText(row.request.path);
    m_path->setCursorPosition(0);
    m_position->setText(QStringLiteral("Result %1 of %2")
                            .arg(locale().toString(row.index + 1), locale().toString(row.rows)));
    m_previous->setEnabled(m_neighbour != nullptr && row.index > 0);
    m_next->setEnabled(m_neighbour != nullptr && row.index + 1 < row.rows);
    m_status->setText(QStringLiteral("Finding line %1\u2026").arg(row.request.line));
    m_view->setMessage(QString());
    m_view->setAccessibleDescription(m_status->text());
    m_centreRow = true;
    m_context.open(row.request);
}

// Asks m_neighbour for the row one step from the current one; the sign of direction decides which
// button is disabled when none comes back. Returns true only when a row was shown, which also
// emits rowShown.
bool ContextWindow::step(int direction) {
    if (!m_neighbour || m_row.index < 0)
        return false;
    const std::optional<ContextRow> next = m_neighbour(m_row.index, direction);
    if (!next) {
        // None that way: the button says so until another row is shown.
        (direction < 0 ? m_previous : m_next)->setEnabled(false);
        return false;
    }
    showRow(*next);
    Q_EMIT rowShown(next->index);
    return true;
}

void ContextWindow::showLines() {
    QScrollBar* scroll = m_view->verticalScrollBar();
    // This is 0 when the view holds no lines, as after showRow or a failure, and then no position
    // is kept.
    const quint64 firstBefore = m_view->numberOf(0);
    const quint64 top = firstBefore + static_cast<quint64>(scroll->value());
    const QList<ContextLine>& lines = m_context.lines();
    const qsizetype rowIndex = m_context.rowIndex();
    // Filling the view moves its scroll bar, which asks for no lines.
    m_filling = true;
    m_view->setLines(lines, rowIndex);
    m_status->clear();
    describeLines();
    // Only the first lines after showRow are centred on the row; later loads keep the scroll
    // position instead.
    if (std::exchange(m_centreRow, false)) {
        if (rowIndex >= 0) {
            QTextCursor cursor(m_view->document()->findBlockByNumber(static_cast<int>(rowIndex)));
            m_view->setTextCursor(cursor);
            m_view->centerCursor();
        }
    } else if (!lines.isEmpty() && firstBefore > 0) {
        // The lines seen stay where they were.
        scroll->setValue(
            static_cast<int>(top > lines.first().number ? top - lines.first().number : 0));
    }
    // Cleared before the check below so that the new lines can themselves prompt another load.
    m_filling = false;
    loadMoreWhenNearAnEnd();
}

void ContextWindow::showFailure(const QString& failure) {
    // Clearing the flag means lines that arrive after a failure are not scrolled to the row.
    m_centreRow = false;
    m_view->setMessage(failure);
    m_status->setText(failure);
    m_view->setAccessibleDescription(failure);
}

void ContextWindow::showProgress(qint64 done, qint64 total) {
    // Ignores reports with no known total or that arrive when loading has ended. The percent is
    // clamped to 0 to 100; 250 of 1000 gives 25.
    if (total <= 0 || m_context.state() != RowContext::State::Loading)
        return;
    const int percent = static_cast<int>(std::clamp<qint64>(done * 100 / total, 0, 100));
    m_status->setText(
        QStringLiteral("Finding line %1\u2026 %2%").arg(m_row.request.line).arg(percent));
}

void ContextWindow::describeLines() {
    const QList<ContextLine>& lines = m_context.lines();
    if (lines.isEmpty())
        return;
    m_view->setAccessibleDescription(
        QStringLiteral("Lines %1 to %2 of the file; line %3, the result row, is marked")
            .arg(lines.first().number)
            .arg(lines.last().number)
            .arg(m_row.request.line));
}

void ContextWindow::loadMoreWhenNearAnEnd() {
    // Loads only while lines are shown and not while showLines fills the view; a single call may
    // load at both ends.
    if (m_context.state() != RowContext::State::Shown || m_filling)
        return;
    const QScrollBar* scroll = m_view->verticalScrollBar();
    // Near means within one page step of either end, with the step taken as at least one line.
    const int page = std::max(1, scroll->pageStep());
    if (scroll->value() - scroll->minimum() <= page && !m_context.reachesStart())
        m_context.loadBefore();
    if (scroll->maximum() - scroll->value() <= page && !m_context.reachesEnd())
        m_context.loadAfter();
}

void ContextWindow::closeEvent(QCloseEvent* event) {
    // Stops any load in progress; the window itself is kept, since WA_DeleteOnClose is off.
    m_context.cancel();
    QWidget::closeEvent(event);
}

}  // namespace strandel
