// Whether a display can be had, decided as Qt would decide it: the offscreen
// platform counts, an X display counts when it answers, a Wayland display
// when its socket takes a connection.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>

#include "options/DisplayCheck.h"

extern char** environ;

namespace {

QProcessEnvironment Env(std::initializer_list<std::pair<const char*, QString>> values) {
  QProcessEnvironment env;
  for (const auto& [name, value] : values) env.insert(QString::fromLatin1(name), value);
  return env;
}

options::DisplayCheck Check(const QProcessEnvironment& env, const QString& platform = QString()) {
  options::CommandLine options;
  options.platform = platform;
  return options::CheckDisplay(options, env);
}

// An X server of the test's own, when the machine has Xvfb.
class XServer {
 public:
  // `noreset`: see below; without it the server starts over whenever its
  // last client leaves, as a kiosk's X started by xinit does.
  explicit XServer(bool noreset = true) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    int fds[2];
    if (xvfb.isEmpty() || pipe(fds) != 0) return;
    const std::string path = xvfb.toStdString();
    const std::string fd = std::to_string(fds[1]);
    // -noreset: an X server with no client left starts over, refusing
    // connections meanwhile, and each check here connects and leaves.
    const char* argv[] = {path.c_str(), "-displayfd", fd.c_str(),   "-nolisten", "tcp",
                          "-screen",    "0",          "320x240x24", nullptr,     nullptr};
    if (noreset) argv[8] = "-noreset";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawn(&pid_, path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      pid_ = 0;
      close(fds[0]);
      return;
    }
    // Xvfb writes its display's number once it takes clients, then a line
    // end: read both, as Xvfb ends when the line end finds no reader.
    QByteArray number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.isEmpty()) display_ = QStringLiteral(":%1").arg(QString::fromLatin1(number));
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const QString& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  QString display_;
};

TEST(DisplayCheck, TheOffscreenPlatformCountsAsADisplay) {
  EXPECT_TRUE(Check(Env({{"QT_QPA_PLATFORM", "offscreen"}})).available);
  EXPECT_TRUE(Check(Env({{"QT_QPA_PLATFORM", "offscreen:fontconfig"}})).available);
  // -platform wins over the environment, as in Qt.
  const auto check = Check(Env({{"QT_QPA_PLATFORM", "xcb"}}), QStringLiteral("offscreen"));
  EXPECT_TRUE(check.available);
  EXPECT_EQ(check.platform, "offscreen");
  EXPECT_FALSE(Check(Env({{"QT_QPA_PLATFORM", "offscreen"}}), QStringLiteral("xcb")).available);
}

TEST(DisplayCheck, NoDisplayIsSaidInOneLine) {
  struct Case {
    QProcessEnvironment env;
    const char* said;
  } cases[] = {
      {Env({}), "DISPLAY is not set"},
      {Env({{"QT_QPA_PLATFORM", "xcb"}}), "DISPLAY is not set"},
      {Env({{"DISPLAY", ":87"}}), "the X display \":87\" does not answer"},
      {Env({{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "/nonexistent"}}),
       "no Wayland display at /nonexistent/wayland-0; DISPLAY is not set"},
      {Env({{"QT_QPA_PLATFORM", "wayland"}}), "XDG_RUNTIME_DIR is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const options::DisplayCheck check = Check(c.env);
    EXPECT_FALSE(check.available);
    EXPECT_TRUE(check.reason.contains(QLatin1String(c.said))) << check.reason.toStdString();
    EXPECT_FALSE(check.reason.contains(u'\n'));
    EXPECT_TRUE(check.reason.contains(QLatin1String("QT_QPA_PLATFORM=offscreen")));
  }
}

TEST(DisplayCheck, AnXDisplayCountsWhenItAnswers) {
  XServer server;
  if (server.display().isEmpty()) GTEST_SKIP() << "no Xvfb to be an X display (Debian's xvfb)";
  const auto plain = Check(Env({{"DISPLAY", server.display()}}));
  EXPECT_TRUE(plain.available) << plain.reason.toStdString();
  // -display names it when $DISPLAY does not.
  options::CommandLine options;
  options.display = server.display();
  EXPECT_TRUE(options::CheckDisplay(options, Env({{"DISPLAY", ":87"}})).available);
  // Wayland first in a Wayland session; X11 after it when Wayland is not there.
  const auto check = Check(Env({{"XDG_SESSION_TYPE", "wayland"},
                                {"XDG_RUNTIME_DIR", "/nonexistent"},
                                {"DISPLAY", server.display()}}));
  EXPECT_TRUE(check.available);
  EXPECT_EQ(check.platform, "xcb");
}

// libxcb's calls a test makes of its own, opened as the check opens it.
class Xcb {
 public:
  struct Cookie {
    unsigned int sequence;
  };
  struct AtomReply {
    uint8_t responseType, pad;
    uint16_t sequence;
    uint32_t length, atom;
  };
  Xcb() : lib_(dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL)) {
    if (!lib_) return;
    connect = reinterpret_cast<void* (*)(const char*, int*)>(dlsym(lib_, "xcb_connect"));
    hasError = reinterpret_cast<int (*)(void*)>(dlsym(lib_, "xcb_connection_has_error"));
    disconnect = reinterpret_cast<void (*)(void*)>(dlsym(lib_, "xcb_disconnect"));
    internAtom = reinterpret_cast<Cookie (*)(void*, uint8_t, uint16_t, const char*)>(
        dlsym(lib_, "xcb_intern_atom"));
    atomReply = reinterpret_cast<AtomReply* (*)(void*, Cookie, void**)>(
        dlsym(lib_, "xcb_intern_atom_reply"));
  }
  ~Xcb() {
    if (lib_) dlclose(lib_);
  }
  bool Usable() const { return connect && hasError && disconnect && internAtom && atomReply; }
  // The atom `name` on a connection (made when `make`), 0 when the server
  // has none or the connection broke.
  uint32_t Atom(void* connection, const char* name, bool make) {
    AtomReply* reply =
        atomReply(connection,
                  internAtom(connection, make ? 0 : 1, uint16_t(std::strlen(name)), name), nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
  }
  void* (*connect)(const char*, int*) = nullptr;
  int (*hasError)(void*) = nullptr;
  void (*disconnect)(void*) = nullptr;
  Cookie (*internAtom)(void*, uint8_t, uint16_t, const char*) = nullptr;
  AtomReply* (*atomReply)(void*, Cookie, void**) = nullptr;

 private:
  void* lib_;
};

// A kiosk's X server (started by xinit, Quorvin its only client) starts
// over whenever its last client leaves, refusing connections meanwhile.
// The check keeps its connection until Qt has its own: the server never
// finds itself without a client between the two, so it never starts over
// under Qt's connect or another copy's check. A start-over forgets every
// atom, which is how the test sees one.
TEST(DisplayCheck, TheCheckKeepsAKiosksServerFromStartingOver) {
  XServer server(false);
  if (server.display().isEmpty()) GTEST_SKIP() << "no Xvfb to be an X display (Debian's xvfb)";
  Xcb xcb;
  if (!xcb.Usable()) GTEST_SKIP() << "no libxcb to look at the server with";
  const QByteArray display = server.display().toLocal8Bit();
  // A client before Quorvin (the kiosk's session script) marks the server.
  void* before = xcb.connect(display.constData(), nullptr);
  ASSERT_EQ(xcb.hasError(before), 0);
  ASSERT_NE(xcb.Atom(before, "QUORVIN_TEST_MARK", true), 0u);
  options::DisplayCheck check = Check(Env({{"DISPLAY", server.display()}}));
  ASSERT_TRUE(check.available) << check.reason.toStdString();
  // It leaves; the check's connection is still open, as until Qt connects.
  xcb.disconnect(before);
  void* qt = nullptr;
  for (int i = 0; i < 50; ++i) {
    qt = xcb.connect(display.constData(), nullptr);
    if (xcb.hasError(qt) == 0) break;
    xcb.disconnect(qt);
    qt = nullptr;
    usleep(20000);
  }
  ASSERT_NE(qt, nullptr);
  check.connection.reset();
  EXPECT_NE(xcb.Atom(qt, "QUORVIN_TEST_MARK", false), 0u) << "the server started over";
  xcb.disconnect(qt);
}

TEST(DisplayCheck, AWaylandDisplayCountsWhenItsSocketTakesAConnection) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const QProcessEnvironment env = Env({{"QT_QPA_PLATFORM", "wayland;xcb"},
                                       {"XDG_RUNTIME_DIR", runtime.path()},
                                       {"WAYLAND_DISPLAY", "wayland-test"}});
  EXPECT_FALSE(Check(env).available);

  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(runtime.filePath(QStringLiteral("wayland-test")));
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  const auto check = Check(env);
  EXPECT_TRUE(check.available) << check.reason.toStdString();
  EXPECT_EQ(check.platform, "wayland");
  // A GNOME session keeps Qt on X11 unless told otherwise.
  EXPECT_FALSE(Check(Env({{"XDG_SESSION_TYPE", "wayland"},
                          {"XDG_CURRENT_DESKTOP", "GNOME"},
                          {"XDG_RUNTIME_DIR", runtime.path()},
                          {"WAYLAND_DISPLAY", "wayland-test"}}))
                   .available);
  close(fd);
}

}  // namespace
