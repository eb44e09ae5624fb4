#include "outputs/ModuleList.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/AtomicFile.h"

namespace outputs {

namespace {

constexpr char kLockName[] = ".modules.lock";
// Another program holds the list's lock only while it rewrites two small
// files: a lock still held after this long is given up on.
constexpr int kLockTries = 50;
constexpr int kLockTryMs = 20;

// The list's lock, held while this object lives. Never follows a link.
class ListLock {
 public:
  ListLock(const QString& folder, QString* why) {
    const QByteArray path = QFile::encodeName(folder + u'/' + QLatin1String(kLockName));
    fd_ = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      if (why) *why = QStringLiteral("%1: %2").arg(QFile::decodeName(path), qt_error_string(errno));
      return;
    }
    for (int i = 0; i < kLockTries; ++i) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK) break;
      QThread::msleep(kLockTryMs);
    }
    if (why) *why = QStringLiteral("another program keeps %1 locked").arg(QFile::decodeName(path));
  }
  ~ListLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

bool Running(int64_t pid) {
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Local time with its offset always written as +hh:mm, as every other file
// of Quorvin's writes it (Qt's ISO text writes "Z" for UTC).
QString SinceText(const QDateTime& since) {
  const int offset = since.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  return since.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
         (offset < 0 ? u'-' : u'+') +
         QStringLiteral("%1:%2")
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QJsonObject ToJson(const ModuleEntry& e) {
  return QJsonObject{{QStringLiteral("module"), e.module},
                     {QStringLiteral("serial"), e.serial},
                     {QStringLiteral("port"), e.port},
                     {QStringLiteral("simulated"), e.simulated},
                     {QStringLiteral("picture"), e.picture},
                     {QStringLiteral("status"), e.status},
                     {QStringLiteral("prometheus"), e.prometheus},
                     {QStringLiteral("pid"), static_cast<qint64>(e.pid)},
                     {QStringLiteral("user"), e.user},
                     {QStringLiteral("since"), SinceText(e.since)}};
}

// Rewrites the list: the entries read, less those `drop` says and those of
// ended programs, plus `add` when given; sorted by module.
bool Rewrite(const QString& folder, const std::function<bool(const QJsonObject&)>& drop,
             const ModuleEntry* add, QString* why) {
  if (!QDir().mkpath(folder)) {
    if (why) *why = QStringLiteral("cannot make the folder %1").arg(folder);
    return false;
  }
  ListLock lock(folder, why);
  if (!lock.Held()) return false;
  const QString path = folder + u'/' + QLatin1String(kModuleListName);
  std::vector<QJsonObject> entries;
  QFile file(path);
  // A list that is missing or not ours is started again: it holds only
  // what running programs can write again.
  if (file.open(QIODevice::ReadOnly)) {
    const QJsonObject top = QJsonDocument::fromJson(file.read(1 << 20)).object();
    if (top.value(QStringLiteral("version")).toInt() == 1) {
      for (const QJsonValue& value : top.value(QStringLiteral("modules")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (!Running(entry.value(QStringLiteral("pid")).toInteger())) continue;
        if (drop(entry)) continue;
        entries.push_back(entry);
      }
    }
  }
  if (add) entries.push_back(ToJson(*add));
  std::sort(entries.begin(), entries.end(), [](const QJsonObject& a, const QJsonObject& b) {
    return a.value(QStringLiteral("module")).toString() <
           b.value(QStringLiteral("module")).toString();
  });
  QJsonArray modules;
  for (const QJsonObject& entry : entries) modules.append(entry);
  const QJsonObject top{{QStringLiteral("version"), 1}, {QStringLiteral("modules"), modules}};
  return platform::ReplaceFile(path, QJsonDocument(top).toJson(QJsonDocument::Indented), why);
}

}  // namespace

bool ListModule(const QString& folder, const ModuleEntry& entry, QString* why) {
  return Rewrite(
      folder,
      [&entry](const QJsonObject& e) {
        // The same module's entry left by a program that ended or lost its
        // lock; the simulated module of that name is another module.
        return e.value(QStringLiteral("pid")).toInteger() == entry.pid ||
               (e.value(QStringLiteral("module")).toString() == entry.module &&
                e.value(QStringLiteral("simulated")).toBool() == entry.simulated);
      },
      &entry, why);
}

bool UnlistModule(const QString& folder, int64_t pid, QString* why) {
  return Rewrite(
      folder,
      [pid](const QJsonObject& e) { return e.value(QStringLiteral("pid")).toInteger() == pid; },
      nullptr, why);
}

}  // namespace outputs
