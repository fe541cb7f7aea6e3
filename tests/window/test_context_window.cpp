// A result row shown among the lines around it, in the context window the
// main window opens for it: the title, the path, the row's line marked in
// the middle, Previous and Next through the rows of the same file (buttons
// and keys) with the results list following, the row's place in the list,
// Escape, copying the lines without their numbers, and closing while the
// lines are still being found.

#include "app/context_window.h"
#include "fakes/gzip_text.h"
#include "fakes/window_fixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTreeView>

#include <cmath>

using namespace strandel;
using namespace strandel::testing;

namespace {

// A result row's source: the file and the line in it, counted from 1 as numbered() writes them.
// setRows() hands these to the main window through setResultOrigins().
struct Origin {
    QString path;
    quint64 line = 0;
};

// The main window with result rows from two files, their origins fed to it.
struct ContextFixture {
    // Owns the main window and the fakes; mainWindowGoesWhileLoading resets f.window while the
    // context window is still loading lines.
    WindowFixture f;
    // app has 300 lines ending in CRLF and other has 20 lines ending in LF, so both line endings
    // pass through the context view.
    QString app;
    QString other;
    // The origins lambda reads this list through `this`, so changing an entry (as escapeCloses
    // does) changes what showRowInContext opens without calling setRows again.
    QList<Origin> origins;

    ContextFixture() {
        app = f.writeFile(QStringLiteral("app.log"), numbered("app", 300, "\r\n"));
        other = f.writeFile(QStringLiteral("other.log"), numbered("other", 20, "\n"));
        setRows({{app, 10}, {other, 5}, {app, 150}, {other, 6}, {app, 290}});
        f.window->show();
    }

    static QByteArray numbered(const char* name, int count, const char* end) {
        QByteArray text;
        for (int i = 1; i <= count; ++i)
            text += QByteArray(name) + " line " + QByteArray::number(i) + end;
        return text;
    }

    // The results list: each row the text of its line, as the run gave it.
    void setRows(const QList<Origin>& rows) {
        // Set before the lambda is installed so that the lambda answers from the new list.
        origins = rows;
        ResultRows batch;
        for (const Origin& origin : rows) {
            const QByteArray text = (origin.path == app ? QByteArray("app") : QByteArray("other")) +
                                    " line " + QByteArray::number(origin.line);
            batch.append(std::string_view(text.constData(), static_cast<size_t>(text.size())));
        }
        // Cleared first, so that the list holds exactly these rows and list indices match origins.
        f.window->results().Clear();
        f.window->results().AddBatch(batch);
        // Rows outside the list have no origin, and the main window gets nullopt for them.
        f.window->setResultOrigins([this](int row) -> std::optional<Form1::ResultOrigin> {
            if (row < 0 || row >= origins.size())
                return std::nullopt;
            return Form1::ResultOrigin{origins.at(row).path, origins.at(row).line};
        });
    }

    // Null until showRowInContext has opened a context window; open() checks for this before using
    // it.
    ContextWindow* window() const { return f.window->contextWindow(); }

    // Opens row `row` and waits for its lines.
    bool open(int row) {
        // False if no context window appears, if it is never exposed, or if its lines do not
        // settle within 60 seconds.
        f.window->showRowInContext(row);
        return window() != nullptr && QTest::qWaitForWindowExposed(window()) && settled();
    }
    bool settled() const {
        // Both the state and isLoading() must be clear; checking only the state could pass while
        // more lines are still being fetched.
        return QTest::qWaitFor(
            [this] {
                return window()->context().state() != RowContext::State::Loading &&
                       !window()->context().isLoading();
            },
            60000);
    }

    // The 1-based place of the row in the list, for example "Result 3 of 5" for row 2.
    QString position() const {
        return window()->findChild<QLabel*>(QStringLiteral("ContextPosition"))->text();
    }
    int currentResult() const {
        // The current row of the results tree, or -1 if it has none.
        return f.window->findChild<QTreeView*>(QStringLiteral("ListView2"))->currentIndex().row();
    }
    // The number of the line the view marks as the row's.
    quint64 markedLine() const {
        // The row's own mark is the extra selection with FullWidthSelection, while marks for the
        // rule text lack it. Returns 0 when there is no row mark, as after a failure.
        const ContextTextView* view = window()->view();
        for (const QTextEdit::ExtraSelection& mark : view->extraSelections()) {
            if (mark.format.property(QTextFormat::FullWidthSelection).toBool())
                return view->numberOf(mark.cursor.block().blockNumber());
        }
        return 0;
    }
};

}  // namespace

class TestContextWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTheRowAmongItsLines_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<quint64>("line");
        QTest::addColumn<quint64>("firstLine");
        QTest::addColumn<bool>("centred");
        QTest::newRow("middle of the file") << 2 << QStringLiteral("app.log \u2014 line 150")
                                            << quint64{150} << quint64{50} << true;
        QTest::newRow("near the start")
            << 0 << QStringLiteral("app.log \u2014 line 10") << quint64{10} << quint64{1} << false;
        QTest::newRow("other file")
            << 3 << QStringLiteral("other.log \u2014 line 6") << quint64{6} << quint64{1} << false;
    }
    void showsTheRowAmongItsLines() {
        QFETCH(int, row);
        QFETCH(QString, title);
        QFETCH(quint64, line);
        QFETCH(quint64, firstLine);
        QFETCH(bool, centred);
        ContextFixture c;
        QVERIFY(c.open(row));
        ContextWindow* window = c.window();
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(window->accessibleName(), title);
        auto* path = window->findChild<QLineEdit*>(QStringLiteral("ContextPath"));
        QCOMPARE(path->text(), c.origins.at(row).path);
        QVERIFY(path->isReadOnly());
        // The position is 1-based: row 2 reads "Result 3 of 5".
        QCOMPARE(c.position(), QStringLiteral("Result %1 of 5").arg(row + 1));

        ContextTextView* view = window->view();
        // numberOf maps a block of the view to its line in the file; block 0 is the first line
        // shown.
        QCOMPARE(view->numberOf(0), firstLine);
        QCOMPARE(c.markedLine(), line);
        // rowIndex() is the block that holds the row's line, so its text must be that line of the
        // file.
        const QTextBlock rowBlock =
            view->document()->findBlockByNumber(static_cast<int>(window->context().rowIndex()));
        const QString prefix =
            c.origins.at(row).path == c.app ? QStringLiteral("app") : QStringLiteral("other");
        QCOMPARE(rowBlock.text(), QStringLiteral("%1 line %2").arg(prefix).arg(line));
        QVERIFY(view->accessibleDescription().contains(
            QStringLiteral("line %1, the result row").arg(line)));
        // Centred means within two line spacings of the viewport's middle, which leaves room for
        // rounding to whole lines.
        if (centred) {
            const int middle = view->viewport()->height() / 2;
            const int rowMiddle = view->cursorRect(QTextCursor(rowBlock)).center().y();
            QVERIFY2(
                std::abs(rowMiddle - middle) <= 2 * view->fontMetrics().lineSpacing(),
                qPrintable(QStringLiteral("row at %1, middle at %2").arg(rowMiddle).arg(middle)));
        }
        // The row's line in the palette's highlight, the rule's text readable
        // wherever it is marked.
        for (const QTextEdit::ExtraSelection& mark : view->extraSelections()) {
            if (mark.format.property(QTextFormat::FullWidthSelection).toBool())
                QCOMPARE(mark.format.background().color(),
                         view->palette().color(QPalette::Highlight));
        }
    }

    // The rule the rows passed is marked in every line shown, as the run
    // found it (without "Match case"), whatever the rule's box holds since.
    void marksTheRuleText() {
        ContextFixture c;
        c.f.window->sourceList().Add(c.app);
        c.f.control<QLineEdit>("Text1")->setText(QStringLiteral("LINE 14"));
        c.f.fakes.dialogs.expectMessage(QStringLiteral("Done."));
        clickButton(*c.f.window, "PushButton2");
        QVERIFY(c.f.fakes.dialogs.verifyAllUsed());
        // The box changes after the run; the marks must still follow the run's rule.
        c.f.control<QLineEdit>("Text1")->setText(QStringLiteral("other text"));
        // The rows' own origins, as the run kept them.
        c.f.window->setResultOrigins([&c](int row) -> std::optional<Form1::ResultOrigin> {
            // Takes the origin from the results model itself instead of the fixture's list, since
            // these rows came from a real run.
            const std::optional<ResultsModel::Origin> origin = c.f.window->results().originOf(row);
            if (!origin)
                return std::nullopt;
            return Form1::ResultOrigin{origin->path, origin->line};
        });
        // app line 14, then 140 to 149: row 1 is line 140.
        QCOMPARE(c.f.window->results().Count(), ListCount(11));
        QVERIFY(c.open(1));
        QCOMPARE(c.markedLine(), quint64{140});
        int marked = 0;
        for (const QTextEdit::ExtraSelection& mark : c.window()->view()->extraSelections()) {
            if (mark.format.property(QTextFormat::FullWidthSelection).toBool())
                continue;
            QCOMPARE(mark.cursor.selectedText(), QStringLiteral("line 14"));
            QVERIFY(contrastOf(mark.format) >= 4.5);
            ++marked;
        }
        // Lines 140 to 149; 14 itself is not shown: 40 to 240 are.
        QCOMPARE(marked, 10);
    }

    // Scrolled near either end, the view loads more lines until the file's
    // start and end, and the lines seen stay where they were.
    void scrollingLoadsUpToBothEnds() {
        ContextFixture c;
        // 3000 lines with the row at 1500, so at first the view reaches neither end of the file.
        const QByteArray text = ContextFixture::numbered("long", 3000, "\n");
        const QString path = c.f.writeFile(QStringLiteral("long.log"), text);
        c.setRows({{path, 1500}});
        ResultRows batch;
        batch.append("long line 1500");
        c.f.window->results().Clear();
        c.f.window->results().AddBatch(batch);
        QVERIFY(c.open(0));
        ContextTextView* view = c.window()->view();
        QScrollBar* scroll = view->verticalScrollBar();

        // Each round scrolls to the top, waits for earlier lines to arrive, and checks that the
        // block at the scroll value is the old top line, so the view did not jump.
        quint64 top = view->numberOf(0);
        scroll->setValue(scroll->minimum());
        while (view->numberOf(0) > 1) {
            QTRY_VERIFY(view->numberOf(0) < top);
            QVERIFY(c.settled());
            // The line that was at the top is still there.
            QCOMPARE(view->numberOf(scroll->value()), top);
            top = view->numberOf(0);
            scroll->setValue(scroll->minimum());
        }
        QVERIFY(c.window()->context().reachesStart());
        QCOMPARE(view->document()->firstBlock().text(), QStringLiteral("long line 1"));

        // The file line number of the document's last block.
        const auto last = [&] { return view->numberOf(view->document()->blockCount() - 1); };
        while (last() < 3000) {
            const quint64 before = last();
            scroll->setValue(scroll->maximum());
            QTRY_VERIFY(last() > before);
            QVERIFY(c.settled());
        }
        QVERIFY(c.window()->context().reachesEnd());
        QCOMPARE(view->document()->lastBlock().text(), QStringLiteral("long line 3000"));
        // However far both ends were loaded, the document holds at most kMostHeldLines blocks, so
        // lines must be dropped at one end.
        QVERIFY(view->document()->blockCount() <= RowContext::kMostHeldLines);
    }

    // The view takes the application's palette, a dark one too, and marks
    // the row in its highlight, anew when the palette changes.
    void followsThePalette() {
        // The palette and its results are kept in locals, and every check comes after
        // setPalette(before), so a failing check does not leave the dark palette for later tests.
        const QPalette before = QApplication::palette();
        QPalette dark(QColor(0x30, 0x30, 0x30), QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
        dark.setColor(QPalette::Highlight, QColor(0x2a, 0x5d, 0xa8));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::setPalette(dark);
        ContextFixture c;
        const bool opened = c.open(2);
        const auto rowMark = [&] {
            for (const QTextEdit::ExtraSelection& mark : c.window()->view()->extraSelections()) {
                if (mark.format.property(QTextFormat::FullWidthSelection).toBool())
                    return mark.format;
            }
            return QTextCharFormat();
        };
        const QTextCharFormat darkMark = rowMark();
        const QColor darkBase = c.window()->view()->palette().color(QPalette::Base);
        QPalette other = dark;
        other.setColor(QPalette::Highlight, QColor(0x8a, 0x2b, 0x2b));
        QApplication::setPalette(other);
        // Changing only Highlight must re-mark the row within 5 seconds.
        const bool followed = QTest::qWaitFor(
            [&] { return rowMark().background().color() == QColor(0x8a, 0x2b, 0x2b); }, 5000);
        QApplication::setPalette(before);
        QVERIFY(opened);
        QCOMPARE(darkBase, QColor(0x18, 0x18, 0x18));
        QCOMPARE(darkMark.background().color(), QColor(0x2a, 0x5d, 0xa8));
        QCOMPARE(darkMark.foreground().color(), QColor(Qt::white));
        QVERIFY(followed);
    }

    void previousAndNext_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("expected");  // -1: stays, none that way
        QTest::newRow("Next button") << 2 << QStringLiteral("next") << 4;
        QTest::newRow("Alt+Down") << 2 << QStringLiteral("alt+down") << 4;
        QTest::newRow("F3") << 2 << QStringLiteral("f3") << 4;
        QTest::newRow("Previous button") << 2 << QStringLiteral("previous") << 0;
        QTest::newRow("Alt+Up") << 2 << QStringLiteral("alt+up") << 0;
        QTest::newRow("Shift+F3") << 2 << QStringLiteral("shift+f3") << 0;
        QTest::newRow("Next skips the other file's rows") << 1 << QStringLiteral("f3") << 3;
        // Row 4 is app's last row and row 1 is other's first, so nothing lies beyond them.
        QTest::newRow("no next row of the file") << 4 << QStringLiteral("f3") << -1;
        QTest::newRow("no previous row of the file") << 1 << QStringLiteral("previous") << -1;
    }
    void previousAndNext() {
        QFETCH(int, start);
        QFETCH(QString, input);
        QFETCH(int, expected);
        ContextFixture c;
        QVERIFY(c.open(start));
        ContextWindow* window = c.window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QSignalSpy shown(window, &ContextWindow::rowShown);
        auto* previous = window->findChild<QPushButton*>(QStringLiteral("ContextPrevious"));
        auto* next = window->findChild<QPushButton*>(QStringLiteral("ContextNext"));
        QWidget* focus = window->view();
        if (input == QLatin1String("next"))
            next->click();
        else if (input == QLatin1String("previous"))
            previous->click();
        else if (input == QLatin1String("alt+down"))
            QTest::keyClick(focus, Qt::Key_Down, Qt::AltModifier);
        else if (input == QLatin1String("alt+up"))
            QTest::keyClick(focus, Qt::Key_Up, Qt::AltModifier);
        else if (input == QLatin1String("f3"))
            QTest::keyClick(focus, Qt::Key_F3);
        else if (input == QLatin1String("shift+f3"))
            QTest::keyClick(focus, Qt::Key_F3, Qt::ShiftModifier);
        // The row that must be shown after the input: the new one, or the start row when there is
        // none that way.
        const int now = expected < 0 ? start : expected;
        QVERIFY(c.settled());
        // rowShown fires once with the new row's index and the results list follows it; with
        // nothing that way it does not fire.
        QCOMPARE(shown.count(), expected < 0 ? 0 : 1);
        if (expected >= 0) {
            QCOMPARE(shown.first().first().toInt(), expected);
            QCOMPARE(c.currentResult(), expected);
        } else {
            // Only "f3" and "previous" are used for the -1 cases, so the button for that direction
            // must be disabled.
            const bool forward = input == QLatin1String("f3");
            QVERIFY(!(forward ? next : previous)->isEnabled());
        }
        const Origin& origin = c.origins.at(now);
        QCOMPARE(window->windowTitle(), QStringLiteral("%1 \u2014 line %2")
                                            .arg(QFileInfo(origin.path).fileName())
                                            .arg(origin.line));
        QCOMPARE(c.position(), QStringLiteral("Result %1 of 5").arg(now + 1));
        QCOMPARE(c.markedLine(), origin.line);
    }

    // The row's place and the list's rows in the locale's digit grouping; the
    // line in the title in plain digits.
    void placeInTheListIsGrouped() {
        // The default locale is put back before any check, so that a failure does not leave en_US
        // for later tests.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ContextFixture c;
        QList<Origin> rows;
        for (int i = 0; i < 12345; ++i)
            rows.append({c.app, quint64(i % 300 + 1)});
        rows[1233].line = 280;
        c.setRows(rows);
        const bool opened = c.open(1233);
        QLocale::setDefault(before);
        QVERIFY(opened);
        QCOMPARE(c.position(), QStringLiteral("Result 1,234 of 12,345"));
        QCOMPARE(c.window()->windowTitle(), QStringLiteral("app.log \u2014 line 280"));
    }

    void failureIsTheOnlyLine() {
        ContextFixture c;
        // The file goes after the rows are set, so the row's lines cannot be read when it is
        // opened.
        QVERIFY(QFile::remove(c.app));
        QVERIFY(c.open(2));
        const ContextTextView* view = c.window()->view();
        const QString gone = QStringLiteral("The file is gone: %1").arg(c.app);
        QCOMPARE(view->toPlainText(), gone);
        QCOMPARE(view->numberOf(0), quint64{0});
        QCOMPARE(c.markedLine(), quint64{0});
        QCOMPARE(view->accessibleDescription(), gone);
    }

    void copiesLinesWithoutNumbers_data() {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QString>("copied");
        QTest::newRow("Ctrl+A, Ctrl+C")
            << true << QStringLiteral("first\ntab\there\nlone\rCR\ncaf\u00e9\n");
        // The selection runs from two characters into "tab\there" to two characters into
        // "lone\rCR", and the copy ends with a "\n" too.
        QTest::newRow("part of two lines") << false << QStringLiteral("b\there\nlo\n");
    }
    void copiesLinesWithoutNumbers() {
        QFETCH(bool, whole);
        QFETCH(QString, copied);
        ContextFixture c;
        const QString small =
            c.f.writeFile(QStringLiteral("small.log"), "first\r\ntab\there\nlone\rCR\ncaf\xc3\xa9");
        c.setRows({{small, 2}});
        ResultRows batch;
        batch.append("tab\there");
        c.f.window->results().Clear();
        c.f.window->results().AddBatch(batch);
        QVERIFY(c.open(0));
        ContextTextView* view = c.window()->view();
        view->setFocus();
        if (whole) {
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        } else {
            // From inside the second line to inside the third.
            QTextCursor cursor = view->textCursor();
            const QTextBlock second = view->document()->findBlockByNumber(1);
            cursor.setPosition(second.position() + 2);
            cursor.setPosition(second.next().position() + 2, QTextCursor::KeepAnchor);
            view->setTextCursor(cursor);
        }
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(c.f.fakes.clipboard.text, copied);
    }

    void escapeCloses_data() {
        QTest::addColumn<bool>("whileLoading");
        QTest::newRow("lines shown") << false;
        QTest::newRow("while the lines are found") << true;
    }
    void escapeCloses() {
        QFETCH(bool, whileLoading);
        ContextFixture c;
        if (whileLoading)
            c.origins[2] = {hugeFile(c.f), quint64{1} << 40};
        c.f.window->showRowInContext(2);
        ContextWindow* window = c.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (whileLoading) {
            // Waiting for progress shows that the search had started before Escape.
            QSignalSpy progress(&window->context(), &RowContext::progress);
            QVERIFY(progress.wait(60000));
        } else {
            QVERIFY(c.settled());
        }
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window->view(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QVERIFY(!window->context().isLoading());
        // Closing must also end the background search within 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(RowContext::runningJobs(), 0, 10000);
        // Reused for the next row.
        c.origins[2] = {c.app, 150};
        QVERIFY(c.open(0));
        QCOMPARE(c.window(), window);
        QCOMPARE(c.markedLine(), quint64{10});
    }

    // The main window may go while the lines are still being found.
    void mainWindowGoesWhileLoading() {
        ContextFixture c;
        c.origins[2] = {hugeFile(c.f), quint64{1} << 40};
        c.f.window->showRowInContext(2);
        QSignalSpy progress(&c.window()->context(), &RowContext::progress);
        QVERIFY(progress.wait(60000));
        // Destroys the main window while loading; the search jobs must still end within 10
        // seconds.
        c.f.window.reset();
        QTRY_COMPARE_WITH_TIMEOUT(RowContext::runningJobs(), 0, 10000);
    }

private:
    // A gzip file of 8 GiB of empty lines, which takes seconds to search.
    static QString hugeFile(WindowFixture& f) {
        // 4 MiB of newlines compressed once and repeated 2048 times: 8 GiB of text. Concatenated
        // gzip members read as one stream under the gzip format.
        const QByteArray member = gzipOf(QByteArray(4 << 20, '\n'));
        QByteArray file;
        for (int i = 0; i < 2048; ++i)
            file += member;
        return f.writeFile(QStringLiteral("huge.log.gz"), file);
    }

    // The WCAG contrast ratio of the text against its background, from sRGB relative luminance:
    // white on black gives 1.05 / 0.05 = 21, and 4.5 is the WCAG AA level for normal text.
    static double contrastOf(const QTextCharFormat& format) {
        const QColor a = format.foreground().color();
        const QColor b = format.background().color();
        const auto luminance = [](const QColor& c) {
            const auto linear = [](double v) {
                return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) +
                   0.0722 * linear(c.blueF());
        };
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
};

QTEST_MAIN(TestContextWindow)
#include "test_context_window.moc"
