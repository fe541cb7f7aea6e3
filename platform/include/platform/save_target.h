#pragma once

#include <QIODevice>
#include <QString>

namespace strandel {

// The file a save writes, on the system's file calls, so that a failure never
// costs the user the file that was there before. Owned by the results file
// writer for one save: begin(), the writes, then commit() or discard().
//
// How the content reaches the target depends on the target:
// - Replace (a new name, or a regular file in a folder the user may write
//   whose owner and group the user may give a new file): the content goes to
//   a new file beside the target, which takes the old file's owner and group,
//   its extended attributes and access control list and its mode bits exactly
//   (only set-user-ID and set-group-ID drop, as any write drops them), and
//   replaces the target only when it is complete and flushed.
// - InPlace (a file with several hard links, a file the user may write in a
//   folder the user cannot write, a file whose owner or group a new file of
//   this user could not have — another user's file shared through its group
//   or its access list, or in a sticky folder — and a file mounted on its
//   name): the target itself is rewritten, so every name and the file's
//   owner and metadata stay. The method is chosen before anything is written.
//   Its old content is first copied to the user's temporary folder and put
//   back when the save fails; a file the user may write but not read is
//   refused, since no copy can be made.
// - Device (a character device such as /dev/null): written directly.
// A link is followed and its final target saved; the link stays. A folder, a
// pipe, a socket, a block device, a link that loops and a file the user may
// not write are refused.
//
// Writes go out whole or fail with the system's cause in errorString(); a
// file-size limit fails a write with its cause instead of ending the program.
class SaveTarget final : public QIODevice {
public:
    enum class Method { Replace, InPlace, Device };

    explicit SaveTarget(QString path);
    // Discards whatever was not committed.
    ~SaveTarget() override;
    SaveTarget(const SaveTarget&) = delete;
    SaveTarget& operator=(const SaveTarget&) = delete;

    // Examines the target, chooses the method and opens what the content is
    // written to. False, with the cause in errorString(), when the target
    // cannot be saved; nothing has changed then.
    bool begin();
    // Puts the written content in the target's place. False, with the cause in
    // errorString(), when that failed; discard() then puts things back.
    bool commit();
    // Gives up what was written: removes the new file, or puts the old
    // content back in place. False when the old content could not be put
    // back: restoreError() says why, keptCopy() names the file that holds it.
    bool discard();

    QString restoreError() const { return m_restoreError; }
    QString keptCopy() const { return m_keptCopy; }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool fail(int error);
    bool fail(const QString& cause);
    bool beginReplace(const QByteArray& target, bool exists);
    bool beginInPlace(const QByteArray& target);
    bool keepOwnerAndGroup();
    bool restoreOldContent();
    void closeHandle();

    enum class State { Idle, Writing, Done };

    QString m_path;
    Method m_method = Method::Replace;
    State m_state = State::Idle;
    int m_handle = -1;
    int m_lockHandle = -1;   // Replace: the old file, held while it is replaced
    QByteArray m_target;     // the final target, links followed
    QByteArray m_temporary;  // Replace: the new file beside the target
    bool m_hadOldFile = false;
    QByteArray m_keptPath;  // InPlace: the copy of the old content
    unsigned m_oldMode = 0;
    unsigned m_oldOwner = 0;
    unsigned m_oldGroup = 0;
    QString m_restoreError;
    QString m_keptCopy;
};

// Makes a write beyond the file-size limit fail with its cause instead of
// ending the program. Process-wide and lasting; the program calls it at
// start-up, and SaveTarget and the rows' file call it themselves.
void ignoreFileSizeSignal();

}  // namespace strandel
