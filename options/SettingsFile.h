// The settings files as files: which ones Quorvin reads, whether each can be
// read, and how one is changed by hand's rules, one key at a time.
//
// QSettings reads the files (options/Options.h) but cannot write one without
// rewriting all of it: comments gone, keys sorted, values re-quoted. What
// the program writes into the user's file (the Alarms dialog's Apply) goes
// through WithIniValues instead, which touches only the lines of the keys it
// sets and reads back, through QSettings, as exactly the values given.
//
// How QSettings' INI reader takes a value (the rules WithIniValues writes
// by, and the ones docs/alarms.md gives a person writing the file):
//   - outside double quotes, ';' ends the value (the rest of the line is a
//     comment), a ',' splits it into a list, blanks around it are dropped,
//     and '"' and '\' are taken as quoting and escapes, not kept;
//   - inside double quotes everything is kept, ';', ',' and '#' included,
//     except that '\"' is a quote, '\\' a backslash, '\n' and '\t' a line
//     end and a tab;
//   - '#' means nothing anywhere: it is no comment;
//   - a value that starts with '@' is read as a typed value (@String(...));
//     '@@' is one '@'.
#ifndef QUORVIN_OPTIONS_SETTINGSFILE_H
#define QUORVIN_OPTIONS_SETTINGSFILE_H

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "options/Options.h"

namespace options {

// Every settings file QSettings reads for Quorvin, the first one winning:
// the user's (~/.config/quorvin/quorvin.conf, and the organisation's
// ~/.config/quorvin.conf), then the same two in each folder of
// $XDG_CONFIG_DIRS. Call after SetIdentity (options/Options.h).
QStringList SettingsFilePaths();

// The file of what Quorvin remembers between runs for `module` (the set
// point for the start-up), which is no setting: state.conf in the module's
// folder (ModuleProfile::Folder) of StateFolder(). The folder may not exist
// yet.
QString StateFilePath(const ModuleProfile& module = {});

// Where `module`'s running set-point program is saved for a restart:
// program-LABEL.json beside its state file (program-default.json,
// program-oven.json), one file a module, so that no module resumes, pauses
// or ends another's program.
QString ProgramStatePath(const ModuleProfile& module = {});

// An earlier version saved every module's program in one state.program.json
// beside the state file. For the default module only, and only while it has
// no file of its own, that file becomes its own (it is moved, so it is read
// once); a named module never takes it. Returns one sentence for the log
// when a file was taken, or could not be, else "".
QString TakeEarlierProgramState(const ModuleProfile& module);

// Every settings file of SettingsFilePaths that can be read, as one
// read-only QSettings in which the first file wins, key by key, as with
// QSettings' own fallbacks. Those would open whatever is at a file's name
// and block for good on a FIFO; here each file is read only when it is a
// regular file that opens (UnreadableFiles), into one private copy that
// QSettings reads at once and that is then removed; a quote or a line that
// one file leaves open is closed before the next file's text. Nothing is ever
// written through Store(): the settings are those at construction. Call
// after SetIdentity.
class ReadableSettings {
 public:
  ReadableSettings();
  ~ReadableSettings();
  ReadableSettings(const ReadableSettings&) = delete;
  ReadableSettings& operator=(const ReadableSettings&) = delete;

  QSettings& Store() { return *store_; }

 private:
  std::unique_ptr<QTemporaryFile> merged_;
  std::unique_ptr<QSettings> store_;
};

// A settings file that is there but cannot be read: QSettings skips it
// without a word.
struct UnreadableFile {
  QString path;
  QString why;  // "is a folder, not a file", "cannot be read: Permission denied", ...
};

// The files of `paths` that exist (or are a link) and cannot be read as a
// file: a folder, a FIFO or device (which QSettings would block on or
// misread), a link to nothing, a file without read permission. A file that
// is not there is no fault. Opens each readable one for a moment, never
// blocking.
std::vector<UnreadableFile> UnreadableFiles(const QStringList& paths);

// `value` as QSettings' INI reader reads it back unchanged: as it is when
// nothing in it is special to the reader, otherwise in double quotes with
// '"' and '\' escaped, a leading '@' doubled. Tabs and line ends are written
// as escapes; other control characters are not expected.
QString IniValue(const QString& value);

// `text`, an INI file's content, with each key of `values` in `group` set
// to its value (already in the file's form: IniValue). A key already there
// has its value replaced in place (the last of several, which is the one
// QSettings reads), keeping what surrounds it on its line; a key not there
// is added at the end of the group's last section, and a group not there
// is added at the end of the file. Every other byte is kept: comments,
// blank lines, other groups, the order of keys, the line ends. Keys are
// plain names (no '/', '=', ';', blanks or escapes).
QByteArray WithIniValues(const QByteArray& text, const QString& group,
                         const std::vector<std::pair<QString, QString>>& values);

// Whether the line that gives `key` of `group` (the first of the readable
// files of `paths` that has it) means something else than it reads: a
// value that the file's rules read as `read` though the line holds more
// or other text, such as a ';' that began a comment, quotes taken away or
// a blank lost after a ','. Returns one line saying so, naming the file,
// the line's text and what was read; none when the line holds `read`
// plainly or in the double quotes of IniValue, or when no file has the key.
std::optional<QString> MisreadValue(const QStringList& paths, const QString& group,
                                    const QString& key, const QString& read);

// The text of `key` in `group` of the INI file at `path`, read from the file
// as it is now: QSettings keeps each file it has read and reads it again
// only when its size or time changed, so a file replaced by one of the same
// size within the same millisecond would read as the old one. Blanks around
// the value are dropped, a value in double quotes is unquoted (with '\'
// escapes), and a ';' outside quotes ends it. Nothing when the file, the
// group or the key is not there (the last line giving the key counts).
std::optional<QString> FreshIniValue(const QString& path, const QString& group, const QString& key);

// Sets each key of `values` (plain values, quoted here by IniValue) in
// `group` of the INI file at `path` as WithIniValues does, and replaces the
// file in one step (platform::ReplaceFile): a reader or a crash
// finds the old file or the new one. The file and its folder are made when
// missing. False when it cannot, with the reason in `why`; the file is then
// as it was. Blocks for one read and one write of the file.
bool SetIniValues(const QString& path, const QString& group,
                  const std::vector<std::pair<QString, QString>>& values, QString* why);

}  // namespace options

#endif
