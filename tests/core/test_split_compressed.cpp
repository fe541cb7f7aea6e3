// A large compressed file that is no run of whole members or frames is read
// by every worker all the same: an xz stream of many blocks is cut at block
// starts, a bzip2 file at the blocks a scan of its bits finds. Wherever a part's edge falls (inside
// a line, between CR and LF, inside a letter, on a line start), the rows and their line numbers are
// those of the text read whole; a damaged block is reported once, after the
// rows before it.

#include "fakes/gzip_text.h"
#include "fakes/made_up_lines.h"
#include "filter/decompressing_reader.h"
#include "filter/filter_run.h"
#include "filter/restart_points.h"
#include "filter/source_file.h"
#include "reference/filtered_rows.h"
#include "reference/row_access.h"
#include "reference/run_filter.h"

#include <QTemporaryDir>
#include <QTest>

#include <bzlib.h>
#include <lzma.h>

#include <memory>
#include <mutex>
#include <set>

using namespace strandel;
using strandel::testing::madeUpLines;

namespace {

// One xz stream whose blocks hold the pieces of `text` between `cuts`, each
// block ended by a flush, as a multithreaded encoder ends its blocks.
QByteArray xzBlocks(const QByteArray& text, const QList<qsizetype>& cuts) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&stream, 1, LZMA_CHECK_CRC64) != LZMA_OK)
        qFatal("lzma_easy_encoder failed");
    QByteArray out(
        static_cast<qsizetype>(lzma_stream_buffer_bound(static_cast<size_t>(text.size())) +
                               64 * static_cast<size_t>(cuts.size() + 1)),
        '\0');
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = static_cast<size_t>(out.size());
    qsizetype from = 0;
    for (qsizetype piece = 0; piece <= cuts.size(); ++piece) {
        const qsizetype to = piece < cuts.size() ? cuts.at(piece) : text.size();
        stream.next_in = reinterpret_cast<const uint8_t*>(text.constData() + from);
        stream.avail_in = static_cast<size_t>(to - from);
        const lzma_action action = piece < cuts.size() ? LZMA_FULL_FLUSH : LZMA_FINISH;
        lzma_ret result = LZMA_OK;
        while (result == LZMA_OK)
            result = lzma_code(&stream, action);
        if (result != LZMA_STREAM_END)
            qFatal("lzma_code failed");
        from = to;
    }
    out.resize(static_cast<qsizetype>(stream.total_out));
    lzma_end(&stream);
    return out;
}

// How a part's edge falls in the text.
enum class Edge { InsideLine, BetweenCrAndLf, InsideLetter, OnLineStart, InLongLine };

// The first offset from `at` on where an edge of the kind falls.
qsizetype edgeFrom(const QByteArray& text, qsizetype at, Edge edge) {
    for (; at < text.size(); ++at) {
        const char before = text.at(at - 1);
        const char next = text.at(at);
        switch (edge) {
            case Edge::InsideLine:
                if (before == ' ' && next != '\n' && next != '\r')
                    return at;
                break;
            case Edge::InLongLine:
                if (before == 'q' && next == 'q')
                    return at;
                break;
            case Edge::BetweenCrAndLf:
                if (before == '\r' && next == '\n')
                    return at;
                break;
            case Edge::InsideLetter:
                if (before == '\xc3' && next == '\xbc')
                    return at;
                break;
            case Edge::OnLineStart:
                if (before == '\n')
                    return at;
                break;
        }
    }
    qFatal("no edge found");
}

// Text of about `parts` parts of `partSize` bytes, and the offsets where its
// parts are to be cut, each an edge of the kind. With InLongLine, a line
// longer than two parts holds the second and third edges.
std::pair<QByteArray, QList<qsizetype>> textCutAt(Edge edge, qsizetype partSize, int parts) {
    // Parts a quarter longer than partSize, so that each edge found after
    // its place still leaves a whole part before it.
    const qsizetype step = partSize + partSize / 4;
    QByteArray text = madeUpLines(7, step * parts);
    QList<qsizetype> cuts;
    if (edge == Edge::InLongLine) {
        const qsizetype at = text.indexOf('\n', step + step / 2) + 1;
        text.insert(at, "long needle " + QByteArray(step * 5 / 2, 'q') + " needle end\n");
        for (int part = 1; part < parts; ++part) {
            const bool inLine = part == 2 || part == 3;
            cuts.append(edgeFrom(text, part * step, inLine ? edge : Edge::InsideLine));
        }
        return {text, cuts};
    }
    for (int part = 1; part < parts; ++part)
        cuts.append(edgeFrom(text, part * step, edge));
    return {text, cuts};
}

// How a file is packed so that it can be cut into parts.
enum class Layout {
    XzBlocks,      // one xz stream of many blocks
    Bzip2Streams,  // bzip2 streams one after another, as parallel compressors write
    Bzip2Blocks,   // one bzip2 stream of many blocks (of 100 kB, level 1)
    // gzip members, entered at their starts, as a run before kept them.
    GzipMembersKept,
    // One gzip member read once to keep its points, then again (where its
    // parts are cut: where the decoder's state was kept).
    GzipSecondRun,
};

// The bytes `read` answers, as a reader's input.
std::function<size_t(char*, size_t, qint64)> inputOf(const QByteArray& content) {
    return [content](char* into, size_t length, qint64 offset) {
        const auto count = static_cast<size_t>(std::max<qint64>(
            0, std::min<qint64>(static_cast<qint64>(length), content.size() - offset)));
        std::memcpy(into, content.constData() + offset, count);
        return count;
    };
}

QByteArray bzip2Of(const QByteArray& text, int blockSize100k) {
    auto size = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
    QByteArray out(static_cast<qsizetype>(size), '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.constData()),
                                 static_cast<unsigned>(text.size()), blockSize100k, 0, 0) != BZ_OK)
        qFatal("BZ2_bzBuffToBuffCompress failed");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// `text` packed in `layout` so that its parts of about `partSize` bytes of
// text begin at `cuts` (bzip2's blocks of one stream: where its compressor
// ends them), and where the bytes of the parts after the first begin, as the
// run finds them.
std::pair<QByteArray, std::vector<qint64>> packedInParts(Layout layout, const QByteArray& text,
                                                         const QList<qsizetype>& cuts,
                                                         qint64 partSize) {
    QByteArray content;
    std::vector<qint64> streams;
    switch (layout) {
        case Layout::XzBlocks:
            content = xzBlocks(text, cuts);
            break;
        case Layout::Bzip2Streams:
            for (qsizetype piece = 0; piece <= cuts.size(); ++piece) {
                const qsizetype from = piece == 0 ? 0 : cuts.at(piece - 1);
                const qsizetype to = piece < cuts.size() ? cuts.at(piece) : text.size();
                if (piece > 0)
                    streams.push_back(content.size());
                content += bzip2Of(text.mid(from, to - from), 9);
            }
            break;
        case Layout::Bzip2Blocks:
            content = bzip2Of(text, 1);
            break;
        case Layout::GzipMembersKept:
            for (qsizetype piece = 0; piece <= cuts.size(); ++piece) {
                const qsizetype from = piece == 0 ? 0 : cuts.at(piece - 1);
                const qsizetype to = piece < cuts.size() ? cuts.at(piece) : text.size();
                if (piece > 0)
                    streams.push_back(content.size());
                content += strandel::testing::gzipOf(text.mid(from, to - from));
            }
            return {content, streams};
        case Layout::GzipSecondRun:
            return {strandel::testing::gzipOf(text), {}};
    }
    const std::vector<RestartPoint> points =
        layout == Layout::XzBlocks ? xzBlockCuts(inputOf(content), content.size(), partSize)
                                   : bzip2BlockCuts(inputOf(content), content.size(), partSize);
    std::vector<qint64> starts;
    for (size_t i = 0; i < points.size(); ++i) {
        // The points are those of the parts, at the blocks' and streams' starts.
        if (layout == Layout::XzBlocks && points[i].text != cuts.at(static_cast<qsizetype>(i)))
            qFatal("the blocks are not the parts");
        if (layout == Layout::Bzip2Streams &&
            (i >= streams.size() || points[i].compressed != streams[i] || !points[i].state.empty()))
            qFatal("the streams are not the parts");
        starts.push_back(points[i].compressed);
    }
    return {content, starts};
}

// The points a run keeps of a file whose text `text` is entered at text
// offsets `cuts`, bytes `starts`, with `state`: each with its first line.
FileRestarts keptPoints(const QString& path, const QByteArray& text, const QList<qsizetype>& cuts,
                        const std::vector<qint64>& starts, qint64 size, const std::string& state) {
    FileRestarts kept{size, RestartPointStore::modifiedOf(path), {}};
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        const qsizetype lineStart = text.indexOf('\n', cuts.at(i) - 1) + 1;
        const auto line = static_cast<quint64>(text.left(lineStart).count('\n')) + 1;
        kept.points.push_back(
            {{cuts.at(i), starts[static_cast<size_t>(i)], state}, lineStart, line});
    }
    return kept;
}

// A stand-in for the file at `path`, which holds `content`, that notes the
// offset of each read.
struct ReadLog {
    std::mutex mutex;
    std::set<qint64> offsets;

    bool readFrom(qint64 offset) {
        const std::lock_guard<std::mutex> lock(mutex);
        return offsets.count(offset) > 0;
    }
};
std::shared_ptr<SourceFile> loggedFile(const QString& path, const QByteArray& content,
                                       const std::shared_ptr<ReadLog>& log) {
    auto file = std::make_shared<SourceFile>(
        path, content.size(), [content, log](char* into, size_t length, qint64 offset) {
            {
                const std::lock_guard<std::mutex> lock(log->mutex);
                log->offsets.insert(offset);
            }
            const qsizetype from = std::min<qsizetype>(content.size(), offset);
            const qsizetype count =
                std::min<qsizetype>(static_cast<qsizetype>(length), content.size() - from);
            std::memcpy(into, content.constData() + from, static_cast<size_t>(count));
            return static_cast<size_t>(count);
        });
    file->lookForCompression();
    return file;
}

// The rows of each result of a run over `paths`, numbered, and the results.
QList<FileFilterResult> runOver(const FilterRule& rule, const QStringList& paths,
                                FilterRunOptions options) {
    QList<FileFilterResult> results;
    runFilter(
        rule, paths, [&](FileFilterResult&& result) { results.append(std::move(result)); },
        std::move(options));
    return results;
}

}  // namespace

class TestSplitCompressed : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Every worker reads a part, resumed at its first block: the rows and
    // line numbers are the text's, wherever the edges fall, with 1, 2 or 4
    // workers; each part is entered at its own first byte.
    void partsGiveTheRowsOfTheWholeText_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("edge");
        QTest::addColumn<int>("threads");
        const QList<std::pair<const char*, Edge>> edges{
            {"inside a line", Edge::InsideLine},
            {"between CR and LF", Edge::BetweenCrAndLf},
            {"inside a letter", Edge::InsideLetter},
            {"on a line start", Edge::OnLineStart},
            {"in a line longer than two parts", Edge::InLongLine},
        };
        const QList<std::pair<const char*, Layout>> layouts{
            {"xz blocks", Layout::XzBlocks},
            {"bzip2 streams", Layout::Bzip2Streams},
            {"gzip members at points kept before", Layout::GzipMembersKept},
        };
        for (const int threads : {1, 2, 4}) {
            for (const auto& [layoutName, layout] : layouts) {
                for (const auto& [edgeName, edge] : edges) {
                    QTest::addRow("%s, %s, %d threads", layoutName, edgeName, threads)
                        << static_cast<int>(layout) << static_cast<int>(edge) << threads;
                }
            }
            // Where its compressor ends the blocks.
            QTest::addRow("bzip2 blocks of one stream, %d threads", threads)
                << static_cast<int>(Layout::Bzip2Blocks) << static_cast<int>(Edge::InsideLine)
                << threads;
            // Where the first run kept the decoder's state.
            QTest::addRow("gzip, second run, %d threads", threads)
                << static_cast<int>(Layout::GzipSecondRun) << static_cast<int>(Edge::InsideLine)
                << threads;
        }
    }
    void partsGiveTheRowsOfTheWholeText() {
        QFETCH(int, layout);
        QFETCH(int, edge);
        QFETCH(int, threads);
        constexpr qsizetype kPartSize = 48 << 10;
        const auto [text, cuts] = textCutAt(static_cast<Edge>(edge), kPartSize, 6);
        auto [content, starts] = packedInParts(static_cast<Layout>(layout), text, cuts, kPartSize);
        const QString path = write(QStringLiteral("split.") + QString::number(edge), content);
        auto log = std::make_shared<ReadLog>();
        FilterRunOptions options;
        options.threads = threads;
        options.partSize = kPartSize;
        options.blockSize = 16 << 10;
        options.open = [&](const QString& opened) {
            return opened == path ? loggedFile(opened, content, log)
                                  : std::make_shared<SourceFile>(opened);
        };
        const QString after = write(QStringLiteral("after.txt"), "needle after\n");
        const FilterRule rule{FilterRule::Kind::NotContaining, QStringLiteral("kappa"), true};
        auto store = std::make_shared<RestartPointStore>();
        if (static_cast<Layout>(layout) == Layout::GzipMembersKept) {
            store->keep(path, keptPoints(path, text, cuts, starts, content.size(), {}));
            options.restartPoints = store;
        } else if (static_cast<Layout>(layout) == Layout::GzipSecondRun) {
            // The first run reads the file whole and keeps its points.
            options.restartPoints = store;
            options.restartEvery = kPartSize / 2;
            QCOMPARE(numberedRowsOf(runOver(rule, {path}, options).at(0).rows),
                     referenceNumberedRows(text, rule));
            const std::shared_ptr<const FileRestarts> kept =
                store->find(path, content.size(), RestartPointStore::modifiedOf(path));
            QVERIFY(kept != nullptr);
            // Cut at every other point, about a part of text apart.
            for (size_t i = 1; i < kept->points.size(); i += 2)
                starts.push_back(kept->points[i].point.compressed);
            const std::lock_guard<std::mutex> lock(log->mutex);
            log->offsets.clear();
        }
        QVERIFY2(starts.size() >= 3, qPrintable(QString::number(starts.size())));
        const QList<FileFilterResult> results = runOver(rule, {path, after}, options);
        QCOMPARE(results.size(), 2);
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        QCOMPARE(numberedRowsOf(results.at(0).rows), referenceNumberedRows(text, rule));
        QCOMPARE(numberedRowsOf(results.at(1).rows, 1),
                 referenceNumberedRows("needle after\n", rule));
        for (const qint64 start : starts)
            QVERIFY2(log->readFrom(start), qPrintable(QString::number(start)));
    }

    // A block damaged at the start of a middle part: the rows of the whole
    // lines before it, in order, then one damage report in the file's place;
    // the next file is read as ever.
    void damagedBlockIsReportedOnceAfterTheRowsBefore_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("threads");
        for (const int threads : {1, 2, 4}) {
            QTest::addRow("xz blocks, %d threads", threads)
                << static_cast<int>(Layout::XzBlocks) << threads;
            QTest::addRow("bzip2 streams, %d threads", threads)
                << static_cast<int>(Layout::Bzip2Streams) << threads;
            QTest::addRow("gzip members at points kept before, %d threads", threads)
                << static_cast<int>(Layout::GzipMembersKept) << threads;
        }
    }
    void damagedBlockIsReportedOnceAfterTheRowsBefore() {
        QFETCH(int, layout);
        QFETCH(int, threads);
        constexpr qsizetype kPartSize = 48 << 10;
        const auto [text, cuts] = textCutAt(Edge::InsideLine, kPartSize, 6);
        auto [content, starts] = packedInParts(static_cast<Layout>(layout), text, cuts, kPartSize);
        QCOMPARE(static_cast<qsizetype>(starts.size()), cuts.size());
        const auto third = static_cast<qsizetype>(starts.at(1));
        if (static_cast<Layout>(layout) == Layout::XzBlocks) {
            // The third part's first block: its header's check no longer fits.
            content[third + 2] = static_cast<char>(content.at(third + 2) ^ 0x5a);
        } else if (static_cast<Layout>(layout) == Layout::Bzip2Streams) {
            // The third stream's block, after its header ("BZh9"), its magic
            // and CRC: the place of the text's first byte in the sorted block
            // lies far beyond the block.
            content[third + 4 + 10] = 0x7f;
        } else {
            // The third member's compression method is none gzip knows.
            content[third + 2] = 7;
        }
        const QString path = write(QStringLiteral("damaged.") + QString::number(layout), content);
        const QString after = write(QStringLiteral("after.txt"), "needle after\n");
        FilterRunOptions options;
        options.threads = threads;
        options.partSize = kPartSize;
        options.blockSize = 16 << 10;
        if (static_cast<Layout>(layout) == Layout::GzipMembersKept) {
            options.restartPoints = std::make_shared<RestartPointStore>();
            options.restartPoints->keep(path,
                                        keptPoints(path, text, cuts, starts, content.size(), {}));
        }
        const FilterRule rule{FilterRule::Kind::NotContaining, QStringLiteral("kappa"), true};
        QList<FileFilterResult> results;
        int reports = 0;
        runFilter(
            rule, {path, after},
            [&](FileFilterResult&& result) {
                reports += result.failed ? 1 : 0;
                results.append(std::move(result));
            },
            options);
        QCOMPARE(results.size(), 2);
        QCOMPARE(reports, 1);
        QVERIFY(results.at(0).failed);
        QCOMPARE(results.at(0).kind, FileFailure::Damaged);
        QVERIFY2(results.at(0).failure.contains(QStringLiteral("damaged")),
                 qPrintable(results.at(0).failure));
        const QByteArray before = text.left(cuts.at(1));
        QCOMPARE(numberedRowsOf(results.at(0).rows),
                 referenceNumberedRows(before.left(before.lastIndexOf('\n') + 1), rule));
        QCOMPARE(numberedRowsOf(results.at(1).rows, 1),
                 referenceNumberedRows("needle after\n", rule));
    }

    // Look-alikes of bzip2's block magic inside every block's data: parts
    // are cut at them too (every place the scan finds is a cut here), yet
    // none gives a row twice or a false damage report: a part entered at a
    // look-alike does not decode, and the part before reads on through it.
    void bzip2MagicLookAlikesGiveNoWrongRows_data() {
        QTest::addColumn<int>("threads");
        for (const int threads : {1, 2, 4})
            QTest::addRow("%d threads", threads) << threads;
    }
    void bzip2MagicLookAlikesGiveNoWrongRows() {
        QFETCH(int, threads);
        // Lines of the letters whose bits in a block's table of the bytes
        // used read the block magic, 3141 5926 5359, and other lines.
        QByteArray text;
        quint32 seed = 11;
        const std::string_view letters = "BCGIOQSTWZ]^acfgiklo";
        while (text.size() < (qsizetype{600} << 10)) {
            for (int i = 0; i < 60; ++i) {
                seed = seed * 1664525u + 1013904223u;
                text += letters[(seed >> 20) % letters.size()];
            }
            text += (seed & 0x100) != 0 ? "\r\n" : "\n";
        }
        const QByteArray content = bzip2Of(text, 1);
        const std::vector<RestartPoint> candidates =
            bzip2BlockCuts(inputOf(content), content.size(), 1);
        // More places than blocks (of 100 kB): some are look-alikes.
        QVERIFY2(static_cast<qsizetype>(candidates.size()) > text.size() / 100000 + 1,
                 qPrintable(QString::number(candidates.size())));
        const QString path = write(QStringLiteral("lookalikes.bz2"), content);
        FilterRunOptions options;
        options.threads = threads;
        options.partSize = 1;
        options.blockSize = 16 << 10;
        for (const FilterRule& rule :
             {FilterRule{FilterRule::Kind::Containing, QStringLiteral("ab"), true},
              FilterRule{FilterRule::Kind::NotContaining, QStringLiteral("xyz"), true}}) {
            const QList<FileFilterResult> results = runOver(rule, {path}, options);
            QCOMPARE(results.size(), 1);
            QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
            QCOMPARE(numberedRowsOf(results.at(0).rows), referenceNumberedRows(text, rule));
        }
    }

    // A file of one block gives no place to cut it at: it stays one part,
    // however small the parts.
    void oneBlockStaysOnePart_data() {
        QTest::addColumn<bool>("xz");
        QTest::addColumn<QByteArray>("content");
        const QByteArray text = madeUpLines(3, 200 << 10);
        QTest::newRow("xz of one block") << true << xzBlocks(text, {});
        QTest::newRow("bzip2 of one block") << false << bzip2Of(text, 9);
    }
    void oneBlockStaysOnePart() {
        QFETCH(bool, xz);
        QFETCH(QByteArray, content);
        const std::vector<RestartPoint> cuts =
            xz ? xzBlockCuts(inputOf(content), content.size(), 1)
               : bzip2BlockCuts(inputOf(content), content.size(), 1);
        QVERIFY(cuts.empty());
    }

    // Points kept of the file when it had another size, or another time, are
    // not used: were they, these (whose state no decoder keeps) would fail.
    void pointsOfAnotherFileAreNotUsed_data() {
        QTest::addColumn<qint64>("sizeBy");
        QTest::addColumn<qint64>("timeBy");
        QTest::newRow("another size") << qint64{1} << qint64{0};
        QTest::newRow("another time") << qint64{0} << qint64{1000};
    }
    void pointsOfAnotherFileAreNotUsed() {
        QFETCH(qint64, sizeBy);
        QFETCH(qint64, timeBy);
        constexpr qsizetype kPartSize = 48 << 10;
        const auto [text, cuts] = textCutAt(Edge::InsideLine, kPartSize, 6);
        const auto [content, starts] =
            packedInParts(Layout::GzipMembersKept, text, cuts, kPartSize);
        const QString path = write(QStringLiteral("other.gz"), content);
        FileRestarts kept =
            keptPoints(path, text, cuts, starts, content.size() + sizeBy, "no decoder's state");
        kept.modified += timeBy;
        FilterRunOptions options;
        options.threads = 2;
        options.partSize = kPartSize;
        options.restartPoints = std::make_shared<RestartPointStore>();
        options.restartPoints->keep(path, kept);
        const FilterRule rule{FilterRule::Kind::NotContaining, QStringLiteral("kappa"), true};
        const QList<FileFilterResult> results = runOver(rule, {path}, options);
        QCOMPARE(results.size(), 1);
        QVERIFY2(!results.at(0).failed, qPrintable(results.at(0).failure));
        QCOMPARE(numberedRowsOf(results.at(0).rows), referenceNumberedRows(text, rule));
        // The same points, kept of this file, are used: they fail it.
        options.restartPoints->keep(
            path, keptPoints(path, text, cuts, starts, content.size(), "no decoder's state"));
        const QList<FileFilterResult> used = runOver(rule, {path}, options);
        QCOMPARE(used.size(), 1);
        QVERIFY(used.at(0).failed);
    }
};

QTEST_GUILESS_MAIN(TestSplitCompressed)
#include "test_split_compressed.moc"
