// Compressed files as the standard command-line tools write them are read as
// those tools decode them. Each format (gzip of several members, zstd of many
// frames and of one, xz, bzip2, lz4) and plain text, whole, cut short, with
// bytes changed in the middle or with junk after a whole stream, under each
// class of rule, on one worker and on two, with parts small enough that plain
// files and runs of zstd frames are read side by side: the rows are those of
// the text the tool itself decodes (its partial output on damage), filtered by
// the plain reference. A run stopped while it reads a large compressed file
// returns at once and what it gave is in file order.

#include "filter/filter_run.h"
#include "reference/filtered_rows.h"
#include "reference/row_access.h"
#include "reference/run_filter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace strandel;

namespace {

// How a text is written.
enum class Packing { Plain, GzipMembers, ZstdFrames, ZstdOneFrame, Xz, Bzip2, Lz4 };
// What happens to the written bytes afterwards.
enum class Damage { None, Cut, Changed, Junk, CutInHeader };

}  // namespace

Q_DECLARE_METATYPE(Packing)
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(strandel::FilterRule)

namespace {

// A compression tool: how it writes files and decodes them.
struct Tool {
    QString program;
    // Before the input files: each file becomes one member, frame or stream
    // of the output, written to stdout.
    QStringList pack;
    // Before the compressed file: its text to stdout.
    QStringList unpack;
    // How many bytes of text past the tool's partial output a library may
    // give on damage. gzip and xz write out all they decoded before the
    // damage. bzip2 drops the last piece of its output, of up to 5000 bytes,
    // when the error comes, while the library gives the block whole; zstd
    // drops the blocks of up to 128 KiB of text still waiting to be written,
    // which a library gives (a frame of 512 KiB changed in the middle gives
    // no text at all from the tool, one block from the library).
    qsizetype slack = 0;
    // How many bytes of text short of the tool's output a library may stop
    // on changed bytes: the lz4 tool writes what a malformed block decoded
    // before it was found malformed, of up to a block of 64 KiB; the library
    // gives none of that block.
    qsizetype shortfall = 0;
};

Tool toolFor(Packing packing) {
    switch (packing) {
        case Packing::GzipMembers:
            return {QStringLiteral("gzip"),
                    {QStringLiteral("-6"), QStringLiteral("-c")},
                    {QStringLiteral("-dc")}};
        case Packing::ZstdFrames:
        case Packing::ZstdOneFrame:
            return {QStringLiteral("zstd"),
                    {QStringLiteral("-q"), QStringLiteral("-3"), QStringLiteral("-c")},
                    {QStringLiteral("-q"), QStringLiteral("-dc")},
                    qsizetype{256} << 10};
        case Packing::Xz:
            return {QStringLiteral("xz"),
                    {QStringLiteral("-1"), QStringLiteral("-T1"), QStringLiteral("-c")},
                    {QStringLiteral("-dc")}};
        case Packing::Bzip2:
            // Blocks of 100 kB, so that the middle of the file lies past the
            // text of whole blocks.
            return {QStringLiteral("bzip2"),
                    {QStringLiteral("-1"), QStringLiteral("-c")},
                    {QStringLiteral("-dc")},
                    5000};
        case Packing::Lz4:
            // Linked blocks of 64 KiB: the middle of the file lies past whole
            // blocks (the default's blocks of 4 MiB hold all of a short text).
            return {QStringLiteral("lz4"),
                    {QStringLiteral("-q"), QStringLiteral("-B4"), QStringLiteral("-BD"),
                     QStringLiteral("-c")},
                    {QStringLiteral("-q"), QStringLiteral("-dc")},
                    0,
                    qsizetype{64} << 10};
        case Packing::Plain:
            break;
    }
    return {};
}

const char* packingName(Packing packing) {
    switch (packing) {
        case Packing::Plain:
            return "plain";
        case Packing::GzipMembers:
            return "gzip of 3 members";
        case Packing::ZstdFrames:
            return "zstd of frames of 256 KiB";
        case Packing::ZstdOneFrame:
            return "zstd of one frame";
        case Packing::Xz:
            return "xz";
        case Packing::Bzip2:
            return "bzip2";
        case Packing::Lz4:
            return "lz4";
    }
    return "";
}

const char* damageName(Damage damage) {
    switch (damage) {
        case Damage::None:
            return "whole";
        case Damage::Cut:
            return "cut in the middle";
        case Damage::Changed:
            return "bytes changed in the middle";
        case Damage::Junk:
            return "junk after the stream";
        case Damage::CutInHeader:
            return "cut inside its header";
    }
    return "";
}

// The standard output of `program` run with `arguments`, its errors dropped;
// nothing when it could not run to its end.
std::optional<QByteArray> toolOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1) ||
        process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// Words of the made-up texts: the rules' texts in several spellings, in UTF-8
// and in Windows-1252, among others; and words that hold none of them.
const char* const kWords[] = {"alpha",      "Beta",          "needle",        "Needle",
                              "NEEDLE",     "M\xc3\xbcller", "m\xc3\xbcller", "M\xc3\x9cLLER",
                              "M\xfcller",  "info",          "WARN",          "Z\xc3\xbcrich",
                              "needlework", "cr\ronly",      "kappa",         "omega"};
const char* const kPlainWords[] = {"alpha", "Beta",  "info",         "WARN",
                                   "kappa", "omega", "Z\xc3\xbcrich"};

quint32 nextRandom(quint32& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Words from `words` and numbers, at least `bytes` of them, without a line end.
template <size_t N>
QByteArray wordsOf(const char* const (&words)[N], quint32& seed, qsizetype bytes) {
    QByteArray text;
    text.reserve(bytes + 32);
    while (text.size() < bytes) {
        text += words[nextRandom(seed) % N];
        text += ' ';
        text += QByteArray::number(nextRandom(seed) % 1000);
        text += ' ';
    }
    return text;
}

// Lines of 1 to 14 words, an empty one now and then, each ended by `end`.
QByteArray shortLines(quint32 seed, qsizetype bytes, const char* end = "\n") {
    QByteArray text;
    while (text.size() < bytes) {
        const quint32 words = nextRandom(seed) % 15;
        text += wordsOf(kWords, seed, words == 0 ? 0 : static_cast<qsizetype>(words) * 6 - 1);
        text += end;
    }
    return text;
}

// The texts the files are written from, by name.
QByteArray textOf(const QString& shape) {
    quint32 seed = static_cast<quint32>(qHash(shape));
    if (shape == QLatin1String("short lines"))
        return shortLines(seed, 512 << 10);
    if (shape == QLatin1String("CR LF"))
        return shortLines(seed, 512 << 10, "\r\n");
    if (shape == QLatin1String("no last LF"))
        return shortLines(seed, 512 << 10) + "last line, no LF: needle M\xc3\xbcller";
    if (shape == QLatin1String("long lines holding the texts") ||
        shape == QLatin1String("long lines without the texts")) {
        const bool holding = shape.contains(QLatin1String("holding"));
        QByteArray text;
        for (int line = 0; line < 2; ++line) {
            text += shortLines(seed, 64 << 10);
            text += holding ? wordsOf(kWords, seed, (1 << 20) + (96 << 10))
                            : wordsOf(kPlainWords, seed, (1 << 20) + (96 << 10));
            text += '\n';
        }
        return text + shortLines(seed, 64 << 10);
    }
    if (shape == QLatin1String("one line of 4.5 MiB"))
        return shortLines(seed, 16 << 10) + wordsOf(kPlainWords, seed, (9 << 20) / 2) +
               "needle M\xc3\xbcller\n" + shortLines(seed, 16 << 10);
    qFatal("no such text: %s", qPrintable(shape));
}

const QStringList kShapes{QStringLiteral("short lines"),
                          QStringLiteral("long lines holding the texts"),
                          QStringLiteral("long lines without the texts"),
                          QStringLiteral("one line of 4.5 MiB"),
                          QStringLiteral("CR LF"),
                          QStringLiteral("no last LF")};

// `text` up to its last line end: its whole lines.
QByteArray wholeLines(const QByteArray& text) {
    return text.left(text.lastIndexOf('\n') + 1);
}

bool startsWith(const QList<QByteArray>& rows, const QList<QByteArray>& prefix) {
    return rows.size() >= prefix.size() && rows.mid(0, prefix.size()) == prefix;
}

// What a run gave for one file: its rows from all its results, in order, and
// its failures.
struct Outcome {
    QList<QByteArray> rows;
    QStringList failures;
    bool rowsAfterFailure = false;
};

Outcome outcomeOf(const QList<FileFilterResult>& results) {
    Outcome outcome;
    for (const FileFilterResult& result : results) {
        // Each row led by its line number: the origins are checked with the rows.
        const QList<QByteArray> rows = numberedRowsOf(result.rows);
        if (!outcome.failures.isEmpty() && !rows.isEmpty())
            outcome.rowsAfterFailure = true;
        outcome.rows += rows;
        if (result.failed)
            outcome.failures.append(result.failure);
    }
    return outcome;
}

// Where two lists of rows first differ, for the messages.
QString firstDifference(const QList<QByteArray>& got, const QList<QByteArray>& expected) {
    qsizetype at = 0;
    while (at < got.size() && at < expected.size() && got.at(at) == expected.at(at))
        ++at;
    auto shown = [](const QList<QByteArray>& rows, qsizetype at) {
        return at < rows.size() ? QString::fromUtf8(rows.at(at).left(60).toPercentEncoding(" "))
                                : QStringLiteral("(none)");
    };
    return QStringLiteral("%1 rows against %2; row %3 is %4, expected %5")
        .arg(got.size())
        .arg(expected.size())
        .arg(at)
        .arg(shown(got, at), shown(expected, at));
}

}  // namespace

class TestReadingReference : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QHash<QString, QByteArray> m_texts;
    // The compressed files written so far, by packing and shape.
    QHash<QString, QByteArray> m_packed;
    QHash<QByteArray, QList<QByteArray>> m_referenceRows;

    const QByteArray& text(const QString& shape) {
        auto found = m_texts.find(shape);
        if (found == m_texts.end())
            found = m_texts.insert(shape, textOf(shape));
        return *found;
    }

    QString write(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // `text` written by the tool: pieces cut inside lines, each a member or
    // frame of its own, or the text as one. Empty when the tool failed.
    QByteArray packed(Packing packing, const QString& shape) {
        const QString key = QStringLiteral("%1 %2").arg(int(packing)).arg(shape);
        if (const auto found = m_packed.constFind(key); found != m_packed.constEnd())
            return *found;
        const QByteArray& whole = text(shape);
        QList<qsizetype> cuts;
        if (packing == Packing::GzipMembers)
            cuts = {whole.size() / 3, whole.size() * 2 / 3};
        if (packing == Packing::ZstdFrames)
            for (qsizetype at = 256 << 10; at < whole.size(); at += 256 << 10)
                cuts.append(at);
        cuts.append(whole.size());
        const Tool tool = toolFor(packing);
        QStringList arguments = tool.pack;
        qsizetype from = 0;
        for (qsizetype piece = 0; piece < cuts.size(); ++piece) {
            arguments.append(write(QStringLiteral("piece-%1").arg(piece),
                                   whole.mid(from, cuts.at(piece) - from)));
            from = cuts.at(piece);
        }
        const QByteArray out = toolOutput(tool.program, arguments).value_or(QByteArray());
        m_packed.insert(key, out);
        return out;
    }

    const QList<QByteArray>& rowsOfText(const QByteArray& text, const FilterRule& rule) {
        QByteArray key = QCryptographicHash::hash(text, QCryptographicHash::Sha1);
        key += static_cast<char>(rule.kind) + rule.text.toUtf8() + (rule.matchCase ? "1" : "0");
        auto found = m_referenceRows.find(key);
        if (found == m_referenceRows.end())
            found = m_referenceRows.insert(key, referenceNumberedRows(text, rule));
        return *found;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each format and plain text, each shape of text, each kind of damage,
    // each class of rule; the first rule on one worker, the others on two.
    void rowsAreThoseOfTheToolsText_data() {
        QTest::addColumn<Packing>("packing");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<FilterRule>("rule");
        QTest::addColumn<int>("threads");
        const QList<QPair<const char*, FilterRule>> rules{
            {"containing \"needle\"",
             {FilterRule::Kind::Containing, QStringLiteral("needle"), true}},
            {"not containing \"needle\"",
             {FilterRule::Kind::NotContaining, QStringLiteral("needle"), true}},
            {"containing \"m\xc3\xbcller\", match case off",
             {FilterRule::Kind::Containing, QString::fromUtf8("m\xc3\xbcller"), false}}};
        const QList<Packing> packings{
            Packing::Plain, Packing::GzipMembers, Packing::ZstdFrames, Packing::ZstdOneFrame,
            Packing::Xz,    Packing::Bzip2,       Packing::Lz4};
        for (const Packing packing : packings) {
            for (const QString& shape : kShapes) {
                QList<Damage> damages{Damage::None};
                if (packing != Packing::Plain) {
                    damages += {Damage::Cut, Damage::Changed, Damage::Junk};
                    // A file that breaks before any text is text: once.
                    if (shape == kShapes.first())
                        damages += Damage::CutInHeader;
                }
                for (const Damage damage : damages) {
                    for (qsizetype r = 0; r < rules.size(); ++r) {
                        const int threads = r == 0 ? 1 : 2;
                        QTest::addRow("%s, %s, %s, %s, %d thread%s", packingName(packing),
                                      qPrintable(shape), damageName(damage), rules.at(r).first,
                                      threads, threads == 1 ? "" : "s")
                            << packing << shape << damage << rules.at(r).second << threads;
                    }
                }
            }
        }
    }
    void rowsAreThoseOfTheToolsText() {
        QFETCH(Packing, packing);
        QFETCH(QString, shape);
        QFETCH(Damage, damage);
        QFETCH(FilterRule, rule);
        QFETCH(int, threads);
        const Tool tool = toolFor(packing);
        if (packing != Packing::Plain && QStandardPaths::findExecutable(tool.program).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/deps.sh installs it)")
                                 .arg(tool.program)));
        const QByteArray& original = text(shape);
        QByteArray content = original;
        if (packing != Packing::Plain) {
            content = packed(packing, shape);
            QVERIFY2(!content.isEmpty(), qPrintable(tool.program + QStringLiteral(" failed")));
        }
        const qsizetype middle = content.size() / 2;
        switch (damage) {
            case Damage::None:
                break;
            case Damage::Cut:
                content.truncate(middle);
                break;
            case Damage::Changed:
                for (qsizetype at = middle; at < middle + 16; ++at)
                    content[at] = static_cast<char>(content.at(at) ^ 0x5a);
                break;
            case Damage::Junk:
                content += "junk after the stream\n";
                break;
            case Damage::CutInHeader:
                content.truncate(6);
                break;
        }
        const QString path = write(QStringLiteral("file"), content);
        // What the tool makes of the file: the whole text, or what it gave
        // before the damage.
        QByteArray decoded = original;
        if (packing != Packing::Plain) {
            const std::optional<QByteArray> out =
                toolOutput(tool.program, tool.unpack + QStringList{path});
            QVERIFY2(out, qPrintable(tool.program + QStringLiteral(" did not run")));
            decoded = *out;
        }
        if (damage == Damage::None || damage == Damage::Junk)
            QVERIFY2(decoded == original, "the tool does not give the text back");
        else if (damage == Damage::CutInHeader)
            QVERIFY2(decoded.isEmpty(), "the tool decodes text from the header alone");
        else
            QVERIFY2(decoded != original, "the damage leaves the tool's text whole");

        FilterRunOptions options;
        options.threads = threads;
        options.partSize = 256 << 10;
        options.blockSize = 64 << 10;
        QList<FileFilterResult> results;
        runFilter(
            rule, {path}, [&](FileFilterResult&& result) { results.append(std::move(result)); },
            options);
        const Outcome outcome = outcomeOf(results);

        if (damage == Damage::None || damage == Damage::CutInHeader) {
            // Whole, or broken before any text: read as the text, or as the
            // bytes themselves.
            QVERIFY2(outcome.failures.isEmpty(), qPrintable(outcome.failures.join(u'\n')));
            const QList<QByteArray>& expected =
                rowsOfText(decoded.isEmpty() ? content : decoded, rule);
            QVERIFY2(outcome.rows == expected, qPrintable(firstDifference(outcome.rows, expected)));
            return;
        }

        // Damaged: the rows, then one report of the damage after them.
        QCOMPARE(outcome.failures.size(), 1);
        const QString report = QStringLiteral("Cannot read \"%1\": it is damaged: ").arg(path);
        QVERIFY2(outcome.failures.first().startsWith(report), qPrintable(outcome.failures.first()));
        QVERIFY2(outcome.failures.first().size() > report.size(),
                 qPrintable(outcome.failures.first()));
        QVERIFY(!outcome.rowsAfterFailure);
        if (damage == Damage::Junk) {
            // The stream is whole: all its rows, its last line too.
            const QList<QByteArray>& expected = rowsOfText(original, rule);
            QVERIFY2(outcome.rows == expected, qPrintable(firstDifference(outcome.rows, expected)));
            return;
        }
        // The rows of every whole line the tool decoded before the damage.
        const QList<QByteArray>& expected = rowsOfText(wholeLines(decoded), rule);
        if (tool.shortfall > 0 && damage == Damage::Changed) {
            // The rows of the tool's text, but for those of its last block.
            QVERIFY2(startsWith(expected, outcome.rows),
                     qPrintable(firstDifference(outcome.rows, expected)));
            qsizetype missing = 0;
            for (qsizetype row = outcome.rows.size(); row < expected.size(); ++row)
                missing += expected.at(row).size() + 1;
            QVERIFY2(missing <= tool.shortfall, qPrintable(QString::number(missing)));
            return;
        }
        if (tool.slack == 0) {
            QVERIFY2(outcome.rows == expected, qPrintable(firstDifference(outcome.rows, expected)));
            return;
        }
        // The library may give up to `slack` bytes more than the tool wrote
        // out: at least the tool's rows, then rows of no more text than that.
        QVERIFY2(startsWith(outcome.rows, expected),
                 qPrintable(firstDifference(outcome.rows, expected)));
        if (original.startsWith(decoded)) {
            // Text before the damage: more of the same text.
            const QList<QByteArray>& most =
                rowsOfText(wholeLines(original.left(decoded.size() + tool.slack)), rule);
            QVERIFY2(startsWith(most, outcome.rows),
                     qPrintable(firstDifference(outcome.rows, most)));
        } else {
            // Text the damage made up: no more of it than the slack.
            qsizetype extra = 0;
            for (qsizetype row = expected.size(); row < outcome.rows.size(); ++row)
                extra += outcome.rows.at(row).size() + 1;
            QVERIFY2(extra <= tool.slack, qPrintable(QString::number(extra)));
        }
    }

    // Every row names the file it came from, by its place in the run's list,
    // and its line there: small files read together in one storage, a large
    // plain file cut into parts, compressed files between them, the same
    // file listed twice, on one worker and on two.
    void originsNameTheirFiles_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("one worker") << 1;
        QTest::newRow("two workers") << 2;
    }
    void originsNameTheirFiles() {
        QFETCH(int, threads);
        const FilterRule rule{FilterRule::Kind::Containing, QStringLiteral("needle"), true};
        QStringList paths;
        QList<QByteArray> texts;
        const auto add = [&](const QString& name, const QByteArray& text,
                             const QByteArray& content) {
            paths.append(write(name, content));
            texts.append(text);
        };
        for (int i = 0; i < 30; ++i) {
            const QByteArray small = shortLines(static_cast<quint32>(i), 2000);
            add(QStringLiteral("small%1.txt").arg(i), small, small);
            if (i == 10) {
                const QByteArray large = text(QStringLiteral("CR LF"));
                add(QStringLiteral("large.txt"), large, large);
            }
            if (i == 20) {
                add(QStringLiteral("members.gz"), text(QStringLiteral("no last LF")),
                    packed(Packing::GzipMembers, QStringLiteral("no last LF")));
                add(QStringLiteral("frames.zst"), text(QStringLiteral("short lines")),
                    packed(Packing::ZstdFrames, QStringLiteral("short lines")));
            }
        }
        paths.append(paths.at(3));
        texts.append(texts.at(3));
        FilterRunOptions options;
        options.threads = threads;
        options.partSize = 64 << 10;
        options.blockSize = 16 << 10;
        QList<QByteArray> rows;
        runFilter(
            rule, paths,
            [&](FileFilterResult&& result) {
                QVERIFY2(!result.failed, qPrintable(result.failure));
                for (qsizetype i = 0; i < result.rows.count(); ++i) {
                    const RowOrigin origin = result.rows.origin(i);
                    const std::string_view row = result.rows.row(i).text;
                    rows.append(QByteArray::number(origin.file) + ':' +
                                QByteArray::number(origin.line) + ':' +
                                QByteArray(row.data(), static_cast<qsizetype>(row.size())));
                }
            },
            options);
        QList<QByteArray> expected;
        for (qsizetype file = 0; file < paths.size(); ++file) {
            for (const QByteArray& row : referenceNumberedRows(texts.at(file), rule))
                expected.append(QByteArray::number(file) + ':' + row);
        }
        QVERIFY(expected.size() > 1000);
        QVERIFY2(rows == expected, qPrintable(firstDifference(rows, expected)));
    }

    // A run over a large compressed file, listed three times, stopped while
    // the first is read: stopping returns, nothing comes after it, and what
    // came before is each file's rows in order, from the first file on.
    void stoppedRunGaveRowsInOrder_data() {
        QTest::addColumn<Packing>("packing");
        for (const Packing packing :
             {Packing::GzipMembers, Packing::ZstdFrames, Packing::ZstdOneFrame, Packing::Xz,
              Packing::Bzip2, Packing::Lz4})
            QTest::newRow(packingName(packing)) << packing;
    }
    void stoppedRunGaveRowsInOrder() {
        QFETCH(Packing, packing);
        const Tool tool = toolFor(packing);
        if (QStandardPaths::findExecutable(tool.program).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/deps.sh installs it)")
                                 .arg(tool.program)));
        const QString shape = QStringLiteral("one line of 4.5 MiB");
        const QByteArray content = packed(packing, shape);
        QVERIFY(!content.isEmpty());
        const QString path = write(QStringLiteral("stopped"), content);
        const FilterRule rule{FilterRule::Kind::NotContaining, QStringLiteral("needle"), true};
        const QList<QByteArray>& fileRows = rowsOfText(text(shape), rule);
        QVERIFY(fileRows.size() > 100);

        FilterRunOptions options;
        options.threads = 2;
        options.partSize = 256 << 10;
        QList<FileFilterResult> taken;
        {
            FilterRun run(rule, {path, path, path}, options);
            while (!run.atEnd()) {
                if (std::optional<FileFilterResult> result = run.next(std::chrono::milliseconds(1)))
                    taken.append(std::move(*result));
                // Stop once the first file's rows are under way.
                if (run.rowsFound() > 0) {
                    run.cancel();
                    break;
                }
            }
            QVERIFY(run.atEnd());
            QVERIFY(!run.next(std::chrono::milliseconds(0)));
        }
        // The rows outlive the run, in file order and without a gap.
        QList<QByteArray> expected;
        for (int file = 0; file < 3; ++file)
            expected += fileRows;
        QList<QByteArray> rows;
        int index = 0;
        for (const FileFilterResult& result : taken) {
            QVERIFY(result.index >= index);
            index = result.index;
            QVERIFY2(!result.failed, qPrintable(result.failure));
            rows += numberedRowsOf(result.rows, result.index);
        }
        QVERIFY2(startsWith(expected, rows), qPrintable(firstDifference(rows, expected)));
    }
};

QTEST_GUILESS_MAIN(TestReadingReference)
#include "test_reading_reference.moc"
