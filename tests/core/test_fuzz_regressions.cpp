// Replays the seed corpus of every fuzz target and every input a fuzz run has
// found through the target's property checks, so a fault found once by
// fuzzing stays caught by the normal test suite (and, in the sanitizer build,
// under AddressSanitizer and UndefinedBehaviorSanitizer).

#include "fuzz/property.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace strandel::fuzz;

namespace {

QString fuzzDir() {
    return QString::fromUtf8(STRANDEL_FUZZ_DIR);
}

const Target* findTarget(const QString& name) {
    for (const Target& target : targets())
        if (QString::fromUtf8(target.name) == name)
            return &target;
    return nullptr;
}

QStringList subfolders(const QString& path) {
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList inputFiles(const QString& path) {
    return QDir(path).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

class TestFuzzRegressions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A folder named after no target would never be replayed, and a target
    // without seeds starts every fuzz run from nothing.
    void everyFolderBelongsToATarget() {
        QVERIFY(!targets().empty());
        for (const QString& kind : {QStringLiteral("corpus"), QStringLiteral("regressions")}) {
            for (const QString& name : subfolders(fuzzDir() + QLatin1Char('/') + kind))
                QVERIFY2(findTarget(name), qPrintable(kind + QStringLiteral("/") + name +
                                                      QStringLiteral(" names no fuzz target")));
        }
        for (const Target& target : targets()) {
            const QString seeds =
                fuzzDir() + QStringLiteral("/corpus/") + QString::fromUtf8(target.name);
            QVERIFY2(!inputFiles(seeds).isEmpty(),
                     qPrintable(QStringLiteral("no seed corpus in ") + seeds));
        }
    }

    void inputKeepsTheProperties_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        for (const Target& target : targets()) {
            const QString name = QString::fromUtf8(target.name);
            for (const QString& kind : {QStringLiteral("regressions"), QStringLiteral("corpus")}) {
                const QString folder =
                    fuzzDir() + QLatin1Char('/') + kind + QLatin1Char('/') + name;
                for (const QString& file : inputFiles(folder)) {
                    const QString row = kind + QLatin1Char('/') + name + QLatin1Char('/') + file;
                    QTest::newRow(qPrintable(row)) << name << folder + QLatin1Char('/') + file;
                }
            }
        }
    }
    void inputKeepsTheProperties() {
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const QByteArray bytes = file.readAll();
        const Target* check = findTarget(target);
        QVERIFY(check);
        try {
            check->check(Input(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<size_t>(bytes.size())));
        } catch (const PropertyViolation& violation) {
            QFAIL(violation.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "test_fuzz_regressions.moc"
