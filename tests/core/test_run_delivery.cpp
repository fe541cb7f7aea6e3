// The delivery of a filter run's results to the results list, without a
// window: the order of rows and reports, the batches and the progress text,
// on a clock the test moves.

#include "fakes/statement_reports.h"
#include "filter/run_delivery.h"
#include "reference/row_access.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace strandel;

using namespace Qt::StringLiterals;

namespace {

constexpr std::chrono::milliseconds kWait{1000};

// Records each report with the number of rows the list held when it came.
struct Reports : testing::StatementReports {
    explicit Reports(const ResultsModel* results) {
        onReport = [this, results] { rowsBefore.append(results->Count()); };
    }
    QList<qsizetype> rowsBefore;
};

// Source files in a temporary folder, and a run over them on a test clock.
struct Fixture {
    QTemporaryDir dir;
    ResultsModel results;
    Reports reports{&results};
    qint64 time = 0;

    QString file(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    RunDelivery deliver(const QStringList& paths) {
        return RunDelivery(FilterRule{FilterRule::Kind::Containing, u"x"_s, false}, paths, results,
                           reports.runner(), [this] { return time; });
    }
    QStringList shown() const {
        QStringList all;
        for (qsizetype i = 0; i < results.Count(); ++i) {
            const std::string_view row = rowBytes(results, ListPosition::fromRow(i));
            all.append(QString::fromUtf8(row.data(), static_cast<qsizetype>(row.size())));
        }
        return all;
    }
};

// Turns until every file has been taken.
void takeAll(RunDelivery& delivery) {
    while (delivery.running())
        QVERIFY(delivery.turn(kWait));
}

}  // namespace

class TestRunDelivery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failingFileIsReportedAfterTheRowsBeforeIt() {
        Fixture f;
        const QStringList paths{f.file(u"a.txt"_s, "x1\ny\nx2\n"), f.dir.filePath(u"gone.txt"_s),
                                f.file(u"c.txt"_s, "x3\n")};
        RunDelivery delivery = f.deliver(paths);
        takeAll(delivery);
        QCOMPARE(f.reports.lines, QList<int>{delivery_lines::kRead});
        QVERIFY(f.reports.descriptions.first().contains(paths.at(1)));
        QCOMPARE(f.reports.rowsBefore, QList<qsizetype>{2});
        QVERIFY(delivery.finish());
        QCOMPARE(f.shown(), (QStringList{u"x1"_s, u"x2"_s, u"x3"_s}));
        QCOMPARE(f.reports.lines.size(), 1);
    }

    void rowsJoinTheListWhenABatchIsDue() {
        Fixture f;
        RunDelivery delivery =
            f.deliver({f.file(u"a.txt"_s, "x1\nx2\n"), f.file(u"b.txt"_s, "x3\n")});
        takeAll(delivery);
        QCOMPARE(f.results.Count(), 0);
        f.time = RunDelivery::kAppendEveryMs - 1;
        QVERIFY(delivery.turn(std::chrono::milliseconds(0)));
        QCOMPARE(f.results.Count(), 0);
        f.time = RunDelivery::kAppendEveryMs;
        QVERIFY(delivery.turn(std::chrono::milliseconds(0)));
        QCOMPARE(f.shown(), (QStringList{u"x1"_s, u"x2"_s, u"x3"_s}));
        QVERIFY(delivery.finish());
        QCOMPARE(f.results.Count(), 3);
        QVERIFY(f.reports.lines.isEmpty());
    }

    void progressIsDueEveryTenthOfASecond() {
        Fixture f;
        RunDelivery delivery =
            f.deliver({f.file(u"a.txt"_s, "x1\nx2\n"), f.file(u"b.txt"_s, "x3\n")});
        const std::optional<QString> first = delivery.progressDue(u"Caption"_s);
        QVERIFY(first.has_value());
        QVERIFY(first->startsWith(u"Caption - Filtering: "_s));
        QVERIFY(first->contains(u" of 2 files, "_s));
        QVERIFY(first->endsWith(u" rows (Esc to stop)"_s));
        QVERIFY(!delivery.progressDue(u"Caption"_s));
        f.time = RunDelivery::kProgressEveryMs - 1;
        QVERIFY(!delivery.progressDue(u"Caption"_s));
        takeAll(delivery);
        f.time = RunDelivery::kProgressEveryMs;
        QCOMPARE(delivery.progressDue(u"Caption"_s),
                 u"Caption - Filtering: 2 of 2 files, 3 rows (Esc to stop)"_s);
        QVERIFY(delivery.finish());
    }

    void stoppedRunIsNotFinished() {
        Fixture f;
        RunDelivery delivery = f.deliver({f.file(u"a.txt"_s, "x1\n"), f.file(u"b.txt"_s, "x2\n")});
        QVERIFY(delivery.running());
        QVERIFY(!delivery.finish());
        QCOMPARE(f.results.Count(), 0);
        QVERIFY(f.reports.lines.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRunDelivery)
#include "test_run_delivery.moc"
