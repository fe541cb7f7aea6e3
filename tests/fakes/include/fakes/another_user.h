#pragma once

// Running one test function of the test program again as the user "nobody",
// for the cases where the administrator's rights hide what a user meets (a
// file of mode 000 reads fine as root). The test function checks, as root,
// what the run as "nobody" says: the function's own checks ran there.
//
//     if (::geteuid() == 0) {
//         const OtherUserRun child = runAsNobody("someTest");
//         if (child.cannotRun)
//             QSKIP("running a case as another user needs runuser");
//         QVERIFY2(child.passed, child.output.constData());
//         return;
//     }
//     ... the checks, as a user the permissions apply to ...

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace strandel::testing {

struct OtherUserRun {
    bool cannotRun = false;  // no runuser here
    bool passed = false;
    QByteArray output;  // what the child printed, for the failure message
};

// Runs `function` (with all its data rows) of a copy of this program, in a
// folder every user can reach, as "nobody"; the administrator's to call.
inline OtherUserRun runAsNobody(const char* function) {
    OtherUserRun run;
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    if (runuser.isEmpty()) {
        run.cannotRun = true;
        return run;
    }
    QTemporaryDir shared;
    if (!shared.isValid() || ::chmod(QFile::encodeName(shared.path()).constData(), 0755) != 0) {
        run.output = "cannot make a folder for the other user";
        return run;
    }
    const QString program = shared.filePath(QStringLiteral("test-as-nobody"));
    if (!QFile::copy(QCoreApplication::applicationFilePath(), program)) {
        run.output = "cannot copy the test program for the other user";
        return run;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                          program, QString::fromLatin1(function)});
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
        run.output = "the run as the other user did not end: " + child.readAll();
        return run;
    }
    run.output = child.readAll();
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                 run.output.contains("Totals: ") && !run.output.contains("Totals: 0 passed");
    return run;
}

}  // namespace strandel::testing
