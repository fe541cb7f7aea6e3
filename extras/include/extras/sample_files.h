#pragma once

// The sample files that ship in the program folder's "Samples" folder: the
// record of them made at the first start, the command that loads them, and
// the scrambling that the record is stored with.

#include "platform/platform.h"
#include "platform/settings_store.h"
#include "sources/source_file_list.h"

#include <QString>

namespace strandel {

// The key that scrambles the record of sample files, unless the setting
// "ScrambleKey" holds another.
inline const QString kSampleKey = QStringLiteral("vellumar");

// The question asked after the sample files were added.
inline const QString kOpenSampleFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

// The scrambling on bytes: each byte code c (1 to 255) becomes c + k, less 255
// when that passes 255, with k the code of the key's next byte (the key starts
// again after its last byte; an empty key changes nothing). Throws Failure on a
// NUL byte, which the scrambling cannot carry (it would come back as 255).
// Lets the window's events in now and then through `eventLoop`.
QByteArray ScrambleBytes(const QByteArray& plain, const QByteArray& key, EventLoop& eventLoop);

// The exact inverse of ScrambleBytes for codes 1 to 255: d becomes d - k, plus
// 255 when that falls below 1. Throws Failure on a NUL byte, which
// ScrambleBytes never produces.
QByteArray UnscrambleBytes(const QByteArray& scrambled, const QByteArray& key,
                           EventLoop& eventLoop);

// Scrambles the UTF-8 bytes of `text` with those of `key`, so that any path
// survives. The result holds one character per scrambled byte, with the byte's
// code (1 to 255, as Latin-1), so it can be stored as text in the settings.
QString EncodeText(const QString& text, const QString& key, EventLoop& eventLoop);

// The exact inverse of EncodeText. Throws Failure when `text` cannot be a
// result of EncodeText (a character code of 0 or above 255, or bytes that do
// not unscramble to UTF-8).
QString DecodeText(const QString& text, const QString& key, EventLoop& eventLoop);

// The sample folder: the program folder followed by "/Samples".
QString sampleFolder(const QString& programFolder);

// The key the sample record is scrambled with.
QString sampleKey(SettingsStore& settings);

// Lists the sample folder, joins the full paths of its files with "|",
// scrambles the text with sampleKey() and stores it in the setting
// "Snapshot", also when no file was found. A failure is thrown before anything
// is stored.
void RecordSampleFiles(const Platform& platform, SettingsStore& settings);

// Reads the record from "Snapshot", unscrambles it with sampleKey() and adds
// to `list` every recorded file that still exists and is not listed yet
// (exact, case-sensitive), unchanged. Then asks whether to open the sample
// folder (caption `caption`, Yes and No, no icon) and on Yes opens the
// program folder's "Samples/" in the file manager. A failure is thrown at
// once: rows added before it stay, the question is not asked.
void LoadSampleFiles(SourceFileList& list, const Platform& platform, SettingsStore& settings,
                     const QString& caption);

}  // namespace strandel
