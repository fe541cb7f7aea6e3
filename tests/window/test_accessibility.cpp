// What assistive technology reads from the window, through Qt's accessibility
// interfaces: the results list as a table whose rows come from the model (also
// at tens of millions of rows, where nothing may be made for every row), the
// current row as the focused cell, the main window's role and the
// descriptions that tell the two "Clear List" buttons apart. tests/accessibility_bus.py reads the
// same on a real accessibility bus.

#include "app/accessibility.h"
#include "app/results_view.h"
#include "fakes/counting_rows.h"
#include "fakes/folder_tree.h"
#include "fakes/window_fixture.h"

#include <QAbstractTableModel>
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>

using namespace strandel;
using namespace strandel::testing;

namespace {

// Tells the table of a change of rows, as the accessibility bridge does once
// an assistive technology listens (tests run without one).
void tellModelChange(QWidget* view, QAccessibleTableModelChangeEvent::ModelChangeType type,
                     int firstRow, int lastRow) {
    QAccessibleTableModelChangeEvent change(view, type);
    change.setFirstRow(firstRow);
    change.setLastRow(lastRow);
    QAccessible::queryAccessibleInterface(view)->tableInterface()->modelChange(&change);
}

QAccessibleInterface* accessibleOf(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

void fillResults(WindowFixture& f, int rows) {
    ResultRows batch;
    for (int row = 1; row <= rows; ++row)
        batch.append(QStringLiteral("line %1 of the results").arg(row).toStdString());
    f.window->results().AddBatch(batch);
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The results list is a table of the model's rows, each row's text read
    // on demand; the column header comes first among its children.
    void resultsAreATableOfTheRows() {
        WindowFixture f;
        fillResults(f, 53);
        QAccessibleInterface* list = accessibleOf(f.control<QWidget>("ListView2"));
        QVERIFY(list != nullptr);
        QCOMPARE(list->role(), QAccessible::Table);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Result(s)"));
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table != nullptr);
        QCOMPARE(table->rowCount(), 53);
        QCOMPARE(table->columnCount(), 1);
        QCOMPARE(list->childCount(), 54);

        QAccessibleInterface* header = list->child(0);
        QVERIFY(header != nullptr);
        QCOMPARE(header->role(), QAccessible::ColumnHeader);
        QCOMPARE(header->text(QAccessible::Name), QStringLiteral("Result(s)"));

        for (int row : {0, 1, 26, 52}) {
            QAccessibleInterface* cell = table->cellAt(row, 0);
            QVERIFY(cell != nullptr);
            QCOMPARE(cell->role(), QAccessible::Cell);
            QCOMPARE(cell->text(QAccessible::Name),
                     QStringLiteral("line %1 of the results").arg(row + 1));
            QCOMPARE(list->child(row + 1), cell);
            QCOMPARE(list->indexOfChild(cell), row + 1);
            QCOMPARE(cell->parent(), list);
            QCOMPARE(cell->tableCellInterface()->rowIndex(), row);
            QCOMPARE(cell->tableCellInterface()->columnHeaderCells(),
                     QList<QAccessibleInterface*>{header});
        }
        QVERIFY(table->cellAt(53, 0) == nullptr);
        QVERIFY(list->child(54) == nullptr);

        // Emptied, the table has no rows and its cells are gone.
        QAccessible::Id cellId = QAccessible::uniqueId(table->cellAt(3, 0));
        f.click("PushButton5");
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(list->childCount(), 1);
        QVERIFY(!QAccessible::accessibleInterface(cellId)->isValid());
        tellModelChange(f.control<QWidget>("ListView2"),
                        QAccessibleTableModelChangeEvent::ModelReset, -1, -1);
        QVERIFY(QAccessible::accessibleInterface(cellId) == nullptr);
    }

    // Tab into the list, then Down twice: the focus goes to the first row and
    // then to the third, which is selected; the table names it as its focused
    // child, and no other cell says it has the focus. (The events that tell
    // of each move are read on the bus, tests/accessibility_bus.py.)
    void theCurrentRowHasTheFocus() {
        WindowFixture f;
        fillResults(f, 53);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        auto* view = f.control<QWidget>("ListView2");
        QAccessibleInterface* list = accessibleOf(view);
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(list->focusChild() == nullptr);

        f.control<QWidget>("Text2")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view);
        QAccessibleInterface* focused = list->focusChild();
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->tableCellInterface()->rowIndex(), 0);
        QVERIFY(focused->state().focused);

        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        focused = list->focusChild();
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->tableCellInterface()->rowIndex(), 2);
        QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("line 3 of the results"));
        QVERIFY(focused->state().focused);
        QVERIFY(focused->state().selected);
        for (int row : {0, 1, 3}) {
            QVERIFY(!table->cellAt(row, 0)->state().focused);
            QVERIFY(!table->cellAt(row, 0)->state().selected);
        }
        QCOMPARE(table->selectedRows(), QList<int>{2});
        QCOMPARE(table->selectedCellCount(), 1);
        QVERIFY(table->isRowSelected(2));

        // Away from the list, no cell has the focus.
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(list->focusChild() == nullptr);
        QVERIFY(!table->cellAt(2, 0)->state().focused);
    }

    // One object at a time has the focus: while the results list has it, no
    // cell of the source list says it is focused, though the source list
    // keeps a current row; it takes the focus back when the list does.
    void onlyTheFocusedListHasAFocusedCell() {
        WindowFixture f;
        FolderTree tree;
        f.window->openPaths(
            {tree.file(QStringLiteral("a.txt")), tree.file(QStringLiteral("b.txt"))});
        QTRY_COMPARE(f.window->sourceList().Count().rows(), 2);
        fillResults(f, 3);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        auto* sources = f.control<QTreeView>("ListView1");
        auto* results = f.control<QTreeView>("ListView2");
        QAccessibleTableInterface* sourceTable = accessibleOf(sources)->tableInterface();
        QVERIFY(sourceTable != nullptr);

        sources->setFocus(Qt::TabFocusReason);
        sources->setCurrentIndex(sources->model()->index(1, 0));
        QVERIFY(sourceTable->cellAt(1, 0)->state().focused);
        QVERIFY(accessibleOf(sources)->focusChild() != nullptr);

        results->setFocus(Qt::TabFocusReason);
        results->setCurrentIndex(results->model()->index(0, 0));
        QCOMPARE(sources->currentIndex().row(), 1);
        for (int row = 0; row < sourceTable->rowCount(); ++row)
            QVERIFY(!sourceTable->cellAt(row, 0)->state().focused);
        QVERIFY(accessibleOf(sources)->focusChild() == nullptr);
        QVERIFY(accessibleOf(results)->tableInterface()->cellAt(0, 0)->state().focused);
    }

    // The lists say what they hold, not what their tool tips say about
    // widening a column.
    void theListsDescribeWhatTheyHold_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("description");
        QTest::newRow("source list") << "ListView1"
                                     << "The text files to filter, one path a row, read in this "
                                        "order";
        QTest::newRow("results list") << "ListView2"
                                      << "The lines that passed the filter, one line a row";
    }
    void theListsDescribeWhatTheyHold() {
        QFETCH(QString, list);
        QFETCH(QString, description);
        WindowFixture f;
        auto* view = f.window->findChild<QWidget*>(list);
        QAccessibleInterface* accessible = accessibleOf(view);
        QCOMPARE(accessible->text(QAccessible::Description), description);
        QVERIFY(!view->toolTip().isEmpty());
    }

    // Fifty million rows: the table counts them and reads any of them, while
    // the model is asked for no more than a handful of items and no object is
    // made for rows nobody asked for.
    void fiftyMillionRowsCostNothing() {
        CountingRows rows;
        ResultsView view;
        view.setModel(&rows);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        constexpr int kRows = 50'000'000;
        rows.grow(kRows / 2);
        rows.grow(kRows / 2);
        QAccessibleInterface* list = accessibleOf(&view);
        auto* table = dynamic_cast<ResultsViewAccessible*>(list);
        QVERIFY(table != nullptr);
        rows.indexCalls = 0;
        rows.dataCalls = 0;

        QCOMPARE(table->rowCount(), kRows);
        QCOMPARE(list->childCount(), kRows + 1);
        QCOMPARE(table->cellAt(kRows - 1, 0)->text(QAccessible::Name),
                 QStringLiteral("row 49999999"));
        QCOMPARE(list->child(kRows / 2 + 1)->text(QAccessible::Name),
                 QStringLiteral("row 25000000"));
        QCOMPARE(table->heldCells(), 2);
        QVERIFY2(rows.indexCalls + rows.dataCalls < 50,
                 qPrintable(QStringLiteral("%1 index and %2 data calls")
                                .arg(rows.indexCalls)
                                .arg(rows.dataCalls)));

        // The end of the list goes: the cells past the new end go with it.
        rows.shrinkBy(10);
        tellModelChange(&view, QAccessibleTableModelChangeEvent::RowsRemoved, kRows - 10,
                        kRows - 1);
        QCOMPARE(table->rowCount(), kRows - 10);
        QCOMPARE(table->heldCells(), 1);
        QVERIFY(rows.indexCalls + rows.dataCalls < 100);
    }

    // The cells an assistive technology asks for are let go, once answered,
    // when too many of them are held.
    void heldCellsAreBounded() {
        CountingRows rows;
        ResultsView view;
        view.setModel(&rows);
        rows.grow(3 * ResultsViewAccessible::kKeptCells);
        auto* table = dynamic_cast<ResultsViewAccessible*>(accessibleOf(&view));
        QVERIFY(table != nullptr);
        for (int row = 0; row < 2 * ResultsViewAccessible::kKeptCells; ++row)
            QVERIFY(table->cellAt(row, 0) != nullptr);
        QTRY_VERIFY(table->heldCells() < ResultsViewAccessible::kKeptCells);
        QCOMPARE(table->cellAt(7, 0)->text(QAccessible::Name), QStringLiteral("row 7"));
    }

    // The main window is a window to assistive technology, not a filler.
    void theWindowIsAWindow() {
        WindowFixture f;
        QAccessibleInterface* window = accessibleOf(f.window.get());
        QVERIFY(window != nullptr);
        QCOMPARE(window->role(), QAccessible::Window);
    }

    // Buttons with the same caption say in their description what they do.
    void sameCaptionsAreToldApart_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("description");
        QTest::newRow("Clear List under the source files") << "PushButton6"
                                                           << "Empties the list of text files";
        QTest::newRow("Clear List under the results") << "PushButton5"
                                                      << "Empties the list of results";
    }
    void sameCaptionsAreToldApart() {
        QFETCH(QString, button);
        QFETCH(QString, description);
        WindowFixture f;
        QAccessibleInterface* accessible = accessibleOf(f.window->findChild<QPushButton*>(button));
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Clear List"));
        QCOMPARE(accessible->text(QAccessible::Description), description);
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
