// The results list's context menu: opened by the right button, the Menu key
// and Shift+F10; the column of the rows' files and lines, remembered in the
// settings; a row shown in its context (the menu, a double click, Return);
// and the copy of the rows with their files and lines, held against what
// grep -Hn prints for the same lines of the same files.

#include "app/context_window.h"
#include "app/results_menu.h"
#include "app/results_view.h"
#include "common/settings_keys.h"
#include "fakes/window_fixture.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolTip>

#include <utility>

using namespace strandel;
using namespace strandel::testing;
using namespace Qt::StringLiterals;

namespace {

const QString kCopied =
    u"Results have been copied to the clipboard.\r\rClick a text area where you normally type "
    u"and press Ctrl+V to paste the clipboard."_s;

ResultsView* resultsView(const WindowFixture& f) {
    return f.control<ResultsView>("ListView2");
}

QAction* action(const WindowFixture& f, const char* name) {
    return f.window->resultsMenu()->findChild<QAction*>(QLatin1String(name));
}

// Runs the filter over `paths` with a case-sensitive rule, as the user does.
void runFilter(WindowFixture& f, const QStringList& paths, const QString& text,
               bool containing = true) {
    for (const QString& path : paths)
        f.window->sourceList().Add(path);
    f.control<QRadioButton>(containing ? "Option1" : "Option2")->setChecked(true);
    f.control<QLineEdit>(containing ? "Text1" : "Text2")->setText(text);
    f.control<QCheckBox>("Check6")->setChecked(true);
    f.fakes.dialogs.expectMessage(u"Done."_s);
    f.click("PushButton2");
}

// Rows added without a run: their files and lines are unknown.
void addRowsOfNoOrigin(Form1& window, const QList<QByteArray>& rows) {
    ResultRows batch;
    for (const QByteArray& row : rows)
        batch.append(std::string_view(row.constData(), static_cast<size_t>(row.size())));
    window.results().AddBatch(batch);
}

// Shows the window with the results list in the focus.
bool showWithListFocused(const WindowFixture& f) {
    f.window->show();
    f.window->activateWindow();
    if (!QTest::qWaitForWindowActive(f.window.get()))
        return false;
    resultsView(f)->setFocus();
    return QTest::qWaitFor([&] { return resultsView(f)->hasFocus(); });
}

// The point in the viewport at the middle of the cell at `row` and `column`.
QPoint cellCentre(const WindowFixture& f, int row, int column) {
    ResultsView* view = resultsView(f);
    return view->visualRect(view->model()->index(row, column)).center();
}

// Opens the results list's menu by `gesture`: "right click" on row 1, "Menu
// key", "Shift+F10".
void openMenuBy(const WindowFixture& f, const QString& gesture) {
    ResultsView* view = resultsView(f);
    if (gesture == u"right click"_s) {
        // Through the window, as the window system delivers a press: Qt makes
        // the context menu request of it.
        QWindow* window = f.window->windowHandle();
        const QPoint at = view->viewport()->mapTo(f.window.get(), cellCentre(f, 1, 0));
        QTest::mousePress(window, Qt::RightButton, {}, at);
        QTest::mouseRelease(window, Qt::RightButton, {}, at);
    } else if (gesture == u"Menu key"_s) {
        QTest::keyClick(view, Qt::Key_Menu);
    } else {
        QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    }
}

// The captions of the menu's entries, as assistive technology reads them.
QStringList spokenEntries(QMenu* menu) {
    QStringList names;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; accessible != nullptr && i < accessible->childCount(); ++i) {
        const QString name = accessible->child(i)->text(QAccessible::Name);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

// What grep -Hn prints for the lines of `files` containing `text` (or not
// containing it), run the way a shell runs `grep -HnF -e TEXT FILES...`, and,
// when `without` is given, piped through `grep -vF -e WITHOUT`. The program's
// lines end at LF with an optional CR before it, grep's at LF alone: the CR
// grep keeps before each line end is taken off.
QString grepLines(const QStringList& files, const QString& text, bool containing,
                  const QString& without = {}) {
    const QString grep = QStandardPaths::findExecutable(u"grep"_s);
    if (grep.isEmpty())
        qFatal("no grep");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LC_ALL"_s, u"C"_s);
    QProcess search;
    QProcess filter;
    search.setProcessEnvironment(environment);
    filter.setProcessEnvironment(environment);
    QStringList arguments{u"-H"_s, u"-n"_s, u"-F"_s};
    if (!containing)
        arguments.append(u"-v"_s);
    arguments << u"-e"_s << text << files;
    QProcess* last = &search;
    if (!without.isEmpty()) {
        search.setStandardOutputProcess(&filter);
        filter.start(grep, {u"-v"_s, u"-F"_s, u"-e"_s, without});
        last = &filter;
    }
    search.start(grep, arguments);
    if (!search.waitForFinished(60000) || (last != &search && !last->waitForFinished(60000)))
        qFatal("grep did not finish");
    QByteArray printed = last->readAllStandardOutput();
    printed.replace("\r\n", "\n");
    return QString::fromUtf8(printed);
}

// Source files by name, with their content.
using Files = QList<std::pair<QString, QByteArray>>;

}  // namespace

class TestResultsMenu : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensByEachGesture_data() {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("right click on a row") << u"right click"_s;
        QTest::newRow("Menu key") << u"Menu key"_s;
        QTest::newRow("Shift+F10") << u"Shift+F10"_s;
    }
    void opensByEachGesture() {
        QFETCH(QString, gesture);
        WindowFixture f;
        runFilter(f, {f.writeFile(u"a.txt"_s, "one\ntwo\nthree\n")}, u"o"_s);
        QVERIFY(showWithListFocused(f));
        ResultsView* view = resultsView(f);
        view->setCurrentIndex(view->model()->index(0, 0));
        QMenu* menu = f.window->resultsMenu();
        QVERIFY(!menu->isVisible());

        openMenuBy(f, gesture);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(spokenEntries(menu), (QStringList{u"Show File and Line"_s, u"Show in Context"_s,
                                                   u"Copy Results with File and Line"_s}));
        QCOMPARE(action(f, results_menu::kShowOrigins)->text(), u"Show &File and Line"_s);
        QCOMPARE(action(f, results_menu::kShowInContext)->text(), u"Show in &Context"_s);
        QCOMPARE(action(f, results_menu::kCopyWithOrigins)->text(),
                 u"Copy &Results with File and Line"_s);
        QCOMPARE(action(f, results_menu::kCopyWithOrigins)->shortcut(),
                 QKeySequence(u"Ctrl+Shift+C"_s));
        QVERIFY(action(f, results_menu::kShowOrigins)->isCheckable());
        // A right click makes its row the current one; the keys open the menu
        // under the current row.
        const int current = gesture == u"right click"_s ? 1 : 0;
        QCOMPARE(view->currentIndex().row(), current);
        const QRect row = view->visualRect(view->model()->index(current, 0));
        const QRect rowOnScreen(view->viewport()->mapToGlobal(row.topLeft()), row.size());
        const QRect place = menu->geometry();
        // Next to the row: below it, or above it where the screen ends.
        QVERIFY2(place.top() <= rowOnScreen.bottom() + row.height() &&
                     place.bottom() >= rowOnScreen.top() - row.height(),
                 qPrintable(u"menu at %1..%2, row at %3..%4"_s.arg(place.top())
                                .arg(place.bottom())
                                .arg(rowOnScreen.top())
                                .arg(rowOnScreen.bottom())));
        menu->close();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Entries that cannot act are disabled: on an empty list, without a
    // current row, on a row whose file is unknown.
    void entriesThatCannotActAreDisabled_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("context");
        QTest::addColumn<bool>("copy");
        QTest::newRow("empty list") << u"empty"_s << false << false;
        QTest::newRow("rows, no current row") << u"no current"_s << false << true;
        QTest::newRow("current row of a run") << u"current"_s << true << true;
        QTest::newRow("current row of unknown origin") << u"unknown"_s << false << true;
    }
    void entriesThatCannotActAreDisabled() {
        QFETCH(QString, list);
        QFETCH(bool, context);
        QFETCH(bool, copy);
        WindowFixture f;
        if (list == u"unknown"_s)
            addRowsOfNoOrigin(*f.window, {"given"});
        else if (list != u"empty"_s)
            runFilter(f, {f.writeFile(u"a.txt"_s, "one\ntwo\n")}, u"o"_s);
        QVERIFY(showWithListFocused(f));
        ResultsView* view = resultsView(f);
        // The list takes its first row as the current one with the focus.
        if (list == u"current"_s || list == u"unknown"_s)
            view->setCurrentIndex(view->model()->index(0, 0));
        else
            view->selectionModel()->clearCurrentIndex();
        QTest::keyClick(view, Qt::Key_Menu);
        QMenu* menu = f.window->resultsMenu();
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(action(f, results_menu::kShowOrigins)->isEnabled());
        QCOMPARE(action(f, results_menu::kShowInContext)->isEnabled(), context);
        QCOMPARE(action(f, results_menu::kCopyWithOrigins)->isEnabled(), copy);
        menu->close();

        // The shortcut acts as the entry does.
        if (copy)
            f.fakes.dialogs.expectMessage(kCopied);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.fakes.clipboard.setAttempts, copy ? 1 : 0);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // The column shows each row's file name and line, the path as its tool
    // tip and accessible description; the first column stays as it was.
    void showsEachRowsFileAndLine() {
        WindowFixture f;
        const QString app = f.writeFile(u"app.log.2"_s, "a 1\nskip\na 3\n");
        const QString other = f.writeFile(u"other \u00e9.txt"_s, "a other\n");
        runFilter(f, {app, other}, u"a"_s);
        addRowsOfNoOrigin(*f.window, {"a given"});
        QVERIFY(showWithListFocused(f));
        ResultsView* view = resultsView(f);
        view->setCurrentIndex(view->model()->index(2, 0));
        const int firstWidth = view->columnWidth(0);
        QCOMPARE(view->model()->columnCount(), 1);

        QTest::keyClick(view, Qt::Key_Menu);
        QTRY_VERIFY(f.window->resultsMenu()->isVisible());
        action(f, results_menu::kShowOrigins)->trigger();
        QVERIFY(f.window->originsShown());
        const QAbstractItemModel* model = view->model();
        QCOMPARE(model->columnCount(), 2);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), u"Result(s)"_s);
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), u"File and Line"_s);
        const QStringList rows{u"a 1"_s, u"a 3"_s, u"a other"_s, u"a given"_s};
        const QStringList shown{u"app.log.2:1"_s, u"app.log.2:3"_s, u"other \u00e9.txt:1"_s, {}};
        const QStringList paths{app, app, other, {}};
        QAccessibleTableInterface* table =
            QAccessible::queryAccessibleInterface(view)->tableInterface();
        QCOMPARE(table->columnCount(), 2);
        for (int row = 0; row < rows.size(); ++row) {
            QCOMPARE(model->index(row, 0).data().toString(), rows.at(row));
            QCOMPARE(model->index(row, 1).data().toString(), shown.at(row));
            QCOMPARE(model->index(row, 1).data(Qt::ToolTipRole).toString(), paths.at(row));
            QAccessibleInterface* cell = table->cellAt(row, 1);
            QCOMPARE(cell->text(QAccessible::Name), shown.at(row));
            QCOMPARE(cell->text(QAccessible::Description), paths.at(row));
        }
        // The list looks as before apart from the new column.
        QCOMPARE(view->columnWidth(0), firstWidth);
        QCOMPARE(view->currentIndex().row(), 2);
        QVERIFY(view->selectionModel()->isRowSelected(2, {}));

        // The path shows as a tool tip over the column; the list's own tip
        // over the rows' text.
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        for (const auto& [column, tip] : {std::pair{1, app}, std::pair{0, view->toolTip()}}) {
            if (column == 0)
                view->horizontalScrollBar()->setValue(0);
            const QPoint at = cellCentre(f, 0, column);
            QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(view->viewport(), &help);
            QTRY_COMPARE(QToolTip::text(), tip);
            QToolTip::hideText();
        }

        // Off again: one column, as at the start.
        QTest::keyClick(view, Qt::Key_Menu);
        QTRY_VERIFY(f.window->resultsMenu()->isVisible());
        QVERIFY(action(f, results_menu::kShowOrigins)->isChecked());
        action(f, results_menu::kShowOrigins)->trigger();
        QVERIFY(!f.window->originsShown());
        QCOMPARE(view->model(), &f.window->results());
        QCOMPARE(view->model()->columnCount(), 1);
        QCOMPARE(view->columnWidth(0), firstWidth);
        QCOMPARE(view->currentIndex().row(), 2);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // The column fits the names in sight: rows scrolled into sight with a
    // longer name widen it; the rows out of sight are not measured.
    void columnFitsTheRowsInSight() {
        WindowFixture f;
        QByteArray many;
        for (int i = 1; i <= 300; ++i)
            many += "x " + QByteArray::number(i) + "\n";
        const QString shortName = f.writeFile(u"s.txt"_s, many);
        const QString longName =
            f.writeFile(u"a-much-longer-name-than-the-first-file-has.log"_s, "x last\n");
        runFilter(f, {shortName, longName}, u"x"_s);
        QVERIFY(showWithListFocused(f));
        ResultsView* view = resultsView(f);
        const int firstWidth = view->columnWidth(0);
        action(f, results_menu::kShowOrigins)->trigger();
        const QFontMetrics metrics(view->font());
        const int longText =
            metrics.horizontalAdvance(u"a-much-longer-name-than-the-first-file-has.log:1"_s);
        QTRY_VERIFY(view->columnWidth(1) >= metrics.horizontalAdvance(u"File and Line"_s));
        QVERIFY2(view->columnWidth(1) < longText,
                 qPrintable(QString::number(view->columnWidth(1))));
        view->scrollToBottom();
        QTRY_VERIFY2(view->columnWidth(1) >= longText,
                     qPrintable(QString::number(view->columnWidth(1))));
        QCOMPARE(view->columnWidth(0), firstWidth);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // The choice is kept in the settings and read at the next start; a first
    // start shows one column.
    void choiceIsRememberedInTheSettings() {
        WindowFixture f;
        QVERIFY(!f.window->originsShown());
        QCOMPARE(resultsView(f)->model()->columnCount(), 1);
        QVERIFY(!f.fakes.settings.values.contains(settings::kShowOrigins));

        action(f, results_menu::kShowOrigins)->trigger();
        QCOMPARE(f.fakes.settings.values.value(settings::kShowOrigins), u"True"_s);
        {
            Form1 next(f.platform, f.fakes.settings);
            next.Form_Load();
            QVERIFY(next.originsShown());
            auto* view = next.findChild<ResultsView*>(u"ListView2"_s);
            QCOMPARE(view->model()->columnCount(), 2);
            QCOMPARE(view->model()->headerData(1, Qt::Horizontal).toString(), u"File and Line"_s);
        }

        action(f, results_menu::kShowOrigins)->trigger();
        QCOMPARE(f.fakes.settings.values.value(settings::kShowOrigins), u"False"_s);
        Form1 next(f.platform, f.fakes.settings);
        next.Form_Load();
        QVERIFY(!next.originsShown());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Copy and save write the rows' text alone, the column shown or not.
    void copyAndSaveWriteTheRowsAlone() {
        WindowFixture f;
        runFilter(f, {f.writeFile(u"a.txt"_s, "one\ntwo \n")}, u"o"_s);
        action(f, results_menu::kShowOrigins)->trigger();
        QVERIFY(f.window->originsShown());

        f.fakes.dialogs.expectMessage(kCopied);
        f.click("PushButton18");
        QCOMPARE(f.fakes.clipboard.text, u"one\r\ntwo\r\n"_s);

        const QString target = f.files.filePath(u"saved.txt"_s);
        f.fakes.dialogs.expectSaveFile(target);
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.click("PushButton4");
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("one\r\ntwo \r\n"));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // The rows with their files and lines, as grep -Hn prints the same lines,
    // also after a pruning and after the source list was emptied.
    void copyWithFileAndLineMatchesGrep_data() {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("containing");
        QTest::addColumn<QString>("then");
        const Files several{{u"a.log"_s, "alpha\nbeta\nalpine\n"},
                            {u"b.log"_s, "no\nalpha again\n"},
                            {u"c.log"_s, "al\n\nal  \n"}};
        QTest::newRow("several files") << several << u"al"_s << true << QString();
        // Empty lines never pass a rule of lines not containing a text.
        QTest::newRow("lines not containing")
            << Files{{u"a.log"_s, "alpha\nbeta\nalpine\n"}, {u"b.log"_s, "no\nalpha again\n  \n"}}
            << u"al"_s << false << QString();
        QTest::newRow("CR LF lines")
            << Files{{u"crlf.txt"_s, "one x\r\ntwo\r\nthree x\r\n"}, {u"lf.txt"_s, "x\n"}} << u"x"_s
            << true << QString();
        QTest::newRow("last line without LF")
            << Files{{u"a.txt"_s, "x 1\nx 2"}, {u"b.txt"_s, "y\r\nx 3"}} << u"x"_s << true
            << QString();
        QTest::newRow("non-ASCII UTF-8 text and names")
            << Files{{u"gr\u00fc\u00dfe.txt"_s, "M\xC3\xBCller \xE2\x82\xAC\nnone\n"},
                     {u"\u65e5\u672c.log"_s, "\xE6\x97\xA5 M\xC3\xBCller\n"}}
            << u"M\u00fcller"_s << true << QString();
        QTest::newRow("after a pruning") << several << u"al"_s << true << u"prune"_s;
        QTest::newRow("after Clear List of the sources")
            << several << u"al"_s << true << u"clear sources"_s;
    }
    void copyWithFileAndLineMatchesGrep() {
        QFETCH(Files, files);
        QFETCH(QString, text);
        QFETCH(bool, containing);
        QFETCH(QString, then);
        WindowFixture f;
        QStringList paths;
        for (const auto& [name, content] : files)
            paths.append(f.writeFile(name, content));
        runFilter(f, paths, text, containing);
        QString without;
        if (then == u"prune"_s) {
            without = u"pin"_s;
            f.fakes.dialogs.expectInput(u"Remove results containing this text: "_s, without);
            f.click("PushButton19");
        } else if (then == u"clear sources"_s) {
            f.click("PushButton6");
            QCOMPARE(f.window->sourceList().Count(), ListCount(0));
        }
        QVERIFY(showWithListFocused(f));

        f.fakes.dialogs.expectMessage(kCopied);
        QTest::keyClick(resultsView(f), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QString expected = grepLines(paths, text, containing, without);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(f.fakes.clipboard.text, expected);
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A filter run while the copy yields replaces the rows and their paths;
    // the clipboard holds the rows the copy began with, with their own paths.
    void filterRunDuringTheCopyDoesNotMixRows() {
        WindowFixture f;
        const QString first = f.writeFile(u"first.txt"_s, "x 1\nx 2\n");
        const QString second = f.writeFile(u"second.txt"_s, "x new\n");
        runFilter(f, {first}, u"x"_s);
        f.click("PushButton6");
        f.window->sourceList().Add(second);
        bool acted = false;
        QList<Form1::MousePointer> pointers;
        f.fakes.eventLoop.onYield = [&] {
            pointers.append(f.window->mousePointer());
            if (std::exchange(acted, true))
                return;
            f.click("PushButton2");
        };
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.fakes.dialogs.expectMessage(kCopied);
        action(f, results_menu::kCopyWithOrigins)->trigger();
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(acted);
        QCOMPARE(f.fakes.clipboard.text, first + u":1:x 1\n"_s + first + u":2:x 2\n"_s);
        QCOMPARE(f.window->results().originOf(0)->path, second);
        QVERIFY(pointers.contains(Form1::MousePointer::Hourglass));
        QCOMPARE(f.window->mousePointer(), Form1::MousePointer::Default);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // While a filter run works, the menu does not open and the shortcut does
    // not copy: the window takes no command until the run is done.
    void noMenuAndNoCopyDuringAFilterRun() {
        WindowFixture f;
        runFilter(f, {f.writeFile(u"a.txt"_s, "x 1\n")}, u"x"_s);
        QVERIFY(showWithListFocused(f));
        ResultsView* view = resultsView(f);
        bool acted = false;
        bool busy = false;
        f.fakes.eventLoop.onYield = [&] {
            if (std::exchange(acted, true))
                return;
            busy = f.window->isBusy();
            QTest::keyClick(view, Qt::Key_Menu);
            QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        };
        f.fakes.dialogs.expectMessage(u"Done."_s);
        f.click("PushButton2");
        f.fakes.eventLoop.onYield = nullptr;
        QVERIFY(acted);
        QVERIFY(busy);
        QVERIFY(!f.window->resultsMenu()->isVisible());
        QCOMPARE(f.fakes.clipboard.setAttempts, 0);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // "Show in Context", a double click on a row and Return on the current
    // row show that row among the lines of its file.
    void showsTheRowInContext_data() {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("menu entry") << u"menu"_s;
        QTest::newRow("double click") << u"double click"_s;
        QTest::newRow("Return") << u"Return"_s;
    }
    void showsTheRowInContext() {
        QFETCH(QString, gesture);
        WindowFixture f;
        runFilter(f, {f.writeFile(u"a.txt"_s, "x 1\nskip\nx 3\n")}, u"x"_s);
        QVERIFY(showWithListFocused(f));
        ResultsView* view = resultsView(f);
        view->setCurrentIndex(view->model()->index(1, 0));
        if (gesture == u"menu"_s) {
            QTest::keyClick(view, Qt::Key_Menu);
            QTRY_VERIFY(f.window->resultsMenu()->isVisible());
            QTest::keyClick(f.window->resultsMenu(), Qt::Key_C);
        } else if (gesture == u"double click"_s) {
            // The events of a real double click: press, release, double click, release.
            QWidget* viewport = view->viewport();
            const QPoint at = cellCentre(f, 1, 0);
            QTest::mousePress(viewport, Qt::LeftButton, {}, at);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        } else {
            QTest::keyClick(view, Qt::Key_Return);
        }
        QTRY_VERIFY(f.window->contextWindow() != nullptr && f.window->contextWindow()->isVisible());
        QCOMPARE(f.window->contextWindow()->windowTitle(), u"a.txt \u2014 line 3"_s);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }
};

QTEST_MAIN(TestResultsMenu)
#include "test_results_menu.moc"
