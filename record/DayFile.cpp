#include "record/DayFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "record/Folders.h"
#include "record/RecordFormat.h"

namespace record {

namespace {

DayFileCheck Judged(DayFileCheck::Verdict verdict, const QString& reason = QString()) {
  DayFileCheck check;
  check.verdict = verdict;
  check.reason = reason;
  return check;
}

// Judges the whole lines [0, end) of a file's bytes.
DayFileCheck JudgeLines(const QByteArray& data, qsizetype end) {
  qsizetype start = 0;
  std::optional<QStringList> columns;
  DayFileCheck::Verdict verdict = DayFileCheck::Verdict::Ours;
  for (int number = 1; start < end; ++number) {
    const qsizetype eol = data.indexOf('\n', start);
    const QByteArray line = data.mid(start, eol - start);
    start = eol + 1;
    if (number == 1) {
      columns = ParseHeader(line);
      // Our rows fit only our own header. An earlier version's, with fewer
      // columns, is still judged row by row: its file may be cut as ours.
      if (columns && IsEarlierHeader(*columns)) {
        verdict = DayFileCheck::Verdict::Earlier;
      } else if (!columns || !IsCurrentHeader(*columns)) {
        return Judged(DayFileCheck::Verdict::NotOurs,
                      QStringLiteral("its first line is not this record's header"));
      }
      continue;
    }
    if (!ParseRow(line, *columns))
      return Judged(DayFileCheck::Verdict::NotOurs,
                    QStringLiteral("its line %1 is not a row of this record").arg(number));
  }
  return Judged(verdict);
}

}  // namespace

namespace {

int OpenNoFollow(const QByteArray& name, int flags) {
  int fd;
  do {
    // O_NONBLOCK: a FIFO swapped in after the check must not hold us up.
    fd = open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Why the thing at a name is not a file we may read, cut or append to;
// empty for a plain file with one name.
QString NotAPlainFile(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a link");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a plain file");
  if (st.st_nlink > 1) return QStringLiteral("it has other names (a hard link)");
  return QString();
}

DayFileCheck NotAFile(const QString& why) {
  DayFileCheck check = Judged(DayFileCheck::Verdict::NotOurs, why);
  check.notAFile = true;
  return check;
}

}  // namespace

DayFileCheck CheckDayFile(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st;
  if (lstat(name.constData(), &st) != 0) {
    if (errno == ENOENT) return Judged(DayFileCheck::Verdict::Missing);
    return Judged(DayFileCheck::Verdict::Unreadable, ErrnoText(errno));
  }
  if (const QString why = NotAPlainFile(st); !why.isEmpty()) return NotAFile(why);
  const int fd = OpenNoFollow(name, O_RDONLY);
  if (fd < 0) {
    if (errno == ELOOP) return NotAFile(QStringLiteral("it is a link"));
    if (errno == ENOENT) return Judged(DayFileCheck::Verdict::Missing);
    return Judged(DayFileCheck::Verdict::Unreadable, ErrnoText(errno));
  }
  QFile file;
  file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
  struct stat opened;
  if (fstat(fd, &opened) != 0) return Judged(DayFileCheck::Verdict::Unreadable, ErrnoText(errno));
  if (const QString why = NotAPlainFile(opened); !why.isEmpty()) return NotAFile(why);
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError)
    return Judged(DayFileCheck::Verdict::Unreadable, file.errorString());

  // What a power cut leaves: NUL bytes where the last blocks' data never
  // arrived, after or inside a last line that was being written.
  qsizetype end = data.size();
  while (end > 0 && data[end - 1] == '\0') --end;
  const qsizetype keep = data.lastIndexOf('\n', end - 1) + 1;
  if (keep == 0) {
    // No whole line: empty, or the start of our header cut short.
    const QByteArray header(kHeader);
    if (!header.startsWith(data.left(end)))
      return Judged(DayFileCheck::Verdict::NotOurs,
                    QStringLiteral("its first line is not this record's header"));
  }
  DayFileCheck check = JudgeLines(data, keep);
  if (check.verdict == DayFileCheck::Verdict::Ours ||
      check.verdict == DayFileCheck::Verdict::Earlier) {
    check.keepBytes = keep;
    check.cutBytes = data.size() - keep;
  }
  check.device = opened.st_dev;
  check.inode = opened.st_ino;
  return check;
}

CutResult CutDayFile(const QString& path, const DayFileCheck& check) {
  const int fd = OpenNoFollow(QFile::encodeName(path), O_WRONLY);
  if (fd < 0) return errno == ELOOP || errno == ENOENT ? CutResult::Changed : CutResult::Failed;
  struct stat st;
  CutResult result = CutResult::Changed;
  if (fstat(fd, &st) != 0) {
    result = CutResult::Failed;
  } else if (NotAPlainFile(st).isEmpty() && st.st_dev == check.device && st.st_ino == check.inode &&
             st.st_size == check.keepBytes + check.cutBytes) {
    int cut;
    do {
      cut = ftruncate(fd, static_cast<off_t>(check.keepBytes));
    } while (cut != 0 && errno == EINTR);
    result = cut == 0 ? CutResult::Cut : CutResult::Failed;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return result;
}

AppendFile::~AppendFile() {
  Close();
}

AppendFile::AppendFile(AppendFile&& other) noexcept {
  *this = std::move(other);
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

bool AppendFile::Open(const QString& path, bool create) {
  Close();
  const int fd =
      OpenNoFollow(QFile::encodeName(path), O_WRONLY | O_APPEND | (create ? O_CREAT | O_EXCL : 0));
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  if (!NotAPlainFile(st).isEmpty()) {
    // Put at the name since it was judged: not ours, as a link is.
    close(fd);
    errno = ELOOP;
    return false;
  }
  fd_ = fd;
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  size_ = st.st_size;
  return true;
}

bool AppendFile::Append(const QByteArray& bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  ssize_t written;
  do {
    written = write(fd_, bytes.constData(), static_cast<size_t>(bytes.size()));
  } while (written < 0 && errno == EINTR);
  if (written == bytes.size()) {
    size_ += written;
    return true;
  }
  const int error = written < 0 ? errno : ENOSPC;
  // A short write leaves part of a line: take it back, so that the file
  // ends with a whole row. Should that fail too, the next start cuts it.
  if (written > 0 && ftruncate(fd_, static_cast<off_t>(size_)) != 0) size_ += written;
  errno = error;
  return false;
}

bool AppendFile::Unchanged() const {
  if (fd_ < 0) return false;
  struct stat open;
  struct stat named;
  if (fstat(fd_, &open) != 0 || lstat(QFile::encodeName(path_).constData(), &named) != 0)
    return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino && named.st_dev == device_ &&
         named.st_ino == inode_ && open.st_size == size_;
}

int AppendFile::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void AppendFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace record
