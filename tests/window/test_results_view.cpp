// The results list's view: it does no work and keeps nothing for each row, so
// that tens of millions of rows neither fill memory nor freeze the window, and
// it still looks and behaves exactly as the tree view of the source list.

#include "fakes/counting_rows.h"
#include "fakes/window_fixture.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeView>

using namespace strandel;
using namespace strandel::testing;

namespace {

QTreeView* sourceView(WindowFixture& f) {
    return f.control<QTreeView>("ListView1");
}
QTreeView* resultsView(WindowFixture& f) {
    return f.control<QTreeView>("ListView2");
}

void showActive(WindowFixture& f) {
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
}

// The same rows in both lists: the source list's view is the reference.
void fillBoth(WindowFixture& f, const QStringList& rows) {
    f.window->sourceList().AddBatch(rows);
    ResultRows results;
    for (const QString& row : rows)
        results.append(row.toStdString());
    f.window->results().AddBatch(std::move(results));
    QApplication::processEvents();
}

// The view's rows as painted, with the keyboard focus in the view.
QImage pictureOf(QTreeView* view) {
    view->setFocus();
    QApplication::processEvents();
    view->viewport()->repaint();
    return view->viewport()->grab().toImage();
}

QStringList sampleRows(int count, int longEvery = 0) {
    QStringList rows;
    for (int i = 0; i < count; ++i) {
        QString row = QStringLiteral("line %1 of the results").arg(i);
        if (longEvery > 0 && i % longEvery == 0)
            row += QString(120, QLatin1Char('w'));
        rows.append(row);
    }
    return rows;
}

}  // namespace

class TestResultsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A tree view lays out an item for every row on each change of the list:
    // gigabytes and seconds at tens of millions of rows. The results view
    // touches only the rows in sight.
    void rowsComingAndGoingCostNothingPerRow() {
        WindowFixture f;
        showActive(f);
        CountingRows rows;
        QTreeView* view = resultsView(f);
        view->setModel(&rows);
        for (int batch = 0; batch < 5; ++batch) {
            rows.grow(200000);
            QApplication::processEvents();
            view->viewport()->repaint();
        }
        view->scrollToBottom();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_End);
        QTest::keyClick(view, Qt::Key_PageUp);
        view->viewport()->repaint();
        QCOMPARE(view->currentIndex().row() < 1000000 - 1, true);
        view->resizeColumnToContents(0);
        rows.clear();
        QApplication::processEvents();
        view->viewport()->repaint();
        // Each step asks for the rows in sight (a few dozen), and sizing the
        // column for at most the header's precision of rows.
        QVERIFY2(rows.indexCalls < 20000, qPrintable(QString::number(rows.indexCalls)));
        QVERIFY2(rows.dataCalls < 40000, qPrintable(QString::number(rows.dataCalls)));
        view->setModel(&f.window->results());
    }

    void paintsAsTheSourceListDoes_data() {
        QTest::addColumn<bool>("skinned");
        QTest::newRow("plain") << false;
        QTest::newRow("skin") << true;
    }
    void paintsAsTheSourceListDoes() {
        QFETCH(bool, skinned);
        WindowFixture f;
        if (skinned) {
            QFile skin(qEnvironmentVariable("STRANDEL_SOURCE_DIR") +
                       QStringLiteral("/resources/x/o.cjs"));
            QVERIFY(skin.open(QIODevice::ReadOnly));
            f.window->setStyleSheet(QString::fromUtf8(skin.readAll()));
        }
        showActive(f);
        QTreeView* reference = sourceView(f);
        QTreeView* view = resultsView(f);
        // The source list isolates each path's writing direction, which adds
        // marks to its text; the reference here is the tree view's own painting.
        reference->setItemDelegate(new QStyledItemDelegate(reference));
        QCOMPARE(view->size(), reference->size());
        QCOMPARE(pictureOf(view), pictureOf(reference));  // empty

        fillBoth(f, sampleRows(300, 7));
        QCOMPARE(view->header()->height(), reference->header()->height());
        QCOMPARE(view->header()->defaultAlignment(), reference->header()->defaultAlignment());
        QCOMPARE(pictureOf(view), pictureOf(reference));

        const auto both = [&](const std::function<void(QTreeView*)>& step, const char* what) {
            step(reference);
            step(view);
            QApplication::processEvents();
            QVERIFY2(pictureOf(view) == pictureOf(reference), what);
            QCOMPARE(view->verticalScrollBar()->value(), reference->verticalScrollBar()->value());
            QCOMPARE(view->verticalScrollBar()->maximum(),
                     reference->verticalScrollBar()->maximum());
            QCOMPARE(view->horizontalScrollBar()->value(),
                     reference->horizontalScrollBar()->value());
            QCOMPARE(view->horizontalScrollBar()->maximum(),
                     reference->horizontalScrollBar()->maximum());
        };
        both([](QTreeView* v) { v->setCurrentIndex(v->model()->index(3, 0)); }, "selected");
        both([](QTreeView* v) { v->scrollTo(v->model()->index(150, 0)); }, "scrolled");
        both(
            [](QTreeView* v) {
                v->scrollTo(v->model()->index(200, 0), QAbstractItemView::PositionAtCenter);
            },
            "centred");
        both(
            [](QTreeView* v) {
                v->scrollTo(v->model()->index(120, 0), QAbstractItemView::PositionAtBottom);
            },
            "at the bottom");
        both([](QTreeView* v) { v->resizeColumnToContents(0); }, "column fitted");
        both(
            [](QTreeView* v) {
                v->horizontalScrollBar()->setValue(v->horizontalScrollBar()->maximum());
            },
            "scrolled right");
        both([](QTreeView* v) { v->setColumnWidth(0, 467); }, "column back");
        both([](QTreeView* v) { v->verticalScrollBar()->setValue(295); }, "at the end");
    }

    // Keys, clicks and the wheel move the current row and the scroll bars
    // as in the source list.
    void keysAndPointerActAsInTheSourceList() {
        WindowFixture f;
        showActive(f);
        fillBoth(f, sampleRows(500, 11));
        QTreeView* reference = sourceView(f);
        QTreeView* view = resultsView(f);
        const auto compare = [&](const char* what) {
            QApplication::processEvents();
            QVERIFY2(view->currentIndex().row() == reference->currentIndex().row(), what);
            QVERIFY2(view->selectionModel()->selectedRows() ==
                             QModelIndexList{view->model()->index(view->currentIndex().row(), 0)} ||
                         (view->selectionModel()->selectedRows().isEmpty() &&
                          reference->selectionModel()->selectedRows().isEmpty()),
                     what);
            QCOMPARE(view->selectionModel()->selectedRows().size(),
                     reference->selectionModel()->selectedRows().size());
            QCOMPARE(view->verticalScrollBar()->value(), reference->verticalScrollBar()->value());
            QCOMPARE(view->horizontalScrollBar()->value(),
                     reference->horizontalScrollBar()->value());
            QVERIFY2(pictureOf(view) == pictureOf(reference), what);
        };
        const QList<QPair<Qt::Key, const char*>> keys = {
            {Qt::Key_Down, "down"},
            {Qt::Key_Down, "down again"},
            {Qt::Key_PageDown, "page down"},
            {Qt::Key_PageDown, "page down again"},
            {Qt::Key_End, "end"},
            {Qt::Key_PageUp, "page up"},
            {Qt::Key_Up, "up"},
            {Qt::Key_Right, "right"},
            {Qt::Key_Right, "right again"},
            {Qt::Key_Left, "left"},
            {Qt::Key_Home, "home"},
            {Qt::Key_Up, "up at the top"},
        };
        // Both views take the focus fresh, as from another control.
        f.control<QWidget>("Text1")->setFocus();
        for (const auto& [key, what] : keys) {
            reference->setFocus();
            QTest::keyClick(reference, key);
            view->setFocus();
            QTest::keyClick(view, key);
            compare(what);
        }
        for (const QPoint at : {QPoint(20, 30), QPoint(300, 5), QPoint(460, 60)}) {
            QTest::mouseClick(reference->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            view->setFocus();
            compare("click");
        }
        for (QTreeView* v : {reference, view}) {
            QWheelEvent wheel(QPointF(40, 40), v->viewport()->mapToGlobal(QPointF(40, 40)),
                              QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(v->viewport(), &wheel);
        }
        compare("wheel");
        // A click beside the column selects nothing, in both.
        QTest::mouseClick(reference->viewport(), Qt::LeftButton, {}, QPoint(500, 30));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(500, 30));
        compare("beside the column");
    }

    // Rows that arrive while the list is scrolled leave it where it is, and
    // "Clear List" takes it back to an empty list at the top.
    void rowsArrivingKeepTheScrollPosition() {
        WindowFixture f;
        showActive(f);
        QTreeView* view = resultsView(f);
        fillBoth(f, sampleRows(400));
        view->verticalScrollBar()->setValue(200);
        view->setCurrentIndex(view->model()->index(205, 0));
        ResultRows more;
        for (int i = 0; i < 1000; ++i)
            more.append("more");
        f.window->results().AddBatch(std::move(more));
        QApplication::processEvents();
        QCOMPARE(view->verticalScrollBar()->value(), 200);
        QCOMPARE(view->currentIndex().row(), 205);
        QCOMPARE(view->verticalScrollBar()->maximum(),
                 1400 - view->viewport()->height() / view->sizeHintForRow(0));
        f.click("PushButton5");
        QApplication::processEvents();
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        QVERIFY(!view->currentIndex().isValid());
        QCOMPARE(view->indexAt(QPoint(10, 5)), QModelIndex());
    }
};

QTEST_MAIN(TestResultsView)
#include "test_results_view.moc"
