// The module's lock: one holder in the whole system, who says who it is;
// the kernel lets it go with its holder; a link at its name is never
// followed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/HolderLock.h"

namespace {

// Holds the lock at `path` in a process of its own until `release` is
// written to, as another program would.
struct OtherHolder {
  pid_t pid = -1;
  int release[2] = {-1, -1};
  OtherHolder(const QString& path, const QString& words) {
    int taken[2];
    EXPECT_EQ(pipe(taken), 0);
    EXPECT_EQ(pipe(release), 0);
    pid = fork();
    if (pid == 0) {
      platform::HolderLock lock(path);
      const char ok = lock.TryTake(words) ? 'y' : 'n';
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

TEST(HolderLock, OneHolderAtATimeWhoSaysWhoItIs) {
  QTemporaryDir dir;
  const QString path = dir.filePath("quorvin-module-bath.lock");
  EXPECT_EQ(platform::HolderLock::Holder(path), QString());
  {
    OtherHolder other(path, "Quorvin (module bath, process 1, user lab)");
    EXPECT_EQ(platform::HolderLock::Holder(path), "Quorvin (module bath, process 1, user lab)");
    platform::HolderLock mine(path);
    EXPECT_FALSE(mine.TryTake("me"));
    EXPECT_FALSE(mine.Held());
    EXPECT_EQ(mine.HeldBy(), "Quorvin (module bath, process 1, user lab)");
    other.Release();
    // Its holder gone, however it went, the lock is free again.
    EXPECT_TRUE(mine.TryTake("me"));
    EXPECT_EQ(platform::HolderLock::Holder(path), "me");
  }
  EXPECT_EQ(platform::HolderLock::Holder(path), QString());
  // Any user may take it next, and say so.
  EXPECT_EQ(QFile::permissions(path) & QFileDevice::WriteOther, QFileDevice::WriteOther);
}

TEST(HolderLock, ALinkAtItsNameIsNotFollowed) {
  QTemporaryDir dir;
  const QString victim = dir.filePath("victim");
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("the victim's\n");
  file.close();
  const QString path = dir.filePath("quorvin-module-default.lock");
  ASSERT_TRUE(QFile::link(victim, path));
  platform::HolderLock lock(path);
  QString why;
  EXPECT_FALSE(lock.TryTake("me", &why));
  EXPECT_FALSE(why.isEmpty());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "the victim's\n");
}

}  // namespace
