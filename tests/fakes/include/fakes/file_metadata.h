#pragma once

// What the saving tests read of a file and set on it: its bytes, its status,
// an extended attribute and its access control list (through the acl
// package's tools, as a user would set one); what a folder holds, and the
// temporary folder where an in-place save keeps the old content.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace strandel::testing {

inline QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// The file's status, links followed; st_ino 0 when there is none.
inline struct stat statOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_ino = 0;
    return info;
}

inline QByteArray attributeOf(const QString& path, const char* name) {
    QByteArray value(4096, '\0');
    const ssize_t size =
        ::getxattr(QFile::encodeName(path).constData(), name, value.data(), value.size());
    return size < 0 ? QByteArray() : value.left(size);
}

// The access control list in getfacl's text, or nothing when the tool is missing.
inline QByteArray aclOf(const QString& path) {
    QProcess getfacl;
    getfacl.start(QStringLiteral("getfacl"),
                  {QStringLiteral("--omit-header"), QStringLiteral("--absolute-names"),
                   QStringLiteral("--numeric"), path});
    if (!getfacl.waitForFinished() || getfacl.exitCode() != 0)
        return {};
    return getfacl.readAllStandardOutput();
}

// Adds `entries` to the access list, or to a folder's default list.
inline bool setAcl(const QString& path, const QString& entries, bool folderDefault = false) {
    QStringList arguments;
    if (folderDefault)
        arguments << QStringLiteral("-d");
    arguments << QStringLiteral("-m") << entries << path;
    QProcess setfacl;
    setfacl.start(QStringLiteral("setfacl"), arguments);
    return setfacl.waitForFinished() && setfacl.exitStatus() == QProcess::NormalExit &&
           setfacl.exitCode() == 0;
}

// Every entry of `folder`, hidden ones included, by name.
inline QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDir::Name | QDir::IgnoreCase);
}

// What a save keeps of old content in `folder` when that is both the user's
// temporary folder and holds the program's state folder (`state`): the
// entries of the one and of the program's own folder in the other.
inline QStringList keptEntriesOf(const QString& folder) {
    QStringList entries = entriesOf(folder);
    entries.removeOne(QStringLiteral("state"));
    for (const QString& name : entriesOf(folder + QStringLiteral("/state/strandel")))
        entries.append(QStringLiteral("state/strandel/") + name);
    return entries;
}

// The user's temporary folder and the program's state folder, private to one
// test, where an in-place save keeps the old content; empty again once a save
// is over. Any user may write it, so that a save run as another user keeps
// its copy there too.
class KeptFolder {
public:
    KeptFolder() : m_oldTemporary(qgetenv("TMPDIR")), m_oldState(qgetenv("XDG_STATE_HOME")) {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(statePath()));
    }
    ~KeptFolder() {
        qputenv("TMPDIR", m_oldTemporary);
        if (m_oldState.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", m_oldState);
    }
    KeptFolder(const KeptFolder&) = delete;
    KeptFolder& operator=(const KeptFolder&) = delete;
    QString path() const { return m_dir.path(); }
    // XDG_STATE_HOME; the program keeps its copies in "strandel" there.
    QString statePath() const { return m_dir.filePath(QStringLiteral("state")); }
    QString keptCopiesPath() const { return statePath() + QStringLiteral("/strandel"); }
    // Both folders' entries, those of the state folder as "state/strandel/NAME".
    QStringList entries() const { return keptEntriesOf(m_dir.path()); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldTemporary;
    QByteArray m_oldState;
};

}  // namespace strandel::testing
