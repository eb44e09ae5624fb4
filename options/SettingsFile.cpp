#include "options/SettingsFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <map>

#include "platform/AtomicFile.h"

namespace options {

QStringList SettingsFilePaths() {
  const QString org = QCoreApplication::organizationName();
  const QString appFile =
      org + u'/' + QCoreApplication::applicationName() + QStringLiteral(".conf");
  const QString orgFile = org + QStringLiteral(".conf");
  // The user's folder first, then $XDG_CONFIG_DIRS: QSettings' order, the
  // application's file before the organisation's in each scope.
  const QStringList bases =
      QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
  QStringList paths;
  if (bases.isEmpty()) return paths;
  paths << bases.front() + u'/' + appFile << bases.front() + u'/' + orgFile;
  for (const QString& name : {appFile, orgFile})
    for (qsizetype i = 1; i < bases.size(); ++i) paths << bases[i] + u'/' + name;
  return paths;
}

QString StateFilePath(const ModuleProfile& module) {
  return module.Folder(StateFolder()) + QStringLiteral("/state.conf");
}

QString ProgramStatePath(const ModuleProfile& module) {
  return module.Folder(StateFolder()) + QStringLiteral("/program-%1.json").arg(module.Label());
}

QString TakeEarlierProgramState(const ModuleProfile& module) {
  if (module.Named()) return QString();
  const QString earlier = module.Folder(StateFolder()) + QStringLiteral("/state.program.json");
  const QString own = ProgramStatePath(module);
  const QFileInfo earlierInfo(earlier);
  if (!earlierInfo.exists() && !earlierInfo.isSymLink()) return QString();
  if (QFileInfo(own).exists()) return QString();
  if (!QFile::rename(earlier, own))
    return QStringLiteral(
               "the program state %1 of an earlier version cannot be moved to %2; it "
               "is not read")
        .arg(earlier, own);
  return QStringLiteral(
             "the program state %1 of an earlier version, kept for every module, is "
             "now the default module's (%2)")
      .arg(earlier, own);
}

namespace {

// The files of `paths` that are there and can be read, in their order.
QStringList ReadablePaths(const QStringList& paths) {
  const std::vector<UnreadableFile> unreadable = UnreadableFiles(paths);
  QStringList readable;
  for (const QString& path : paths)
    if (QFileInfo::exists(path) &&
        std::none_of(unreadable.begin(), unreadable.end(),
                     [&](const UnreadableFile& bad) { return bad.path == path; }))
      readable << path;
  return readable;
}

}  // namespace

namespace {
bool EndsInsideQuotes(const QByteArray& text);
}  // namespace

ReadableSettings::ReadableSettings() : merged_(std::make_unique<QTemporaryFile>()) {
  const QStringList readable = ReadablePaths(SettingsFilePaths());
  // QSettings takes the last of a key written twice and merges a group
  // written twice: the files from the last to the first, one after the
  // other, read as the fallbacks are.
  QByteArray text;
  for (qsizetype i = readable.size() - 1; i >= 0; --i) {
    QFile file(readable[i]);
    if (!file.open(QIODevice::ReadOnly)) continue;
    // A group opened in the file before does not run on into this one.
    text += "\n[General]\n" + file.readAll();
    // Nor does a quote a file leaves open (read alone, its value runs to
    // the file's end), nor a backslash at its very end: a blank line ends
    // a line that a backslash carried on.
    if (EndsInsideQuotes(text)) text += '"';
    text += "\n\n";
  }
  if (merged_->open()) {
    merged_->write(text);
    merged_->flush();
    store_ = std::make_unique<QSettings>(merged_->fileName(), QSettings::IniFormat);
    // Read now and kept in memory: the copy need not outlive this, and
    // QSettings reads a file again only when something is written.
    store_->contains(QStringLiteral("General"));
    merged_.reset();
  } else {
    // No temporary folder: the files themselves, as Qt reads them.
    store_ = std::make_unique<QSettings>();
  }
}

ReadableSettings::~ReadableSettings() = default;

std::vector<UnreadableFile> UnreadableFiles(const QStringList& paths) {
  std::vector<UnreadableFile> found;
  for (const QString& path : paths) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (lstat(name.constData(), &st) != 0) {
      // Not there is no fault; a folder on the way that cannot be searched
      // hides a file that may well be there.
      if (errno != ENOENT && errno != ENOTDIR)
        found.push_back({path, QStringLiteral("cannot be read: %1").arg(strerror(errno))});
      continue;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (stat(name.constData(), &st) != 0) {
      found.push_back({path, link && errno == ENOENT
                                 ? QStringLiteral("is a link to nothing")
                                 : QStringLiteral("cannot be read: %1").arg(strerror(errno))});
    } else if (S_ISDIR(st.st_mode)) {
      found.push_back({path, QStringLiteral("is a folder, not a file")});
    } else if (!S_ISREG(st.st_mode)) {
      found.push_back({path, QStringLiteral("is not a file")});
    } else {
      const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0)
        found.push_back({path, QStringLiteral("cannot be read: %1").arg(strerror(errno))});
      else
        close(fd);
    }
  }
  return found;
}

QString IniValue(const QString& value) {
  bool plain = value.isEmpty() || (!value.front().isSpace() && !value.back().isSpace());
  for (const QChar c : value)
    if (c == u';' || c == u',' || c == u'"' || c == u'\\' || c.unicode() < 0x20) plain = false;
  const QString at = value.startsWith(u'@') ? QStringLiteral("@") : QString();
  if (plain) return at + value;
  QString quoted = QStringLiteral("\"") + at;
  for (const QChar c : value) {
    if (c == u'\\' || c == u'"') {
      quoted += u'\\';
      quoted += c;
    } else if (c == u'\n') {
      quoted += QStringLiteral("\\n");
    } else if (c == u'\r') {
      quoted += QStringLiteral("\\r");
    } else if (c == u'\t') {
      quoted += QStringLiteral("\\t");
    } else {
      quoted += c;
    }
  }
  return quoted + u'"';
}

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One line as QSettings reads it: a line may go on past a line end inside
// quotes or after a backslash, and a ';' outside quotes ends it (what
// follows is a comment, which is no line here).
struct IniLine {
  qsizetype start;
  qsizetype end;     // exclusive: at the line end, the comment's ';', or the text's end
  qsizetype equals;  // the first '=', or -1
};

std::vector<IniLine> IniLines(const QByteArray& text) {
  std::vector<IniLine> lines;
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (true) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    const qsizetype start = i;
    qsizetype equals = -1;
    bool quoted = false;
    bool comment = false;
    while (i < n) {
      const char c = text[i++];
      if (c == '=') {
        if (equals < 0) equals = i - 1;
      } else if (c == '\n' || c == '\r') {
        if (!quoted) {
          --i;
          break;
        }
      } else if (c == '\\') {
        if (i < n) {
          const char escaped = text[i++];
          if (i < n &&
              ((escaped == '\n' && text[i] == '\r') || (escaped == '\r' && text[i] == '\n')))
            ++i;
        }
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ';') {
        if (i == start + 1) {
          while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
          comment = true;
          break;
        }
        if (!quoted) {
          --i;
          break;
        }
      }
    }
    if (!comment) lines.push_back({start, i, equals});
  }
  return lines;
}

// Whether QSettings, reading `text`, would still be inside double quotes
// at its end: its last line runs to the end with a quote left open.
bool EndsInsideQuotes(const QByteArray& text) {
  const std::vector<IniLine> lines = IniLines(text);
  if (lines.empty() || lines.back().end != text.size()) return false;
  bool quoted = false;
  for (qsizetype i = lines.back().start; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      quoted = !quoted;
  }
  return quoted;
}

QByteArray Trimmed(const QByteArray& text, qsizetype from, qsizetype to) {
  return text.mid(from, to - from).trimmed();
}

// The group a line that starts with '[' opens: up to the ']', blanks
// around it dropped.
QByteArray GroupName(const QByteArray& text, const IniLine& line) {
  qsizetype close = text.indexOf(']', line.start);
  if (close < 0 || close >= line.end) close = line.end;
  return Trimmed(text, line.start + 1, close);
}

// Past the physical line that `at` is on, its trailing comment and its line
// end included.
qsizetype PastLine(const QByteArray& text, qsizetype at) {
  while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  return at;
}

}  // namespace

QByteArray WithIniValues(const QByteArray& text, const QString& group,
                         const std::vector<std::pair<QString, QString>>& values) {
  const QByteArray eol =
      text.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
  const QByteArray wanted = group.toUtf8();
  std::map<QByteArray, const IniLine*> keyLines;  // the last line of each key in the group
  const IniLine* lastInGroup = nullptr;           // of the group's last section
  bool inGroup = false;
  const std::vector<IniLine> lines = IniLines(text);
  for (const IniLine& line : lines) {
    if (text[line.start] == '[') {
      inGroup = GroupName(text, line) == wanted;
      if (inGroup) lastInGroup = &line;
    } else if (inGroup) {
      lastInGroup = &line;
      if (line.equals >= 0) keyLines[Trimmed(text, line.start, line.equals)] = &line;
    }
  }

  // Edits from the end of the text back, so that earlier offsets hold.
  std::map<qsizetype, std::pair<qsizetype, QByteArray>, std::greater<>> edits;  // at: (length, new)
  QByteArray added;
  for (const auto& [key, value] : values) {
    const auto found = keyLines.find(key.toUtf8());
    if (found == keyLines.end()) {
      added += key.toUtf8() + '=' + value.toUtf8() + eol;
      continue;
    }
    const IniLine& line = *found->second;
    qsizetype from = line.equals + 1;
    qsizetype to = line.end;
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    edits[from] = {to - from, value.toUtf8()};
  }
  QByteArray out = text;
  // What goes between the text and lines added at its end, so that they
  // start a line of their own: nothing after a line end; a line end; and
  // after a last line that a quote leaves open, or that a backslash carries
  // on over its line end, what ends that line first (a line end, a closing
  // quote), as the reader needs.
  QByteArray separator = eol;
  for (const QByteArray& end :
       {QByteArray(), eol, QByteArray("\"") + eol, eol + '"' + eol, eol + eol}) {
    const QByteArray probe = text + end + "x=" + eol;
    const std::vector<IniLine> probed = IniLines(probe);
    if (!probed.empty() && probed.back().start == text.size() + end.size()) {
      separator = end;
      break;
    }
  }
  if (!added.isEmpty()) {
    if (lastInGroup) {
      const qsizetype at = PastLine(text, lastInGroup->end);
      // The group's last line may be the file's last.
      if (at == text.size()) added.prepend(separator);
      edits[at] = {0, added};
    } else {
      QByteArray section = separator;
      if (!text.isEmpty()) section += eol;
      section += '[' + wanted + ']' + eol + added;
      edits[text.size()] = {0, section};
    }
  }
  for (const auto& [at, edit] : edits) out.replace(at, edit.first, edit.second);
  return out;
}

std::optional<QString> FreshIniValue(const QString& path, const QString& group,
                                     const QString& key) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray all = file.readAll();
  const QByteArray wantedGroup = group.toUtf8();
  const QByteArray wantedKey = key.toUtf8();
  // Lines, groups and keys as the editor (WithIniValues) and QSettings
  // tell them apart.
  std::optional<QString> found;
  bool inGroup = false;
  for (const IniLine& line : IniLines(all)) {
    if (all[line.start] == '[') {
      inGroup = GroupName(all, line) == wantedGroup;
      continue;
    }
    if (!inGroup || line.equals < 0 || Trimmed(all, line.start, line.equals) != wantedKey) continue;
    const QString text = QString::fromUtf8(Trimmed(all, line.equals + 1, line.end));
    QString value;
    bool quoted = false;
    // Blanks are dropped only outside quotes, as QSettings drops them.
    qsizetype firstQuoted = -1, pastQuoted = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar c = text[i];
      if (c == u'"') {
        quoted = !quoted;
        if (quoted && firstQuoted < 0) firstQuoted = value.size();
        if (!quoted) pastQuoted = value.size();
      } else if (quoted && c == u'\\' && i + 1 < text.size()) {
        // The escapes IniValue writes, as QSettings reads them.
        const QChar e = text[++i];
        value += e == u'n' ? QChar(u'\n') : e == u'r' ? QChar(u'\r') : e == u't' ? QChar(u'\t') : e;
      } else {
        value += c;
      }
    }
    if (firstQuoted < 0) {
      value = value.trimmed();
    } else {
      if (pastQuoted < firstQuoted) pastQuoted = value.size();
      value = value.left(firstQuoted).trimmed() + value.mid(firstQuoted, pastQuoted - firstQuoted) +
              value.mid(pastQuoted).trimmed();
    }
    // A leading '@' is written doubled (IniValue), and read back single.
    if (value.startsWith(QStringLiteral("@@"))) value.remove(0, 1);
    found = value;
  }
  return found;
}

std::optional<QString> MisreadValue(const QStringList& paths, const QString& group,
                                    const QString& key, const QString& read) {
  const QByteArray wantedGroup = group.toUtf8();
  const QByteArray wantedKey = key.toUtf8();
  for (const QString& path : ReadablePaths(paths)) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = file.readAll();
    std::optional<QByteArray> raw;  // the last line of the key: the one read
    bool inGroup = false;
    for (const IniLine& line : IniLines(text)) {
      if (text[line.start] == '[') {
        inGroup = GroupName(text, line) == wantedGroup;
      } else if (inGroup && line.equals >= 0 &&
                 Trimmed(text, line.start, line.equals) == wantedKey) {
        // To the end of the physical line: a comment after a ';' included.
        qsizetype end = line.end;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        raw = Trimmed(text, line.equals + 1, end);
      }
    }
    if (!raw) continue;
    const QString written = QString::fromUtf8(*raw);
    QString quoted = IniValue(read);
    if (!quoted.startsWith(u'"')) quoted = u'"' + quoted + u'"';
    if (written == IniValue(read) || written == quoted) return std::nullopt;
    return QStringLiteral(
               "%1/%2 in %3 is written %4, which the settings file reads as \"%5\"; to "
               "mean the text as it stands, put it in double quotes, with \\\" for each "
               "quote and \\\\ for each backslash in it")
        .arg(group, key, path, written, read);
  }
  return std::nullopt;
}

bool SetIniValues(const QString& path, const QString& group,
                  const std::vector<std::pair<QString, QString>>& values, QString* why) {
  QByteArray text;
  QFile old(path);
  if (old.exists()) {
    if (!old.open(QIODevice::ReadOnly)) {
      *why = old.errorString();
      return false;
    }
    text = old.readAll();
  }
  std::vector<std::pair<QString, QString>> quoted;
  for (const auto& [key, value] : values) quoted.emplace_back(key, IniValue(value));
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    *why = QStringLiteral("cannot make the folder %1").arg(folder);
    return false;
  }
  return platform::ReplaceFile(path, WithIniValues(text, group, quoted), why);
}

}  // namespace options
