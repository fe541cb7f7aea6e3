// The sample record made at the first start and "Load Sample/Example Files".

#include "app_core/statement_lines.h"
#include "common/settings_keys.h"
#include "extras/sample_files.h"
#include "fakes/window_fixture.h"
#include "sources/folder_walk.h"

#include <QDir>

using namespace strandel;
using namespace strandel::testing;

namespace {

// Queues one expected Yes/No question with the answer the fake dialogs give; verifyAllUsed later
// fails if a queued question was never shown.
void expectQuestion(WindowFixture& f, MessageAnswer answer) {
    f.fakes.dialogs.expectMessage(kOpenSampleFolderQuestion, MessageButtons::YesNo, answer);
}

// A window whose program folder holds a Samples folder with three files, a
// subfolder (never recorded), and whose start-up has run.
struct SampleWindow : WindowFixture {
    // Built from ListFolderFiles with "*.*" on the Samples folder alone, so it holds only the
    // three top-level files and leaves out sub/deeper.txt, as the size check of 3 in the first
    // test confirms.
    QStringList samplePaths;  // full paths in the order the folder lists them

    // The base fixture is built with false and Form_Load runs only after the files exist, so the
    // first start sees a full Samples folder; passing load as false lets a test place settings
    // before that start.
    explicit SampleWindow(bool load = true) : WindowFixture(false) {
        const QStringList names = {QStringLiteral("a.txt"), QStringLiteral("b.log"),
                                   QStringLiteral("c.txt")};
        QDir program(programFolder.path());
        // mkpath makes Samples and Samples/sub in one call; writeSample needs both to exist before
        // it opens files there.
        program.mkpath(QStringLiteral("Samples/sub"));
        for (const QString& name : names)
            writeSample(name);
        // Written only so that the tests can prove a file inside a subfolder never reaches the
        // record.
        writeSample(QStringLiteral("sub/deeper.txt"));
        for (const QString& name :
             ListFolderFiles(fakes.fileSystem, samplesFolder(), QStringLiteral("*.*")))
            samplePaths.append(samplesFolder() + QLatin1Char('/') + name);
        if (load)
            window->Form_Load();
    }

    QString samplesFolder() const { return programFolder.path() + QStringLiteral("/Samples"); }

    // Stops the whole test program with qFatal when the file cannot be opened or fewer than all 12
    // bytes of "sample line\n" are written.
    void writeSample(const QString& name) {
        QFile file(samplesFolder() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write("sample line\n") != 12)
            qFatal("cannot write the sample %s", qPrintable(name));
    }

    // Reads the stored snapshot and decodes it with the default sample key; a test that places
    // another key decodes the record itself instead.
    QString recordText() {
        FakeEventLoop loop;
        return DecodeText(fakes.settings.get(settings::kSnapshot, QString()), kSampleKey, loop);
    }
};

}  // namespace

class TestSampleFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first start writes the settings exactly once, and the record is the full paths joined by
    // '|' in listing order, with no dialog shown.
    void firstStartRecordsTheSampleFolder() {
        SampleWindow f;
        QCOMPARE(f.samplePaths.size(), 3);
        QCOMPARE(f.fakes.settings.writes, 1);
        QCOMPARE(f.recordText(), f.samplePaths.join(QLatin1Char('|')));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // kScrambleKey is placed before Form_Load runs, so the record must decode with that key. The
    // click must also decode with it, or the list would not match the paths.
    void keyComesFromTheSettingWhenOneIsPlaced() {
        SampleWindow placed(false);
        placed.fakes.settings.values.insert(settings::kScrambleKey, QStringLiteral("другой"));
        placed.window->Form_Load();
        FakeEventLoop loop;
        const QString record = placed.fakes.settings.get(settings::kSnapshot, QString());
        QCOMPARE(DecodeText(record, QStringLiteral("другой"), loop),
                 placed.samplePaths.join(QLatin1Char('|')));
        // Proves the placed key was really used: the same text encoded with the default key gives
        // a different record.
        QVERIFY(record != EncodeText(placed.samplePaths.join(QLatin1Char('|')), kSampleKey, loop));
        expectQuestion(placed, MessageAnswer::No);
        placed.click("PushButton8");
        QCOMPARE(placed.window->sourceList().rows(), placed.samplePaths);
        QVERIFY(placed.fakes.dialogs.verifyAllUsed());
    }

    // A file added after the first start and a second window's start change nothing: the write
    // count stays 1 and the stored record is unchanged.
    void laterStartsKeepTheRecord() {
        SampleWindow f;
        const QString record = f.fakes.settings.get(settings::kSnapshot, QString());
        f.writeSample(QStringLiteral("d.txt"));
        Form1 again(f.platform, f.fakes.settings);
        again.Form_Load();
        QCOMPARE(f.fakes.settings.writes, 1);
        QCOMPARE(f.fakes.settings.get(settings::kSnapshot, QString()), record);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // With no Samples folder, the record is stored as an empty value. Each later start writes it
    // again, so the count goes from 1 to 2. Loading then adds nothing but still asks the question.
    void emptyOrMissingSampleFolderIsRecordedAtEveryStart() {
        WindowFixture f;
        QCOMPARE(f.fakes.settings.writes, 1);
        QVERIFY(f.fakes.settings.contains(settings::kSnapshot));
        // The "?" default tells a stored empty record apart from an absent one.
        QCOMPARE(f.fakes.settings.get(settings::kSnapshot, QStringLiteral("?")), QString());
        Form1 again(f.platform, f.fakes.settings);
        again.Form_Load();
        QCOMPARE(f.fakes.settings.writes, 2);

        expectQuestion(f, MessageAnswer::No);
        f.click("PushButton8");
        QCOMPARE(f.window->sourceList().Count(), ListCount(0));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A failed settings write is reported under Form_Load with the kRecordSamples statement, and
    // start-up still sets both list headers and the title. A later start retries once writes work
    // again.
    void failedRecordIsReportedAndStartUpGoesOn() {
        WindowFixture f(false);
        f.fakes.settings.failWrites = true;
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.Form_Load"), load_lines::kRecordSamples);
        f.window->Form_Load();
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
        QVERIFY(!f.fakes.settings.contains(settings::kSnapshot));
        QCOMPARE(f.window->sourceList().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Text File(s)"));
        QCOMPARE(f.window->results().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Result(s)"));
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Strandel Software"));

        // The next start tries again.
        f.fakes.settings.failWrites = false;
        Form1 again(f.platform, f.fakes.settings);
        again.Form_Load();
        QVERIFY(f.fakes.settings.contains(settings::kSnapshot));
    }

    // With No, the rows appear in record order and no folder is opened.
    void loadAddsRecordedFilesInOrderThenAsks() {
        SampleWindow f;
        expectQuestion(f, MessageAnswer::No);
        f.click("PushButton8");
        QCOMPARE(f.window->sourceList().rows(), f.samplePaths);
        QVERIFY(f.fakes.shell.openedFolders.isEmpty());
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Two clicks ask twice, but the second adds no duplicates of rows already listed.
    void secondClickAddsNothingAndAsksAgain() {
        SampleWindow f;
        expectQuestion(f, MessageAnswer::No);
        expectQuestion(f, MessageAnswer::No);
        f.click("PushButton8");
        f.click("PushButton8");
        QCOMPARE(f.window->sourceList().rows(), f.samplePaths);
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Only recorded files are used: the removed second file is skipped, and the file written after
    // the first start is not added.
    void onlyRecordedFilesThatStillExistAreAdded() {
        SampleWindow f;
        QVERIFY(QFile::remove(f.samplePaths.at(1)));
        f.writeSample(QStringLiteral("added-later.txt"));
        expectQuestion(f, MessageAnswer::No);
        f.click("PushButton8");
        QCOMPARE(f.window->sourceList().rows(),
                 (QStringList{f.samplePaths.at(0), f.samplePaths.at(2)}));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Listed rows stay first. The upper-cased copy does not count as the first sample, so that
    // sample is still appended, while the third sample, already listed, is not added again.
    void listedCheckIsCaseSensitive() {
        SampleWindow f;
        const QString otherCase = f.samplePaths.at(0).toUpper();
        f.window->sourceList().Add(otherCase);
        f.window->sourceList().Add(f.samplePaths.at(2));
        expectQuestion(f, MessageAnswer::No);
        f.click("PushButton8");
        QCOMPARE(f.window->sourceList().rows(),
                 (QStringList{otherCase, f.samplePaths.at(2), f.samplePaths.at(0),
                              f.samplePaths.at(1)}));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // Yes opens the Samples folder of the current program folder, with a trailing slash, and opens
    // no URL.
    void yesOpensTheProgramsSampleFolder() {
        SampleWindow f;
        expectQuestion(f, MessageAnswer::Yes);
        f.click("PushButton8");
        QCOMPARE(f.fakes.shell.openedFolders, QStringList{f.samplesFolder() + QLatin1Char('/')});
        QVERIFY(f.fakes.shell.openedUrls.isEmpty());

        // Moved program: the folder under the current program folder opens,
        // not the one the record names, and the failed request is not reported.
        QTemporaryDir moved;
        f.fakes.environment.folder = moved.path();
        f.fakes.shell.succeeds = false;
        expectQuestion(f, MessageAnswer::Yes);
        f.click("PushButton8");
        QCOMPARE(f.fakes.shell.openedFolders.last(), moved.path() + QStringLiteral("/Samples/"));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // With no record at all, nothing is loaded, yet the question is still asked.
    void missingRecordLoadsNothingAndStillAsks() {
        SampleWindow f;
        f.fakes.settings.values.remove(settings::kSnapshot);
        expectQuestion(f, MessageAnswer::No);
        f.click("PushButton8");
        QCOMPARE(f.window->sourceList().Count(), ListCount(0));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // A record that cannot be decoded is reported under PushButton8_Click with the kLoad
    // statement. No question is queued, so showing one would fail verifyAllUsed.
    void damagedRecordIsReportedWithoutTheQuestion() {
        SampleWindow f;
        f.fakes.settings.values.insert(settings::kSnapshot, QStringLiteral("\u4e2d\u6587"));
        f.fakes.dialogs.expectReport(QStringLiteral("Form1.PushButton8_Click"),
                                     samples_lines::kLoad);
        f.click("PushButton8");
        QCOMPARE(f.window->sourceList().Count(), ListCount(0));
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }

    // The program folder is pointed at a subfolder whose name and sample name hold non-ASCII
    // letters. The listed row must equal the exact path, so the record keeps these characters
    // intact through encoding and decoding.
    void nonAsciiProgramFolderSurvivesTheRecord() {
        WindowFixture f(false);
        QDir program(f.programFolder.path());
        QVERIFY(program.mkpath(QStringLiteral("Zoë Straße/Samples")));
        const QString folder = program.filePath(QStringLiteral("Zoë Straße"));
        QFile sample(folder + QStringLiteral("/Samples/résumé 履歴.txt"));
        QVERIFY(sample.open(QIODevice::WriteOnly));
        sample.close();
        f.fakes.environment.folder = folder;
        f.window->Form_Load();
        expectQuestion(f, MessageAnswer::No);
        f.click("PushButton8");
        QCOMPARE(f.window->sourceList().rows(), QStringList{sample.fileName()});
        QVERIFY(f.fakes.dialogs.verifyAllUsed());
    }
};

// Builds a main that runs every private slot of the class as a test.
QTEST_MAIN(TestSampleFiles)
#include "test_sample_files.moc"
