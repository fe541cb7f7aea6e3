// The lines around a result row, read from its file: the right lines under
// every way of ending lines, in plain, gzip and zstd files, as a reference
// that splits the whole text finds them; loading more reaches both ends; a
// file that is gone, unreadable or changed says so in one line; the rule's
// text is marked under its case rule; a search through a large compressed
// file is let go of at once.

#include "app_core/row_context.h"
#include "fakes/another_user.h"
#include "fakes/gzip_text.h"
#include "filter/filter_run.h"
#include "filter/restart_points.h"
#include "reference/line_reader.h"
#include "reference/run_filter.h"
#include "text/text_decoding.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <zstd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace strandel;
using namespace Qt::StringLiterals;
using strandel::testing::gzipOf;

namespace {

// ZstdFrames: frames of 64 KiB of text each, which a run reads in parts.
enum class Format { Plain, Gzip, Zstd, ZstdFrames };

// Compresses the whole text as one zstd frame at level 3. The buffer starts at ZSTD_compressBound
// so one call always has room, any error stops the run through qFatal, and the buffer is then
// shrunk to the bytes actually written.
QByteArray zstdOf(const QByteArray& text) {
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(static_cast<size_t>(text.size()))),
                   '\0');
    const size_t size = ZSTD_compress(out.data(), static_cast<size_t>(out.size()), text.constData(),
                                      static_cast<size_t>(text.size()), 3);
    if (ZSTD_isError(size))
        qFatal("ZSTD_compress failed");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// Gives the bytes a test file holds for each format. The plain text is written as it is.
QByteArray encoded(Format format, const QByteArray& text) {
    switch (format) {
        case Format::Plain:
            return text;
        case Format::Gzip:
            return gzipOf(text);
        case Format::Zstd:
            return zstdOf(text);
        case Format::ZstdFrames: {
            QByteArray frames;
            // Each 64 KiB slice becomes its own frame, and the frames are joined end to end. For
            // example, 200000 bytes give slices at 0, 65536, 131072 and 196608, so there are four
            // frames and the last holds 3392 bytes. Empty text gives no frame at all.
            for (qsizetype from = 0; from < text.size(); from += 65536)
                frames += zstdOf(text.mid(from, 65536));
            return frames;
        }
    }
    // Not reached for the four enumerators; it only gives the function a return after the switch.
    return text;
}

// Truncates any earlier file of that name. An open that fails or a short write stops the whole
// run, so no case goes on with a partial file. The file is closed when the QFile goes out of
// scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The reference split that every shown line is checked against. Each line is copied out, since the
// string_view only points into `text`. Index i holds line i + 1.
std::vector<QByteArray> linesOf(const QByteArray& text) {
    std::vector<QByteArray> lines;
    forEachLine(std::string_view(text.constData(), static_cast<size_t>(text.size())),
                [&](std::string_view line) {
                    lines.emplace_back(line.data(), static_cast<qsizetype>(line.size()));
                });
    return lines;
}

// `count` numbered lines ended by `end`; the last without one unless
// `lastEnded`.
QByteArray numberedLines(int count, const QByteArray& end = "\n", bool lastEnded = true) {
    QByteArray text;
    for (int i = 1; i <= count; ++i) {
        text += "line " + QByteArray::number(i) + " of the log";
        if (i < count || lastEnded)
            text += end;
    }
    return text;
}

// Waits until the model has no job left.
bool settle(const RowContext& context) {
    // Polls with the event loop running, so queued results from the worker can arrive. It gives up
    // after 120 s and returns false, which each caller turns into a failed QVERIFY.
    return QTest::qWaitFor([&] { return !context.isLoading(); }, 120000);
}

ContextRequest requestFor(const QString& path, quint64 line, const QByteArray& rowText,
                          FilterRule rule = {}) {
    // The fields go in order: path, line number, the row's text as the run found it, and the rule.
    // The default rule is a value-initialised FilterRule.
    return {path, line, rowText, std::move(rule)};
}

// The text a line is shown with.
QString shownText(const QByteArray& bytes) {
    // A line of at most kMostShownBytes bytes is decoded whole. A longer one is cut at exactly
    // that many bytes and gets U+2026 added, so the reference is shortened the same way as the
    // model's lines.
    if (bytes.size() <= RowContext::kMostShownBytes)
        return decodeLine({bytes.constData(), static_cast<size_t>(bytes.size())});
    return decodeLine({bytes.constData(), static_cast<size_t>(RowContext::kMostShownBytes)}) +
           QChar(0x2026);
}

}  // namespace

// Lets Format be a QTest data column.
Q_DECLARE_METATYPE(Format)

class TestRowContext : public QObject {
    Q_OBJECT

private:
    // One directory for the whole test object, removed with it. Cases reuse file names in it, so
    // each place() overwrites the file an earlier row left.
    QTemporaryDir m_dir;

    // Writes `text` in the given format under `name` and returns the full path for
    // RowContext::open.
    QString place(Format format, const QByteArray& text, const QString& name) {
        const QString path = m_dir.filePath(name);
        writeFile(path, encoded(format, text));
        return path;
    }

    // The lines shown are the reference's lines from the first shown on, in
    // order, numbered from their place.
    static bool sameAsReference(const RowContext& context, const std::vector<QByteArray>& lines) {
        // Numbers must rise by exactly one from the first shown line and stay within
        // 1..lines.size(). Each text must equal the reference line at number - 1 after shownText.
        // An empty list fails, so a Shown state without lines cannot pass. Where the window starts
        // is left to the callers.
        const QList<ContextLine>& shown = context.lines();
        if (shown.isEmpty())
            return false;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const ContextLine& line = shown.at(i);
            if (line.number != shown.first().number + static_cast<quint64>(i) || line.number == 0 ||
                line.number > lines.size()) {
                qWarning("line %lld is numbered %llu", static_cast<long long>(i),
                         static_cast<unsigned long long>(line.number));
                return false;
            }
            if (line.text != shownText(lines.at(line.number - 1))) {
                qWarning("line %llu differs", static_cast<unsigned long long>(line.number));
                return false;
            }
        }
        return true;
    }

private Q_SLOTS:
    // Every case writes into m_dir, so a directory that could not be made stops them all here.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void linesAroundTheRow_data() {
        QTest::addColumn<Format>("format");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint64>("line");

        // These are 1000 LF lines, 700 CRLF lines, and 300 lines whose last has no ending.
        const QByteArray lf = numberedLines(1000);
        const QByteArray crlf = numberedLines(700, "\r\n");
        const QByteArray unended = numberedLines(300, "\n", false);
        // A line longer than a read, and long lines around the row.
        QByteArray longLines = numberedLines(150);
        longLines += QByteArray(3 << 20, 'x') + "\n";
        longLines += QByteArray(70000, 'y') + "\r\n";
        longLines += "\xc3\xa9t\xc3\xa9 \x80 after the long ones\n";
        longLines += numberedLines(50, "\r\n", false);
        // Past the first checkpoints: several MiB of short lines.
        const QByteArray many = numberedLines(400000);
        // Lone CRs stay in their lines; a CR at the very end without LF too.
        const QByteArray loneCr = "one\rtwo\nthree\r\r\nfour\r";

        // Each text and row pair is repeated for plain, gzip and zstd, so all three readers must
        // agree with the one reference.
        for (const auto& [format, name] :
             {std::pair{Format::Plain, "plain"}, std::pair{Format::Gzip, "gzip"},
              std::pair{Format::Zstd, "zstd"}}) {
            // The init-capture copies the format's name, so each row is named "<format>, <case>".
            const auto row = [name = name](const char* what) -> QTestData& {
                return QTest::addRow("%s, %s", name, what);
            };
            row("LF, middle") << format << lf << quint64{500};
            row("LF, first line") << format << lf << quint64{1};
            row("LF, last line") << format << lf << quint64{1000};
            row("CR LF, near the start") << format << crlf << quint64{30};
            row("CR LF, near the end") << format << crlf << quint64{650};
            row("no LF at the end, last line") << format << unended << quint64{300};
            row("after a line longer than a read") << format << longLines << quint64{153};
            row("the line longer than a read") << format << longLines << quint64{151};
            row("past the first checkpoints") << format << many << quint64{399000};
            // The file splits into three lines, and row 3 is the last, the one ending in a lone
            // CR.
            row("lone CRs, CR at the end") << format << loneCr << quint64{3};
        }
    }
    void linesAroundTheRow() {
        QFETCH(Format, format);
        QFETCH(QByteArray, text);
        QFETCH(quint64, line);
        const QString path = place(format, text, QStringLiteral("around.log"));
        const std::vector<QByteArray> lines = linesOf(text);
        const quint64 total = lines.size();

        RowContext context;
        QSignalSpy changed(&context, &RowContext::linesChanged);
        // The row text is taken from the reference, so the check that the line still holds the row
        // succeeds.
        context.open(requestFor(path, line, lines.at(line - 1)));
        // open() returns before the lines are read, so the model is still Loading here.
        QCOMPARE(context.state(), RowContext::State::Loading);
        QVERIFY(settle(context));
        QCOMPARE(context.failure(), QString());
        QCOMPARE(context.state(), RowContext::State::Shown);
        // A first load reports its lines with exactly one linesChanged.
        QCOMPARE(changed.count(), 1);

        const quint64 around = RowContext::kLinesAround;
        const quint64 first = line > around ? line - around : 1;
        const quint64 last = std::min(total, line + around);
        QCOMPARE(context.lines().first().number, first);
        QCOMPARE(context.lines().last().number, last);
        QVERIFY(sameAsReference(context, lines));
        // rowIndex() is the row's index within lines(), not its line number.
        QCOMPARE(context.lines().at(context.rowIndex()).number, line);
        QCOMPARE(context.reachesStart(), first == 1);
        QCOMPARE(context.reachesEnd(), last == total);

        // A second row of the same file, before the first: found again.
        const quint64 earlier = std::max<quint64>(1, line / 2);
        context.open(requestFor(path, earlier, lines.at(earlier - 1)));
        QVERIFY(settle(context));
        QCOMPARE(context.state(), RowContext::State::Shown);
        QCOMPARE(context.lines().at(context.rowIndex()).number, earlier);
        QVERIFY(sameAsReference(context, lines));
    }

    // A row deep in a gzip file whose run kept restart points is found from
    // the point nearest before it: the compressed bytes before that point
    // are never decompressed (they are made unreadable here, with the file's
    // size and time kept, and the row still shows), and the lines are
    // numbered as a reference counts them.
    void rowsDeepInCompressedFilesStartAtRestartPoints_data() {
        QTest::addColumn<Format>("format");
        QTest::addColumn<quint64>("line");
        QTest::addColumn<bool>("pointBefore");
        const quint64 total = 300000;
        for (const auto& [format, name] : {std::pair{Format::Gzip, "gzip, one member"},
                                           std::pair{Format::ZstdFrames, "zstd, many frames"}}) {
            // Rows 200000 and 300000 lie well past the first restart point.
            QTest::addRow("%s, deep in the file", name) << format << quint64{200000} << true;
            QTest::addRow("%s, the last line", name) << format << total << true;
            // Row 50 has no point before it, so the file is read from its start and nothing is
            // damaged.
            QTest::addRow("%s, before the first point", name) << format << quint64{50} << false;
        }
    }
    void rowsDeepInCompressedFilesStartAtRestartPoints() {
        QFETCH(Format, format);
        QFETCH(quint64, line);
        QFETCH(bool, pointBefore);
        // 300000 CRLF lines give several MiB of text, enough for many points at the spacing set
        // below.
        const QByteArray text = numberedLines(300000, "\r\n");
        const std::vector<QByteArray> lines = linesOf(text);
        const QString path = place(format, text, QStringLiteral("deep.log.compressed"));

        auto store = std::make_shared<RestartPointStore>();
        FilterRunOptions options;
        options.restartPoints = store;
        // options.restartEvery is 512 << 10, which is 524288.
        options.restartEvery = 512 << 10;
        // A zstd file of many frames is read in parts, each one a point.
        options.partSize = 128 << 10;
        options.threads = 2;
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("line"), true};
        // Only the points this run leaves in `store` matter; its results are dropped.
        runFilter(
            rule, {path}, [](FileFilterResult&&) {}, options);
        const qint64 size = QFileInfo(path).size();
        // Points are looked up by path, size and modification time, the same key RowContext is
        // checked against below.
        const std::shared_ptr<const FileRestarts> restarts =
            store->find(path, size, RestartPointStore::modifiedOf(path));
        QVERIFY(restarts != nullptr);
        QVERIFY(restarts->points.size() >= 4);

        if (pointBefore) {
            // Damage every compressed byte before the point the row is
            // entered from, keeping the file's size and time.
            const LineRestart* from = restarts->before(line - RowContext::kLinesAround);
            QVERIFY(from != nullptr);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
            // Bytes from offset 20 up to the point's compressed offset are overwritten with 0xff
            // in place. The first 20 bytes and the file's length stay as they were.
            QVERIFY(file.seek(20));
            file.write(QByteArray(from->point.compressed - 20, '\xff'));
            // Writing moved the modification time. Putting it back keeps the store's key matching,
            // and the next line checks that it does. Otherwise the model could read from the start
            // into the damaged bytes.
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            file.close();
            QVERIFY(store->find(path, size, RestartPointStore::modifiedOf(path)) != nullptr);
        }

        RowContext context;
        // The store has to be given before open() for the points to be used.
        context.setRestartPoints(store);
        context.open(requestFor(path, line, lines.at(line - 1)));
        QVERIFY(settle(context));
        QCOMPARE(context.failure(), QString());
        QCOMPARE(context.state(), RowContext::State::Shown);
        QCOMPARE(context.lines().at(context.rowIndex()).number, line);
        QVERIFY(sameAsReference(context, lines));
        // The end is reached only when the row is the last line, 300000.
        QCOMPARE(context.reachesEnd(), line == lines.size());
        // Lines loaded before those shown come from the points before.
        if (pointBefore) {
            // The window is grown past the restart point it began from, and the reference check
            // below still holds.
            QVERIFY(context.loadBefore());
            QVERIFY(settle(context));
            QCOMPARE(context.state(), RowContext::State::Shown);
            QVERIFY(sameAsReference(context, lines));
        }
    }

    void loadingReachesBothEnds_data() {
        QTest::addColumn<Format>("format");
        QTest::addColumn<int>("count");
        QTest::addColumn<quint64>("line");
        for (const auto& [format, name] :
             {std::pair{Format::Plain, "plain"}, std::pair{Format::Gzip, "gzip"},
              std::pair{Format::Zstd, "zstd"}}) {
            QTest::addRow("%s, all lines held", name) << format << 1000 << quint64{500};
            QTest::addRow("%s, more lines than are held", name)
                << format << RowContext::kMostHeldLines + 1500 << quint64{3000};
        }
    }
    void loadingReachesBothEnds() {
        QFETCH(Format, format);
        QFETCH(int, count);
        QFETCH(quint64, line);
        const QByteArray text = numberedLines(count, "\r\n");
        const QString path = place(format, text, QStringLiteral("ends.log"));
        const std::vector<QByteArray> lines = linesOf(text);

        RowContext context;
        context.open(requestFor(path, line, lines.at(line - 1)));
        QVERIFY(settle(context));
        QCOMPARE(context.state(), RowContext::State::Shown);

        while (context.loadBefore())
            QVERIFY(settle(context));
        QVERIFY(context.reachesStart());
        QCOMPARE(context.lines().first().number, quint64{1});
        QVERIFY(sameAsReference(context, lines));

        // Loading towards the end while at most kMostHeldLines are held has to drop lines at the
        // start.
        while (context.loadAfter())
            QVERIFY(settle(context));
        QVERIFY(context.reachesEnd());
        QCOMPARE(context.lines().last().number, lines.size());
        QVERIFY(sameAsReference(context, lines));
        QVERIFY(context.lines().size() <= RowContext::kMostHeldLines);
        QCOMPARE(context.reachesStart(), count <= RowContext::kMostHeldLines);

        // Back to the start again after lines were dropped there.
        while (context.loadBefore())
            QVERIFY(settle(context));
        QCOMPARE(context.lines().first().number, quint64{1});
        QVERIFY(sameAsReference(context, lines));
        QCOMPARE(context.state(), RowContext::State::Shown);
    }

    // Loads asked for while another runs are made in turn.
    void loadsAskedForTogether() {
        const QByteArray text = numberedLines(2000);
        const QString path = place(Format::Gzip, text, QStringLiteral("together.log.gz"));
        const std::vector<QByteArray> lines = linesOf(text);
        RowContext context;
        context.open(requestFor(path, 1000, lines.at(999)));
        QVERIFY(settle(context));
        // The second load is asked for while the first still runs, and both report that they were
        // accepted.
        QVERIFY(context.loadBefore());
        QVERIFY(context.loadAfter());
        QVERIFY(settle(context));
        // Each load added kLinesPerLoad lines on its own side of the first window around row 1000.
        QCOMPARE(context.lines().first().number,
                 quint64{1000 - RowContext::kLinesAround - RowContext::kLinesPerLoad});
        QCOMPARE(context.lines().last().number,
                 quint64{1000 + RowContext::kLinesAround + RowContext::kLinesPerLoad});
        QVERIFY(sameAsReference(context, lines));
    }

    void failures_data() {
        QTest::addColumn<Format>("format");
        // Empty content means no file is written. failures() removes the path first, so that row
        // finds nothing there.
        QTest::addColumn<QByteArray>("content");  // empty: no file
        QTest::addColumn<quint64>("line");
        QTest::addColumn<QByteArray>("rowText");
        QTest::addColumn<QString>("failure");  // %1: the path

        // %1 is filled with the line number on each row below. Only the "gone" text still holds a
        // %1 when failures() runs, and that one is given the path.
        const QString changed = QStringLiteral(
            "The file has changed since the filter ran: line %1 no longer holds this row.");
        const QByteArray text = numberedLines(50);
        QTest::newRow("gone") << Format::Plain << QByteArray() << quint64{3}
                              << QByteArray("line 3 of the log")
                              << QStringLiteral("The file is gone: %1");
        for (const auto& [format, name] :
             {std::pair{Format::Plain, "plain"}, std::pair{Format::Gzip, "gzip"},
              std::pair{Format::Zstd, "zstd"}}) {
            QTest::addRow("%s, other text at the line", name)
                << format << text << quint64{3} << QByteArray("line 4 of the log")
                << changed.arg(3);
            QTest::addRow("%s, the line is longer now", name)
                << format << text << quint64{3} << QByteArray("line 3 of the") << changed.arg(3);
            QTest::addRow("%s, the line is shorter now", name)
                << format << text << quint64{3} << QByteArray("line 3 of the log!")
                << changed.arg(3);
            QTest::addRow("%s, fewer lines now", name)
                << format << text << quint64{51} << QByteArray("line 51 of the log")
                << changed.arg(51);
            QTest::addRow("%s, far fewer lines now", name)
                << format << text << quint64{5000} << QByteArray("line 5000 of the log")
                << changed.arg(5000);
            // The file's second line is "last\r", with the CR kept in the line, so it no longer
            // equals the row text "last".
            QTest::addRow("%s, a CR now ends the last line", name)
                << format << QByteArray("first\nlast\r") << quint64{2} << QByteArray("last")
                << changed.arg(2);
        }
    }
    // A compressed file cut short gave the rows of its whole lines before
    // the cut: a row among them is shown among those lines, up to the cut.
    void cutFileShowsTheLinesBeforeTheCut() {
        QByteArray text;
        for (int line = 1; line <= 20000; ++line)
            text += "line " + QByteArray::number(line) + " of the log\n";
        QByteArray cut = gzipOf(text);
        cut.chop(cut.size() / 2);
        const QString path = m_dir.filePath(QStringLiteral("cut.log.gz"));
        writeFile(path, cut);
        RowContext context;
        context.open(requestFor(path, 3, QByteArray("line 3 of the log")));
        QVERIFY(settle(context));
        QCOMPARE(context.state(), RowContext::State::Shown);
        QCOMPARE(context.lines().at(context.rowIndex()).number, quint64{3});
    }

    void failures() {
        QFETCH(Format, format);
        QFETCH(QByteArray, content);
        QFETCH(quint64, line);
        QFETCH(QByteArray, rowText);
        QFETCH(QString, failure);
        const QString path = m_dir.filePath(QStringLiteral("failing.log"));
        // A file left by an earlier row is removed so the "gone" row really finds no file.
        QFile::remove(path);
        if (!content.isEmpty())
            writeFile(path, encoded(format, content));

        RowContext context;
        QSignalSpy failed(&context, &RowContext::failed);
        context.open(requestFor(path, line, rowText));
        QVERIFY(settle(context));
        QCOMPARE(context.state(), RowContext::State::Failed);
        // Only messages that still hold %1 take the path, as set in failures_data().
        const QString expected =
            failure.contains(QLatin1String("%1")) ? failure.arg(path) : failure;
        QCOMPARE(context.failure(), expected);
        QCOMPARE(failed.count(), 1);
        // The failed signal carries the same message as failure().
        QCOMPARE(failed.first().first().toString(), expected);
        QVERIFY(context.lines().isEmpty());
        // rowIndex() is -1 when no line is shown.
        QCOMPARE(context.rowIndex(), qsizetype{-1});
    }

    // A folder where the file was cannot be read as one.
    void folderInPlace() {
        const QString path = m_dir.filePath(QStringLiteral("now a folder"));
        // A directory now stands at the path the row is asked from.
        QVERIFY(QDir().mkpath(path));
        RowContext context;
        context.open(requestFor(path, 1, "x"));
        QVERIFY(settle(context));
        QCOMPARE(context.failure(),
                 QStringLiteral("The file cannot be read: it is a folder, not a file"));
    }

    // The checkpoints of a file are not used once it changed: a row found
    // after lines were put in before it, in a file of the same size and
    // another modification time, or of another size.
    void changedFileIsSearchedAnew_data() {
        QTest::addColumn<bool>("sameSize");
        QTest::newRow("same size") << true;
        QTest::newRow("other size") << false;
    }
    void changedFileIsSearchedAnew() {
        QFETCH(bool, sameSize);
        // The first open at row 290000 lets the model keep whatever it learns about this file's
        // size and time.
        const QByteArray before = numberedLines(300000);
        const QString path = place(Format::Plain, before, QStringLiteral("rewritten.log"));
        std::vector<QByteArray> lines = linesOf(before);
        RowContext context;
        context.open(requestFor(path, 290000, lines.at(289999)));
        QVERIFY(settle(context));
        QCOMPARE(context.state(), RowContext::State::Shown);

        // Five short lines more at the start.
        QByteArray after = "a\nb\nc\nd\ne\n" + before;
        if (sameSize)
            after.chop(10);
        writeFile(path, after);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // writeFile has just set the time to now, which can equal the first write's time at coarse
        // resolution. Setting it an hour back makes the time differ for sure.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
        file.close();
        lines = linesOf(after);
        context.open(requestFor(path, 290005, lines.at(290004)));
        QVERIFY(settle(context));
        QCOMPARE(context.failure(), QString());
        QCOMPARE(context.lines().at(context.rowIndex()).text,
                 QStringLiteral("line 290000 of the log"));
        QVERIFY(sameAsReference(context, lines));
    }

    // A file the user may not read, as a user the permissions apply to.
    void unreadableFile() {
        // Permissions do not stop root from reading, so the case is run again as another user
        // through runAsNobody and its outcome is reported here.
        if (::geteuid() == 0) {
            const testing::OtherUserRun child = testing::runAsNobody("unreadableFile");
            if (child.cannotRun)
                QSKIP("running a case as another user needs runuser");
            QVERIFY2(child.passed, child.output.constData());
            return;
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("locked.log"));
        writeFile(path, numberedLines(10));
        // Mode 0 removes all read permission from the file.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        RowContext context;
        context.open(requestFor(path, 2, "line 2 of the log"));
        QVERIFY(settle(context));
        QCOMPARE(context.state(), RowContext::State::Failed);
        // The failure joins a fixed prefix with the system's text for the refused open.
        QCOMPARE(context.failure(), QStringLiteral("The file cannot be read: Permission denied"));
    }

    void marks_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("containing");
        QTest::addColumn<QList<int>>("spans");  // start, length, start, length...

        // Spans count characters of the shown text: "Error" at 0, "error" at 7 and "ERROR" at 13,
        // each 5 long.
        QTest::newRow("any case") << QByteArray("Error: error ERROR") << u"error"_s << false << true
                                  << QList<int>{0, 5, 7, 5, 13, 5};
        QTest::newRow("match case")
            << QByteArray("Error: error ERROR") << u"error"_s << true << true << QList<int>{7, 5};
        // Matches do not overlap: after "aa" at 0, the next search starts at 2, so "aaaa" gives
        // two spans, not three.
        QTest::newRow("not next to each other twice")
            << QByteArray("aaaa") << u"aa"_s << true << true << QList<int>{0, 2, 2, 2};
        // An empty list means the line gets no marks.
        QTest::newRow("none") << QByteArray("nothing here") << u"error"_s << false << true
                              << QList<int>{};
        // The text matches, but a NotContaining rule marks nothing.
        QTest::newRow("not containing marks nothing")
            << QByteArray("error") << u"error"_s << false << false << QList<int>{};
        // Each two-byte UTF-8 letter counts as one character, so the second word starts at 4, not
        // at byte 7.
        QTest::newRow("UTF-8 letters, any case")
            << QByteArray("\xc3\x89t\xc3\xa9 \xc3\xa9T\xc3\x89") << u"\u00e9t\u00e9"_s << false
            << true << QList<int>{0, 3, 4, 3};
        QTest::newRow("UTF-8 letters, match case")
            << QByteArray("\xc3\x89t\xc3\xa9 \xc3\xa9t\xc3\xa9") << u"\u00e9t\u00e9"_s << true
            << true << QList<int>{4, 3};
        // The bytes are not UTF-8; each of 0xe9 and 0xc9 counts as one character, matched to é and
        // É.
        QTest::newRow("Windows-1252 bytes") << QByteArray("caf\xe9 CAF\xc9") << u"caf\u00e9"_s
                                            << false << true << QList<int>{0, 4, 5, 4};
    }
    void marks() {
        QFETCH(QByteArray, line);
        QFETCH(QString, rule);
        QFETCH(bool, matchCase);
        QFETCH(bool, containing);
        QFETCH(QList<int>, spans);
        // The row's line and the one before it hold the same text.
        const QByteArray text = "before\n" + line + "\n" + line + "\r\nafter\n";
        const QString path = place(Format::Plain, text, QStringLiteral("marks.log"));
        FilterRule filterRule;
        filterRule.kind =
            containing ? FilterRule::Kind::Containing : FilterRule::Kind::NotContaining;
        filterRule.text = rule;
        filterRule.matchCase = matchCase;
        RowContext context;
        // The rule goes with the request; the model marks from it.
        context.open(requestFor(path, 3, line, filterRule));
        QVERIFY(settle(context));
        QCOMPARE(context.state(), RowContext::State::Shown);
        QList<TextSpan> expected;
        // The flat start and length list is read in pairs; a lone last number would be dropped.
        for (qsizetype i = 0; i + 1 < spans.size(); i += 2)
            expected.append({spans.at(i), spans.at(i + 1)});
        const QList<ContextLine>& lines = context.lines();
        // The file has four lines, and all of them are shown.
        QCOMPARE(lines.size(), 4);
        // The line before the row is marked like the row itself, and the CR before the LF changes
        // no span.
        QCOMPARE(lines.at(1).marks, expected);
        QCOMPARE(lines.at(2).marks, expected);
        QVERIFY(lines.at(0).marks.isEmpty());
    }

    // Searching a large compressed file is let go of at once: the model is
    // free, nothing it found arrives, and its worker stops at its next block.
    void cancelWhileSearchingLargeCompressedFile_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancelled") << false;
        QTest::newRow("model destroyed") << true;
    }
    void cancelWhileSearchingLargeCompressedFile() {
        QFETCH(bool, destroy);
        // 8 GiB of text in members of 4 MiB each, which take seconds to
        // decompress; the row asked for lies beyond their end.
        const QByteArray member = gzipOf(QByteArray(4 << 20, '\n'));
        QByteArray file;
        for (int i = 0; i < 2048; ++i)
            file += member;
        const QString path = m_dir.filePath(QStringLiteral("huge.log.gz"));
        writeFile(path, file);

        // runningJobs() counts the workers still running, so any left over from an earlier case
        // would show here.
        QCOMPARE(RowContext::runningJobs(), 0);
        auto context = std::make_unique<RowContext>();
        QSignalSpy progress(context.get(), &RowContext::progress);
        QSignalSpy changed(context.get(), &RowContext::linesChanged);
        QSignalSpy failed(context.get(), &RowContext::failed);
        context->open(requestFor(path, quint64{1} << 40, "row"));
        QVERIFY(progress.wait(60000));
        // The second argument of progress is the total, the compressed file size. The first is how
        // far the search has come, still short of the end.
        QCOMPARE(progress.last().at(1).toLongLong(), qint64{file.size()});
        QVERIFY(progress.last().at(0).toLongLong() < file.size());
        if (destroy) {
            // Destroying the model must stop its worker just as cancel() does.
            context.reset();
        } else {
            context->cancel();
            // cancel() leaves the model idle and Empty at once, without waiting for the worker.
            QVERIFY(!context->isLoading());
            QCOMPARE(context->state(), RowContext::State::Empty);
        }
        // The worker must stop within 10 s, long before it could finish the file.
        QTRY_COMPARE_WITH_TIMEOUT(RowContext::runningJobs(), 0, 10000);
        // Any signal the worker had already queued is delivered here, so the counts below would
        // show it.
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(failed.count(), 0);
    }
};

// Runs the cases under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestRowContext)
#include "test_row_context.moc"
