/*
 * Keeps the writer's unsent batches as numbered files in one folder, with an in-memory map of each
 * file's bytes and lines. Open rebuilds the map from disk; Add, Oldest, Remove and SetAside keep
 * it current. The totals and the cap follow the map, and every lost line goes into a counter that
 * the caller drains.
 */
#include "influx/Spool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace influx {
namespace {

constexpr char kSuffix[] = ".lp";
constexpr char kSetAside[] = "set-aside";

}  // namespace

Spool::Spool(QString folder, int64_t capBytes) : folder_(std::move(folder)), capBytes_(capBytes) {}

QString Spool::PathOf(uint64_t sequence) const {
  // The sequence is zero-padded to 16 digits (42 gives "0000000000000042.lp"), so sorting by name
  // is sorting by sequence.
  return folder_ + QStringLiteral("/%1%2").arg(sequence, 16, 10, QLatin1Char('0')).arg(kSuffix);
}

QString Spool::SetAsideFolder() const {
  return folder_ + u'/' + QLatin1String(kSetAside);
}

bool Spool::Open(QString* why) {
  QDir dir;
  if (!dir.mkpath(folder_) ||
      !QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
    *why = QStringLiteral("the spool's folder %1 cannot be made").arg(folder_);
    return false;
  }
  const QDir spool(folder_);
  if (!spool.isReadable()) {
    *why = QStringLiteral("the spool's folder %1 cannot be read").arg(folder_);
    return false;
  }
  files_.clear();
  bytes_ = lines_ = 0;
  // QDir::Files leaves out the set-aside folder. Names that are not a number, or are 0, and files
  // that cannot be opened are passed over.
  const QStringList names =
      spool.entryList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    bool ok = false;
    const uint64_t sequence = name.chopped(int(qstrlen(kSuffix))).toULongLong(&ok);
    if (!ok || sequence == 0) continue;
    QFile file(spool.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray lines = file.readAll();
    const Entry entry{lines.size(), lines.count('\n')};
    files_.insert(sequence, entry);
    bytes_ += entry.bytes;
    lines_ += entry.lines;
    // Numbering carries on after the largest sequence found, so a new batch never takes an old
    // file's name.
    next_ = std::max(next_, sequence + 1);
  }
  return true;
}

bool Spool::Add(const QByteArray& lines, std::optional<uint64_t> keep, QString* why) {
  // The sequence is used up even when the write fails, so numbers can be skipped.
  const uint64_t sequence = next_++;
  QSaveFile file(PathOf(sequence));
  if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size() || !file.commit()) {
    *why = QStringLiteral("a batch cannot be written into the spool %1: %2")
               .arg(folder_, file.errorString());
    dropped_ += lines.count('\n');
    return false;
  }
  const Entry entry{lines.size(), lines.count('\n')};
  files_.insert(sequence, entry);
  bytes_ += entry.bytes;
  lines_ += entry.lines;
  // Example: cap 100, batch 1 (60 bytes, in flight as keep), batch 2 (30), new batch 3 (40). The
  // total of 130 skips batch 1 and drops batch 2, and at 100 the loop stops. The new batch itself
  // is never dropped, even when it alone exceeds the cap.
  while (bytes_ > capBytes_ && files_.size() > 1) {
    auto oldest = files_.begin();
    if (keep && oldest.key() == *keep) ++oldest;
    if (oldest == files_.end() || oldest.key() == sequence) break;
    dropped_ += oldest->lines;
    const uint64_t gone = oldest.key();
    QFile::remove(PathOf(gone));
    Forget(gone);
  }
  return true;
}

std::optional<Spool::Batch> Spool::Oldest() {
  while (!files_.isEmpty()) {
    const uint64_t sequence = files_.firstKey();
    QFile file(PathOf(sequence));
    if (file.open(QIODevice::ReadOnly)) return Batch{sequence, file.readAll()};
    dropped_ += files_.first().lines;
    Forget(sequence);
  }
  return std::nullopt;
}

// Bookkeeping only: the file on disk is left to the caller.
void Spool::Forget(uint64_t sequence) {
  const auto it = files_.find(sequence);
  if (it == files_.end()) return;
  bytes_ -= it->bytes;
  lines_ -= it->lines;
  files_.erase(it);
}

void Spool::Remove(uint64_t sequence) {
  QFile::remove(PathOf(sequence));
  Forget(sequence);
}

void Spool::SetAside(uint64_t sequence) {
  QDir().mkpath(SetAsideFolder());
  const QString name = QFileInfo(PathOf(sequence)).fileName();
  const QString target = SetAsideFolder() + u'/' + name;
  // QFile::rename does not overwrite, so a same-named leftover is removed first. If the rename
  // still fails, the file is deleted so that it is not sent again.
  QFile::remove(target);
  if (!QFile::rename(PathOf(sequence), target)) QFile::remove(PathOf(sequence));
  Forget(sequence);
  QDir aside(SetAsideFolder());
  const QStringList kept =
      aside.entryList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files, QDir::Name);
  // Names sort by sequence, so with 25 set-aside files the first 5, the oldest, are removed.
  for (qsizetype i = 0; i + kSetAsideKept < kept.size(); ++i) aside.remove(kept[i]);
}

int64_t Spool::TakeDroppedLines() {
  const int64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

}  // namespace influx
