// The lock: one holder at a time, let go with its holder; a module's lock
// says who holds it, as data, and only users who may open the module can
// open it, take it or keep it; a user's own lock guards its folder too; a
// link at its name is never followed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "platform/FileLock.h"

namespace {

using platform::FileLock;
using State = FileLock::State;

// Runs `body` in a child process, optionally as another user: its exit
// code, or -1. The child reports through its exit code only.
template <typename Body>
int InChild(Body body, uid_t uid = 0, gid_t gid = 0, std::vector<gid_t> groups = {},
            bool switchUser = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (switchUser &&
        (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      _exit(99);
    _exit(body());
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Holds the lock at `path` in a process of its own until Release, as
// another program would.
struct OtherHolder {
  pid_t pid = -1;
  int release[2] = {-1, -1};
  OtherHolder(const QString& path, const QString& words) {
    int taken[2];
    EXPECT_EQ(pipe(taken), 0);
    EXPECT_EQ(pipe(release), 0);
    pid = fork();
    if (pid == 0) {
      FileLock lock(path, FileLock::Kind::Group);
      const char ok = lock.Take(words) == State::Held ? 'y' : 'n';
      (void)!write(taken[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    char ok = 0;
    EXPECT_EQ(read(taken[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    close(taken[0]);
    close(taken[1]);
  }
  void Release() {
    (void)!write(release[1], "x", 1);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~OtherHolder() {
    if (pid > 0) Release();
    close(release[0]);
    close(release[1]);
  }
};

mode_t ModeOf(const QString& path) {
  struct stat st {};
  lstat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

TEST(ModuleLock, OneHolderAtATimeWhoseWordsAreShownAsData) {
  QTemporaryDir dir;
  const QString path = dir.filePath("quorvin-module-bath.lock");
  EXPECT_EQ(FileLock::Holder(path), std::nullopt);
  {
    OtherHolder other(path, "Quorvin (module bath, process 1, user lab)");
    EXPECT_EQ(FileLock::Holder(path), "Quorvin (module bath, process 1, user lab)");
    FileLock mine(path, FileLock::Kind::Group);
    EXPECT_EQ(mine.Take("me"), State::Taken);
    EXPECT_FALSE(mine.Held());
    EXPECT_EQ(mine.HeldBy(), "Quorvin (module bath, process 1, user lab)");
    other.Release();
    // Its holder gone, however it went, the lock is free again.
    EXPECT_EQ(mine.Take("me"), State::Held);
    EXPECT_EQ(FileLock::Holder(path), "me");
  }
  EXPECT_EQ(FileLock::Holder(path), std::nullopt);
  // Only the module's users may open it: no one else can hold it.
  EXPECT_EQ(ModeOf(path), 0660);
}

TEST(ModuleLock, AHoldersLineIsQuotedBoundedAndCleaned) {
  const struct {
    QString line;
    QString shown;
  } cases[] = {
      {"Quorvin (module bath)", "\"Quorvin (module bath)\""},
      {"", "another program"},
      {"say \"hi\"\x1b[2J", "\"say \\\"hi\\\"?[2J\""},
      {QString(300, u'x'), u'"' + QString(120, u'x') + "...\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::HolderQuoted(c.line), c.shown) << c.line.toStdString();
}

TEST(ModuleLock, ALinkAtItsNameIsNotFollowed) {
  QTemporaryDir dir;
  const QString victim = dir.filePath("victim");
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("the victim's\n");
  file.close();
  for (const FileLock::Kind kind : {FileLock::Kind::Group, FileLock::Kind::Owner}) {
    const QString path = dir.filePath("quorvin-module-default.lock");
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(victim, path));
    FileLock lock(path, kind);
    EXPECT_EQ(lock.Take("me"), State::Failed);
    EXPECT_FALSE(lock.Error().isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "the victim's\n");
    file.close();
  }
}

// A user's own lock: the folder is locked too, so a second copy is kept
// out even when the file is deleted; a folder renamed away and made anew is
// seen and the lock taken there.
TEST(OwnerLock, TheFolderGuardsAndAReplacedFolderIsTakenAgain) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("quorvin");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + "/.lock";
  FileLock first(path, FileLock::Kind::Owner);
  ASSERT_EQ(first.Take(), State::Held);
  EXPECT_EQ(ModeOf(path), 0600);
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(InChild([&] {
              FileLock second(path, FileLock::Kind::Owner);
              return second.Take() == State::Taken ? 0 : 1;
            }),
            0);
  EXPECT_EQ(first.Verify(), State::Held);
  ASSERT_TRUE(QDir().rename(folder, dir.filePath("old")));
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_EQ(first.Verify(), State::Held);
  EXPECT_EQ(InChild([&] {
              FileLock third(path, FileLock::Kind::Owner);
              return third.Take() == State::Taken ? 0 : 1;
            }),
            0);
}

// As the users it concerns: a user outside the module's group can neither
// take the lock nor keep its holder out, whether the file is there or not;
// a member of the group takes it; a lock file that an earlier version left
// open to all is put right by its owner, and one of a stranger's open to
// all is not used.
TEST(ModuleLock, OnlyTheModulesGroupCanHoldIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the lock as other users";
  constexpr uid_t kStranger = 65534;
  constexpr uid_t kMember = 4243;
  constexpr gid_t kNogroup = 65534;
  constexpr gid_t kModuleGroup = 4242;  // the lock folder's group, as dialout is
  QTemporaryDir dir;
  const QString folder = dir.filePath("locks");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray folderName = QFile::encodeName(folder);
  ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  ASSERT_EQ(chown(folderName.constData(), 0, kModuleGroup), 0);
  ASSERT_EQ(chmod(folderName.constData(), 03775), 0);
  const QString path = folder + "/quorvin-module-default.lock";

  const auto takeAndHold = [&](const char* words) {
    return [&path, words] {
      FileLock lock(path, FileLock::Kind::Group);
      return lock.Take(words) == State::Held ? 0 : 1;
    };
  };
  // Not there yet: a stranger cannot make it.
  EXPECT_EQ(InChild(takeAndHold("maintenance, do not touch"), kStranger, kNogroup, {}, true), 1);
  {
    FileLock service(path, FileLock::Kind::Group);
    ASSERT_EQ(service.Take("the service"), State::Held);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, kModuleGroup);
  }
  // There, and free: a stranger cannot open it to hold it.
  EXPECT_EQ(InChild(takeAndHold("maintenance, do not touch"), kStranger, kNogroup, {}, true), 1);
  EXPECT_EQ(FileLock::Holder(path), std::nullopt);
  EXPECT_EQ(InChild(takeAndHold("a member"), kMember, kNogroup, {kModuleGroup}, true), 0);

  // An earlier version's file, open to all: its owner puts it right.
  ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0666), 0);
  {
    FileLock service(path, FileLock::Kind::Group);
    ASSERT_EQ(service.Take("the service"), State::Held);
    EXPECT_EQ(ModeOf(path), 0660);
  }
  // A stranger's file in a folder open to all (/run/lock without the
  // package): not used, so its maker keeps no one out.
  const QString open = dir.filePath("open");
  ASSERT_TRUE(QDir().mkpath(open));
  ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 01777), 0);
  const QString planted = open + "/quorvin-module-default.lock";
  EXPECT_EQ(InChild(
                [&] {
                  const int fd = ::open(QFile::encodeName(planted).constData(),
                                        O_RDWR | O_CREAT | O_EXCL, 0644);
                  return fd >= 0 && fchmod(fd, 0644) == 0 ? 0 : 1;
                },
                kStranger, kNogroup, {}, true),
            0);
  FileLock service(planted, FileLock::Kind::Group);
  EXPECT_EQ(service.Take("the service"), State::Failed);
  EXPECT_TRUE(service.Error().contains("a user who may not open the module"))
      << service.Error().toStdString();
}

}  // namespace
