// Replacing a file whole: which links at its name are followed, where the
// temporary file goes, and what a failure leaves.
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace {

// Someone else: the links they plant are theirs.
uid_t OtherUser() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

class AtomicFile : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // A folder every user may write, with the sticky bit (as /tmp), where
    // the file is replaced; a victim's folder; a folder of our own.
    for (const char* name : {"shared", "victim", "web"})
      ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromLatin1(name)));
    ASSERT_EQ(chmod(Native("shared").constData(), 01777), 0);
    Write("victim/thesis.txt", "the victim's thesis");
  }
  QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  QByteArray Native(const char* name) const { return QFile::encodeName(Path(name)); }
  void Write(const char* name, const QByteArray& content) const {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  QByteArray Read(const char* name) const {
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
  }
  // A link at `name` to `target`, owned by `owner` (this user by default).
  void Link(const char* target, const char* name, std::optional<uid_t> owner = {}) const {
    ASSERT_EQ(symlink(target, Native(name).constData()), 0) << name;
    if (owner) {
      ASSERT_EQ(lchown(Native(name).constData(), *owner, static_cast<gid_t>(-1)), 0);
    }
  }
  // Every hidden name in the whole tree: a temporary file left behind.
  QStringList Hidden() const {
    QStringList out;
    QDirIterator it(dir.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (QFileInfo(path).fileName().startsWith(u'.')) out.append(path);
    }
    return out;
  }

  QTemporaryDir dir;
};

struct LinkCase {
  const char* name;
  bool otherUser;  // the case gives a link to another user: needs root
  std::function<void(AtomicFile&)> plant;
  // Where the content lands; null when nothing may be written.
  const char* written;
  const char* why;  // part of the reason given for a failure
};

class Links : public AtomicFile, public ::testing::WithParamInterface<LinkCase> {};

// The file is "shared/quorvin.prom", where links were planted first.
TEST_P(Links, AreFollowedOnlyWhenThisUsersOrRoots) {
  const LinkCase& c = GetParam();
  if (c.otherUser && geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  c.plant(*this);
  if (HasFatalFailure()) return;
  const QString path = Path("shared/quorvin.prom");
  QString why;
  const bool ok = platform::ReplaceFile(path, QByteArray("new content\n"), &why);
  if (c.written != nullptr) {
    EXPECT_TRUE(ok) << why.toStdString();
    EXPECT_EQ(Read(c.written), "new content\n");
    EXPECT_TRUE(QFileInfo(path).isSymLink()) << "a link stays a link";
  } else {
    EXPECT_FALSE(ok);
    EXPECT_TRUE(why.contains(QLatin1StringView(c.why))) << why.toStdString();
  }
  EXPECT_EQ(Read("victim/thesis.txt"), "the victim's thesis");
  EXPECT_FALSE(QFileInfo::exists(Path("victim/new.txt")));
  EXPECT_EQ(Hidden(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    AtomicFile, Links,
    ::testing::Values(LinkCase{"OwnLink", false,
                               [](AtomicFile& t) {
                                 t.Write("web/quorvin.prom", "old");
                                 t.Link("../web/quorvin.prom", "shared/quorvin.prom");
                               },
                               "web/quorvin.prom", nullptr},
                      LinkCase{"OwnLinkToAFileNotYetMade", false,
                               [](AtomicFile& t) {
                                 t.Link("../web/quorvin.prom", "shared/quorvin.prom");
                               },
                               "web/quorvin.prom", nullptr},
                      LinkCase{"ChainOfOwnLinks", false,
                               [](AtomicFile& t) {
                                 t.Write("web/b", "old");
                                 t.Link("b", "web/a");
                                 t.Link(qPrintable(t.Path("web/a")), "shared/quorvin.prom");
                               },
                               "web/b", nullptr},
                      LinkCase{"LinkLoop", false,
                               [](AtomicFile& t) {
                                 t.Link("../shared/quorvin.prom", "web/a");
                                 t.Link("../web/a", "shared/quorvin.prom");
                               },
                               nullptr, "Too many levels of symbolic links"},
                      LinkCase{"AnotherUsersLink", true,
                               [](AtomicFile& t) {
                                 t.Link("../victim/thesis.txt", "shared/quorvin.prom", OtherUser());
                               },
                               nullptr, "is a link owned by user"},
                      LinkCase{"AnotherUsersLinkToAFileNotYetMade", true,
                               [](AtomicFile& t) {
                                 t.Link("../victim/new.txt", "shared/quorvin.prom", OtherUser());
                               },
                               nullptr, "is a link owned by user"},
                      LinkCase{"AnotherUsersLinkFurtherAlongAChain", true,
                               [](AtomicFile& t) {
                                 t.Link("../victim/thesis.txt", "web/a", OtherUser());
                                 t.Link("../web/a", "shared/quorvin.prom");
                               },
                               nullptr, "../web/a is a link owned by user"},
                      LinkCase{"AnotherUsersFolderLinkInASharedFolder", true,
                               [](AtomicFile& t) {
                                 t.Link("../victim", "shared/sub", OtherUser());
                                 t.Link("sub/thesis.txt", "shared/quorvin.prom");
                               },
                               nullptr, "the link sub in a shared folder is owned by user"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// In a folder that is not shared, a folder's link is followed whoever owns
// it, as the kernel does: only the file's own name is held to this user.
TEST_F(AtomicFile, AFolderLinkOutsideASharedFolderIsFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  Link("web", "lab", OtherUser());
  ASSERT_TRUE(platform::ReplaceFile(Path("lab/status.json"), QByteArray("{}\n")));
  EXPECT_EQ(Read("web/status.json"), "{}\n");
}

// Content streamed by the caller (an export): all of it or none.
TEST_F(AtomicFile, StreamedContentReplacesTheFileWholeOrNotAtAll) {
  Write("web/rows.csv", "old rows\n");
  ASSERT_EQ(chmod(Native("web/rows.csv").constData(), 0640), 0);
  const auto rows = [](int count) {
    return [count](QIODevice& out) {
      for (int i = 0; i < count; ++i)
        if (out.write(QByteArray::number(i) + '\n') < 0) return false;
      return count > 0;  // no rows: the content could not be made
    };
  };
  QString why;
  EXPECT_FALSE(platform::ReplaceFile(Path("web/rows.csv"), rows(0), &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(Read("web/rows.csv"), "old rows\n");
  EXPECT_EQ(Hidden(), QStringList());

  ASSERT_TRUE(platform::ReplaceFile(Path("web/rows.csv"), rows(100000), &why)) << why.toStdString();
  const QByteArray got = Read("web/rows.csv");
  EXPECT_TRUE(got.startsWith("0\n1\n") && got.endsWith("\n99999\n"));
  EXPECT_EQ(got.count('\n'), 100000);
  EXPECT_EQ(QFileInfo(Path("web/rows.csv")).permissions() & QFileDevice::ReadOther,
            QFileDevice::Permissions());  // kept the old file's mode
  EXPECT_EQ(Hidden(), QStringList());
}

}  // namespace
