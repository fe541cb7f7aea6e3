#pragma once

#include <QIODevice>
#include <QList>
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
//   replaces the target only when it is complete and flushed. That file has
//   no name until then where the file system allows, so a killed save leaves
//   nothing; leftovers of named ones are removed by the next save there.
// - InPlace (a file with several hard links, a file the user may write in a
//   folder the user cannot write, a file whose owner or group a new file of
//   this user could not have — another user's file shared through its group
//   or its access list, or in a sticky folder — and a file mounted on its
//   name): the target itself is rewritten, so every name and the file's
//   owner and metadata stay. The method is chosen before anything is written.
//   Its old content is first copied to the program's state folder
//   ($XDG_STATE_HOME/strandel), with the file's path beside it, so that it
//   outlasts the program being killed (findInterruptedSaves() finds it at the
//   next start); to the user's temporary folder where that folder cannot be
//   used. It is put back when the save fails, and a second ending signal
//   meanwhile waits for that (PostponedEndingSignals); a file the user may
//   write but not read is refused, since no copy can be made. The file is
//   held by a write lock meanwhile: a second save of it is refused.
// - Device (a character device such as /dev/null): written directly.
// A link is followed and its final target saved; the link stays. Another
// user's link in a sticky folder anyone may write is refused, as the
// system's protected-links rule has it. A folder, a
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
    void dropKeptCopy();

    enum class State { Idle, Writing, Done };

    QString m_path;
    Method m_method = Method::Replace;
    State m_state = State::Idle;
    int m_handle = -1;
    int m_lockHandle = -1;   // Replace: the old file, held while it is replaced
    QByteArray m_target;     // the final target, links followed
    QByteArray m_temporary;  // Replace: the new file beside the target
    bool m_hadOldFile = false;
    QByteArray m_keptPath;    // InPlace: the copy of the old content
    int m_keptHandle = -1;    // InPlace: that copy, held while the save lasts
    bool m_recorded = false;  // the copy has the target's path beside it
    unsigned m_oldMode = 0;
    unsigned m_oldOwner = 0;
    unsigned m_oldGroup = 0;
    QString m_restoreError;
    QString m_keptCopy;
};

// A file being rewritten in place when the program was killed (or the machine
// stopped) before the file was complete: the file may be cut short, and its
// old content is in the kept copy.
struct InterruptedSave {
    QString target;
    QString keptCopy;
};

// The saves of that kind the user has not been told of yet, from the
// program's state folder; a copy that a live save (of this program or
// another instance of it) is using is not among them. Removes on the way
// what a save left there that holds nothing the user needs.
QList<InterruptedSave> findInterruptedSaves();
// Marks those as told: the kept copies stay where they are, for the user.
void markInterruptedSavesSeen(const QList<InterruptedSave>& saves);

// For tests that stop a save while it puts old content back: `hook` runs on
// the thread that does so, just before the file is emptied for it. Set before
// any save begins; null (the default) for none.
void setOldContentRestoreHook(void (*hook)());

// Makes a write beyond the file-size limit fail with its cause instead of
// ending the program. Process-wide and lasting; the program calls it at
// start-up, and SaveTarget and the rows' file call it themselves.
void ignoreFileSizeSignal();

}  // namespace strandel
