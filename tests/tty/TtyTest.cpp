// The real driver library over the real libserialport on a real kernel tty
// (tests/tty/Rig.h), with the module played on the pty's master: the
// program as a process of its own, and the program's window in this
// process. Each test runs in a process of its own (ctest), so each has a
// world of its own; where the world cannot be made, the tests are skipped.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/MainWindow.h"
#include "link/D2XX4XE.h"
#include "platform/Context.h"
#include "platform/Forms.h"
#include "platform/MessageLoop.h"
#include "tests/tty/Rig.h"

namespace {

using tty::NowMs;
using tty::PlayedModule;

std::string worldMissing;  // why the tests cannot run here; empty when they can

#define REQUIRE_WORLD() \
  if (!worldMissing.empty()) GTEST_SKIP() << worldMissing

const std::vector<std::string> kStartUpFrames = {"#X01\r", "*X01\r",       "*R01\r",
                                                 "*R02\r", "*P01200096\r", "*P022000C8\r"};
const std::string kReading = "*X01\r";

// A figure for docs/performance.md, printed where `ctest -V` shows it.
void Figure(const std::string& what, double value, const std::string& unit) {
  std::printf("figure: %s: %.2f %s\n", what.c_str(), value, unit.c_str());
  ::testing::Test::RecordProperty(what, std::to_string(value) + " " + unit);
}

std::vector<std::string> Bytes(const std::vector<PlayedModule::Frame>& frames) {
  std::vector<std::string> bytes;
  for (const auto& f : frames) bytes.push_back(f.bytes);
  return bytes;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- the program as a process

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// An ordinary user in the dialout group, as an operator set up by the README.
User Operator() {
  User u;
  const passwd* nobody = getpwnam("nobody");
  const group* dialout = getgrnam("dialout");
  u.uid = nobody != nullptr ? nobody->pw_uid : 65534;
  u.gid = nobody != nullptr ? nobody->pw_gid : 65534;
  u.groups = {dialout != nullptr ? dialout->gr_gid : 20};
  return u;
}

void BecomeUser(const User& user) {
  if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 ||
      setuid(user.uid) != 0) {
    _exit(126);
  }
}

class Program {
 public:
  // Starts build/quorvin with the modem-line shim and the spy library in
  // front, on Qt's offscreen platform, its data folder in `folder`.
  // `environment`, when given, replaces the desktop-like one below (the
  // shim, the spy and the sanitizer's options are added to it); `mask` is
  // the umask the program starts with.
  Program(const QString& folder, const std::string& name, const User* user = nullptr,
          std::vector<std::string> arguments = {},
          const std::vector<std::string>* environment = nullptr, mode_t mask = 022,
          std::string binary = QUORVIN_BINARY)
      : spyLog_(folder.toStdString() + "/" + name + ".spy"),
        output_(folder.toStdString() + "/" + name + ".out") {
    const std::string data = folder.toStdString();
    std::vector<std::string> env = {
        "QT_QPA_PLATFORM=offscreen",
        "HOME=" + data,
        "XDG_DATA_HOME=" + data,
        "XDG_RUNTIME_DIR=" + data,
        // The modules' locks, for every user's copies, in the test's folder.
        "QUORVIN_LOCK_DIR=" + data + "/locks",
        "PATH=/usr/bin:/bin",
    };
    if (environment != nullptr) env = *environment;
    env.push_back("LD_PRELOAD=" QUORVIN_MODEM_SHIM ":" QUORVIN_SPY);
    env.push_back("QUORVIN_SPY_LOG=" + spyLog_);
    // A sanitizer build has its run-time first all the same.
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, 1);
      dup2(out, 2);
      umask(mask);
      if (user != nullptr) BecomeUser(*user);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<char*> argv = {binary.data()};
      for (std::string& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(binary.c_str(), argv.data(), envp.data());
      dprintf(2, "cannot start %s: %s\n", binary.c_str(), strerror(errno));
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  bool Running() {
    int status = 0;
    return !ended_ && waitpid(pid_, &status, WNOHANG) == 0;
  }
  // SIGTERM, as Ctrl-C or a shutdown sends it; the exit status, or -1 when
  // it has not ended within `timeoutMs`.
  int Terminate(double timeoutMs = 5000) {
    kill(pid_, SIGTERM);
    const double end = NowMs() + timeoutMs;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (NowMs() > end) return -1;
      usleep(20000);
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string SpyLog() const { return ReadText(spyLog_); }
  std::string Output() const { return ReadText(output_); }

 private:
  std::string spyLog_;
  std::string output_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// How long each CPU figure is measured: 10 s, or QUORVIN_TTY_MEASURE_S.
double MeasureMs() {
  const char* seconds = getenv("QUORVIN_TTY_MEASURE_S");
  return seconds != nullptr && atof(seconds) > 0 ? atof(seconds) * 1000.0 : 10000.0;
}

// The CPU the program uses over `ms` of wall time, in percent of one core.
double CpuPercent(pid_t pid, double ms) {
  const double cpu0 = tty::ProcessCpuMs(pid);
  const double t0 = NowMs();
  usleep(static_cast<useconds_t>(ms * 1000));
  return 100.0 * (tty::ProcessCpuMs(pid) - cpu0) / (NowMs() - t0);
}

class TtyProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_WORLD();
    ASSERT_TRUE(folder.isValid());
    chmod(folder.path().toLocal8Bit().constData(), 0777);
  }
  QTemporaryDir folder;
};

TEST_F(TtyProgramTest, StartsRefreshesAndStopsAndASecondCopyIsKeptOutByTheModuleLock) {
  PlayedModule module;
  ASSERT_FALSE(module.Plug().empty());
  // One folder of locks for every user, as /run/lock is.
  const QString locks = folder.path() + QStringLiteral("/locks");
  ASSERT_TRUE(QDir().mkpath(locks));
  ASSERT_EQ(chmod(QFile::encodeName(locks).constData(), 01777), 0);
  Program program(folder.path(), "first");
  ASSERT_TRUE(PlayedModule::WaitFor([&] { return module.Count(kReading) >= 4; }, 15000))
      << program.Output();

  const std::vector<PlayedModule::Frame> frames = module.Frames();
  const std::vector<std::string> bytes = Bytes(frames);
  ASSERT_GE(bytes.size(), kStartUpFrames.size() + 3);
  EXPECT_EQ(std::vector<std::string>(bytes.begin(), bytes.begin() + 6), kStartUpFrames);
  for (size_t i = 6; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], kReading) << i;
  for (size_t i = 7; i < frames.size(); ++i)
    EXPECT_NEAR(frames[i].atMs - frames[i - 1].atMs, 2000.0, 250.0) << "refresh period";

  // An operator's own open of the port fails with EBUSY: the port is
  // theirs by group and mode, and the first copy holds it exclusively.
  const User user = Operator();
  const pid_t child = fork();
  if (child == 0) {
    BecomeUser(user);
    const int fd = open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EBUSY) << "errno of the operator's open";

  // A second copy started by that operator finds the module's lock held:
  // it speaks to no bridge, and its box names the holder (demo mode).
  Program second(folder.path(), "second", &user);
  ASSERT_TRUE(PlayedModule::WaitFor(
      [&] {
        return second.Output().find("in use by \"Quorvin (module default, process ") !=
               std::string::npos;
      },
      10000))
      << second.Output();
  usleep(1000 * 1000);
  EXPECT_EQ(second.SpyLog(), "");
  EXPECT_EQ(second.Terminate(), 0) << second.Output();

  const size_t before = module.Frames().size();
  EXPECT_EQ(program.Terminate(), 0) << program.Output();
  const std::vector<std::string> after = Bytes(module.Frames());
  ASSERT_GE(after.size(), before + 2);
  EXPECT_EQ(after[after.size() - 2], "*Z02\r");
  EXPECT_EQ(after.back(), "#Z02\r");
}

// Two modules whose bridges carry one serial number, in two USB ports,
// named by the settings: each program reads and stops its own module only,
// writes files of its own, and goes on while the other's bridge is pulled.
TEST_F(TtyProgramTest, TwoModulesOfOneSerialNumberRunSideBySideEachOnItsOwnBridge) {
  PlayedModule bath("noise=0", {"ttyUSB0", "1-1.2"});
  PlayedModule oven("noise=0,temp=30", {"ttyUSB1", "1-1.3"});
  ASSERT_FALSE(bath.Plug().empty());
  ASSERT_FALSE(oven.Plug().empty());
  const QString locks = folder.path() + QStringLiteral("/locks");
  ASSERT_TRUE(QDir().mkpath(locks));
  ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/.config/quorvin")));
  QFile settings(folder.path() + QStringLiteral("/.config/quorvin/quorvin.conf"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[module.bath]\nport=1-1.2\n[module.oven]\nport=1-1.3\nserial=S9040401\n");
  settings.close();

  Program first(folder.path(), "bath", nullptr, {"--module", "bath"});
  Program second(folder.path(), "oven", nullptr, {"--module", "oven"});
  ASSERT_TRUE(PlayedModule::WaitFor(
      [&] { return bath.Count(kReading) >= 3 && oven.Count(kReading) >= 3; }, 20000))
      << first.Output() << second.Output();
  for (const char* file : {"/quorvin/status-bath.json", "/quorvin/status-oven.json",
                           "/quorvin/quorvin-bath.prom", "/quorvin/quorvin-oven.prom",
                           "/Webpict-bath.jpg", "/Webpict-oven.jpg", "/quorvin/modules.json"})
    EXPECT_TRUE(QFile::exists(folder.path() + QString::fromLatin1(file))) << file;

  // Bath's bridge pulled: the oven reads on.
  bath.Unplug();
  const size_t ovenBefore = oven.Count(kReading);
  ASSERT_TRUE(PlayedModule::WaitFor([&] { return oven.Count(kReading) >= ovenBefore + 3; }, 10000))
      << second.Output();
  ASSERT_TRUE(first.Running()) << first.Output();

  // Plugged back into a socket no module names, the bath's bridge is never
  // spoken to: its program takes back only a bridge in its own port.
  const size_t bathFramesBefore = bath.Frames().size();
  bath.MoveTo({"ttyUSB0", "1-1.4"});
  ASSERT_FALSE(bath.Plug().empty());
  usleep(4000 * 1000);
  EXPECT_EQ(bath.Frames().size(), bathFramesBefore);

  EXPECT_EQ(first.Terminate(), 0) << first.Output();
  EXPECT_EQ(second.Terminate(), 0) << second.Output();
  const std::vector<std::string> ovenFrames = Bytes(oven.Frames());
  ASSERT_GE(ovenFrames.size(), 2u);
  EXPECT_EQ(ovenFrames[ovenFrames.size() - 2], "*Z02\r");
  EXPECT_EQ(ovenFrames.back(), "#Z02\r");
  // Every frame the bath's bridge had came from its own program: its
  // start-up once, and never the oven's stop.
  const std::vector<std::string> bathFrames = Bytes(bath.Frames());
  ASSERT_GE(bathFrames.size(), kStartUpFrames.size());
  EXPECT_EQ(std::vector<std::string>(bathFrames.begin(), bathFrames.begin() + 6), kStartUpFrames);
  EXPECT_EQ(std::count(bathFrames.begin(), bathFrames.end(), std::string("*Z02\r")), 0);
}

TEST_F(TtyProgramTest, ALostModuleCostsNoProcessorAndTheReadingsResumeWhenItIsBack) {
  PlayedModule module;
  ASSERT_FALSE(module.Plug().empty());
  Program program(folder.path(), "program");
  ASSERT_TRUE(PlayedModule::WaitFor([&] { return module.Count(kReading) >= 3; }, 15000))
      << program.Output();

  module.SetSilent(true);
  const double silent = CpuPercent(program.Pid(), MeasureMs());
  Figure("CPU while the module is silent (% of one core)", silent, "%");
  EXPECT_LT(silent, 10.0) << "a busy loop";
  module.SetSilent(false);

  module.Unplug();
  const double unplugged = CpuPercent(program.Pid(), MeasureMs());
  Figure("CPU while the bridge is unplugged (% of one core)", unplugged, "%");
  EXPECT_LT(unplugged, 10.0) << "a busy loop";
  ASSERT_TRUE(program.Running()) << program.Output();

  ASSERT_FALSE(module.Plug().empty());
  const double pluggedAt = NowMs();
  // Readings resume within two refreshes.
  ASSERT_TRUE(PlayedModule::WaitFor([&] { return module.Count(kReading, 2) >= 1; }, 4500));
  double first = 0;
  for (const auto& f : module.Frames())
    if (f.plug == 2 && f.bytes == kReading && first == 0) first = f.atMs - pluggedAt;
  Figure("plugged back to the first reading frame on the new tty", first, "ms");
  EXPECT_TRUE(PlayedModule::WaitFor([&] { return module.Count(kReading, 2) >= 2; }, 2500));

  EXPECT_EQ(program.Terminate(), 0) << program.Output();
  const std::vector<std::string> after = Bytes(module.Frames());
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(module.Count("*Z02\r", 2), 1u);
  EXPECT_EQ(module.Count("#Z02\r", 2), 1u);
  EXPECT_EQ(after.back(), "#Z02\r");
}

// ---------------------------------------------------------------- the service as its unit runs it

// The default module's unit: this build's, or the one QUORVIN_TTY_UNIT
// names (an installed package's).
std::string ServiceUnit() {
  const char* unit = getenv("QUORVIN_TTY_UNIT");
  return unit != nullptr && *unit != '\0' ? unit : QUORVIN_UNIT;
}

// The unit's lines of `key` (ExecStart, User, ...), in order.
std::vector<std::string> UnitValues(const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(ReadText(ServiceUnit()));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  return values;
}

// The package's system user, as its maintainer script makes it: the user
// where the package is installed, else one made in this test's world alone
// (copies of /etc/passwd and /etc/group with it, bound over them). Its
// groups are its own and the unit's SupplementaryGroups=.
bool ServiceUser(const std::string& name, const std::string& folder, User* user, std::string* why) {
  if (const passwd* known = getpwnam(name.c_str())) {
    user->uid = known->pw_uid;
    user->gid = known->pw_gid;
  } else {
    uid_t id = 999;
    while (id > 100 && (getpwuid(id) != nullptr || getgrgid(id) != nullptr)) --id;
    const std::string n = std::to_string(id);
    for (const auto& [file, line] :
         {std::pair<std::string, std::string>{
              "passwd", name + ":x:" + n + ":" + n + "::/var/lib/" + name + ":/usr/sbin/nologin\n"},
          {"group", name + ":x:" + n + ":\n"}}) {
      const std::string copy = folder + "/" + file;
      std::ofstream(copy) << ReadText("/etc/" + file) << line;
      chmod(copy.c_str(), 0644);
      if (mount(copy.c_str(), ("/etc/" + file).c_str(), nullptr, MS_BIND, nullptr) != 0) {
        *why = "cannot bind a copy over /etc/" + file + ": " + strerror(errno);
        return false;
      }
    }
    user->uid = user->gid = id;
  }
  user->groups = {user->gid};
  for (const std::string& value : UnitValues("SupplementaryGroups"))
    if (const group* g = getgrnam(value.c_str())) user->groups.push_back(g->gr_gid);
  return true;
}

// A folder as systemd's StateDirectory= and RuntimeDirectory= make it.
void MakeUnitFolder(const std::string& path, const User& user, mode_t mode) {
  mkdir(path.c_str(), mode);
  chown(path.c_str(), user.uid, user.gid);
  chmod(path.c_str(), mode);
}

// Runs quorvinctl (`ctl`) as root; its exit status.
int Quorvinctl(const std::string& ctl, const std::vector<std::string>& arguments,
               std::string* output) {
  const std::string out = std::string(P_tmpdir) + "/quorvinctl-tty-" + std::to_string(getpid());
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv = {const_cast<char*>(ctl.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ctl.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *output = ReadText(out);
  unlink(out.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `argv` as `user`, its output thrown away, with no display: its exit
// status, or -1.
int RunAs(const User& user, const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    BecomeUser(user);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"),
                   const_cast<char*>("QT_QPA_PLATFORM=offscreen"),
                   const_cast<char*>("HOME=/nonexistent"), nullptr};
    execve(args[0], args.data(), env);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The default module's unit as systemd would start it, as far as a system
// not booted with systemd allows: its ExecStart= command line, as its User=
// with its SupplementaryGroups= and UMask=, its StateDirectory= and
// RuntimeDirectory= made as systemd makes them and named in the environment
// systemd gives (HOME, USER, STATE_DIRECTORY, RUNTIME_DIRECTORY,
// NOTIFY_SOCKET), on the bridge of a kernel tty. Not run: the sandboxing
// (systemd-analyze checks those lines). The module's lock goes to the test's
// folder, not the host's /run/lock.
TEST_F(TtyProgramTest, TheServiceUnitsCommandLineRunsAsItsUserOnTheBridge) {
  const std::vector<std::string> exec = UnitValues("ExecStart");
  const std::vector<std::string> userName = UnitValues("User");
  ASSERT_EQ(exec.size(), 1u);
  ASSERT_EQ(userName.size(), 1u);
  const std::string base = folder.path().toStdString();
  User user;
  std::string why;
  if (!ServiceUser(userName[0], base, &user, &why)) GTEST_SKIP() << why;

  // The command line, with this build's program for the installed one's
  // path unless QUORVIN_TTY_INSTALLED=1 (inside the installed package's
  // system: scripts/package.sh).
  std::istringstream words(exec[0]);
  std::string program;
  std::vector<std::string> arguments;
  words >> program;
  for (std::string word; words >> word;) arguments.push_back(word);
  ASSERT_EQ(arguments, std::vector<std::string>{"--service"});

  const std::string state = base + "/state", runtime = base + "/run", locks = base + "/locks";
  MakeUnitFolder(state, user, 0750);
  MakeUnitFolder(runtime, user, 0750);
  MakeUnitFolder(locks, user, 0700);
  // The service manager's notification socket.
  const std::string notifyPath = base + "/notify";
  const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  chmod(notifyPath.c_str(), 0777);

  const std::string umaskText = UnitValues("UMask").at(0);
  const std::vector<std::string> environment = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + state,
      "USER=" + userName[0],
      "LOGNAME=" + userName[0],
      "SHELL=/usr/sbin/nologin",
      "STATE_DIRECTORY=" + state,
      "RUNTIME_DIRECTORY=" + runtime,
      "NOTIFY_SOCKET=" + notifyPath,
      "QUORVIN_LOCK_DIR=" + locks,
  };
  PlayedModule module;
  ASSERT_FALSE(module.Plug().empty());
  const bool installed = qgetenv("QUORVIN_TTY_INSTALLED") == "1";
  Program service(folder.path(), "service", &user, arguments, &environment,
                  static_cast<mode_t>(std::stoul(umaskText, nullptr, 8)),
                  installed ? program : std::string(QUORVIN_BINARY));
  const std::string ctl = installed ? program.substr(0, program.rfind('/')) + "/quorvinctl"
                                    : std::string(QUORVINCTL_BINARY);
  const std::string history = installed ? program.substr(0, program.rfind('/')) + "/quorvin-history"
                                        : std::string(QUORVIN_HISTORY_BINARY);

  // Ready, and reading.
  std::string notices;
  ASSERT_TRUE(PlayedModule::WaitFor(
      [&] {
        char buffer[512];
        const ssize_t n = recv(notify, buffer, sizeof buffer, 0);
        if (n > 0) notices.append(buffer, static_cast<size_t>(n)).append("\n");
        return notices.find("READY=1") != std::string::npos;
      },
      15000))
      << service.Output();
  ASSERT_TRUE(PlayedModule::WaitFor([&] { return module.Count(kReading) >= 3; }, 15000))
      << service.Output();
  const std::vector<std::string> startUp = Bytes(module.Frames());
  EXPECT_EQ(std::vector<std::string>(startUp.begin(), startUp.begin() + 6), kStartUpFrames);

  // quorvinctl over the socket in the runtime folder: its mode and group,
  // the status, and a set whose frames reach the bridge.
  const std::string socketPath = runtime + "/default.sock";
  struct stat st {};
  ASSERT_EQ(stat(socketPath.c_str(), &st), 0) << service.Output();
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_gid, user.gid);
  std::string said;
  EXPECT_EQ(Quorvinctl(ctl, {"--socket", socketPath, "status"}, &said), 0) << said;
  EXPECT_NE(said.find("\"module\": \"up\""), std::string::npos) << said;
  EXPECT_EQ(Quorvinctl(ctl, {"--socket", socketPath, "set", "30.5"}, &said), 0) << said;
  EXPECT_EQ(module.Count("*P01200131\r"), 1u);

  // The record, as the service's user, and no file for others.
  QString record;
  for (QDirIterator it(QString::fromStdString(state), {QStringLiteral("*.csv")},
                       QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
       it.hasNext();)
    record = it.next();
  if (record.isEmpty()) {
    std::string files;
    for (QDirIterator it(folder.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
      files += it.next().toStdString() + "\n";
    FAIL() << "no record under " << state << "; the folder holds:\n" << files << service.Output();
  }
  ASSERT_EQ(stat(QFile::encodeName(record).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_mode & 0007, 0u) << "the unit's umask";
  EXPECT_NE(ReadText(record.toStdString()).find(",set_sent,,,quorvinctl:root"), std::string::npos);

  // Its files in its state folder, where docs/service.md names them: a
  // member of its group reads each and quorvin-history opens its record;
  // another user reaches none.
  const std::string recordFolder = state + "/record";
  EXPECT_EQ(QFileInfo(record).absolutePath().toStdString(), recordFolder);
  ASSERT_EQ(stat(recordFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_TRUE(PlayedModule::WaitFor(
      [&] { return access((state + "/Webpict.jpg").c_str(), F_OK) == 0; }, 10000))
      << service.Output();
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);  // the test's own folder, for the users below
  const std::string exports = base + "/exports";
  ASSERT_EQ(mkdir(exports.c_str(), 0777), 0);
  chmod(exports.c_str(), 0777);
  const User member{65534, 65534, {user.gid}};
  const User other{65534, 65534, {}};
  for (const std::string& file : {record.toStdString(), state + "/status.json",
                                  state + "/quorvin.prom", state + "/Webpict.jpg"}) {
    EXPECT_EQ(RunAs(member, {"/bin/cat", file}), 0) << file << " for a member of its group";
    EXPECT_NE(RunAs(other, {"/bin/cat", file}), 0) << file << " for another user";
  }
  EXPECT_EQ(RunAs(member, {history, "--export-csv", exports + "/rows.csv", recordFolder}), 0);
  EXPECT_NE(ReadText(exports + "/rows.csv").find(",set_sent,"), std::string::npos);

  // SIGTERM: the stop frames last.
  EXPECT_EQ(service.Terminate(), 0) << service.Output();
  const std::vector<std::string> after = Bytes(module.Frames());
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 2], "*Z02\r");
  EXPECT_EQ(after.back(), "#Z02\r");
  close(notify);
}

// A set-point program on the kernel tty: started with quorvinctl, its ramp's
// set points on the wire, the process killed with SIGKILL during its hold
// and started again within the resume window: the program goes on by
// itself ("resume auto") and ends with its end's set point; every set point
// it sent is in the record with the program as its source.
TEST_F(TtyProgramTest, AProgramRunsToItsEndAndSurvivesAKillDuringItsHold) {
  const std::string data = folder.path().toStdString();
  const QString programs = folder.path() + QStringLiteral("/.config/quorvin/programs");
  ASSERT_TRUE(QDir().mkpath(programs));
  {
    QFile file(programs + QStringLiteral("/quick.program"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "band 5.0             # the rig's module sits at 21 degrees: inside at once\n"
        "ramp 23.0 in 20s\n"
        "hold 23.0 for 20s\n"
        "end set 20.0\n"
        "resume auto\n");
  }
  PlayedModule module;
  ASSERT_FALSE(module.Plug().empty());
  auto first = std::make_unique<Program>(folder.path(), "first");
  ASSERT_TRUE(PlayedModule::WaitFor([&] { return module.Count(kReading) >= 2; }, 15000))
      << first->Output();
  const std::string socketPath = data + "/quorvin/default.sock";
  std::string said;
  ASSERT_EQ(
      Quorvinctl(QUORVINCTL_BINARY, {"--socket", socketPath, "program", "start", "quick"}, &said),
      0)
      << said << first->Output();

  // The ramp from the reading: 21.0 now, 22.0 ten seconds on, 23.0 at its
  // end (register 2 carries the set point itself below 27 degrees).
  const auto sent = [&module] {
    std::string text;
    for (const std::string& frame : Bytes(module.Frames()))
      if (frame != kReading) text += frame.substr(0, frame.size() - 1) + " ";
    return text;
  };
  ASSERT_TRUE(PlayedModule::WaitFor([&] { return module.Count("*P022000E6\r") >= 1; }, 40000))
      << sent() << "\n"
      << said << first->Output();
  EXPECT_EQ(module.Count("*P022000D2\r"), 1u);
  EXPECT_EQ(module.Count("*P022000DC\r"), 1u);
  // In the hold: killed, with no stop frames.
  usleep(4000 * 1000);
  kill(first->Pid(), SIGKILL);
  first.reset();
  const size_t killedAt = module.Frames().size();
  EXPECT_EQ(module.Count("#Z02\r"), 0u);

  // Started again within the window: the hold goes on and the end's set
  // point goes out.
  Program second(folder.path(), "second");
  ASSERT_TRUE(PlayedModule::WaitFor(
      [&] {
        const std::vector<std::string> bytes = Bytes(module.Frames());
        return std::find(bytes.begin() + static_cast<std::ptrdiff_t>(killedAt), bytes.end(),
                         "*P022000C8\r") != bytes.end();
      },
      60000))
      << second.Output();
  EXPECT_EQ(second.Terminate(), 0) << second.Output();
  EXPECT_EQ(Bytes(module.Frames()).back(), "#Z02\r");

  // The record: the resume by itself, the end completed, and each of the
  // program's set points with the program as its source.
  std::string rows;
  for (QDirIterator it(folder.path() + QStringLiteral("/quorvin/record"), {QStringLiteral("*.csv")},
                       QDir::Files);
       it.hasNext();)
    rows += ReadText(it.next().toStdString());
  EXPECT_NE(rows.find(",program_resume,"), std::string::npos) << rows;
  EXPECT_NE(rows.find("auto"), std::string::npos);
  EXPECT_NE(rows.find(",program_end,"), std::string::npos);
  EXPECT_NE(rows.find("completed"), std::string::npos);
  size_t programSets = 0;
  for (size_t at = rows.find(",program:quick,"); at != std::string::npos;
       at = rows.find(",program:quick,", at + 1))
    ++programSets;
  EXPECT_GE(programSets, 4u) << rows;  // 21.0, 22.0, 23.0 and the end's 20.0
}

// ---------------------------------------------------------------- the library in this process

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST(TtyLibraryTest, AReadOnABridgePulledOutFailsAtOnceAndTheHandleServesItAgainOnceBack) {
  REQUIRE_WORLD();
  PlayedModule module;
  ASSERT_FALSE(module.Plug().empty());
  char serial[] = "S9040401";
  FT_HANDLE handle = nullptr;
  ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
  ASSERT_EQ(FT_SetBaudRate(handle, 9600), FT_OK);
  ASSERT_EQ(FT_SetTimeouts(handle, 3000, 200), FT_OK);

  // Nothing comes; 300 ms into the read's 3 s the bridge is pulled out.
  std::thread unplug([&] {
    usleep(300 * 1000);
    module.Unplug();
  });
  char buffer[9] = {};
  uint32_t got = 99;
  const double t0 = NowMs();
  const double cpu0 = ThreadCpuMs();
  EXPECT_EQ(FT_Read(handle, buffer, 9, &got), FT_IO_ERROR);
  const double cpu = ThreadCpuMs() - cpu0;
  const double waited = NowMs() - t0;
  unplug.join();
  EXPECT_EQ(got, 0u);
  EXPECT_LT(waited, 1500.0) << "the read waited out its time-out";
  EXPECT_LT(cpu, 100.0) << "ms of processor time in the read: it spun";
  uint32_t queued = 0;
  EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_IO_ERROR);

  // Back on another pty: the same handle, its settings, a fresh exchange.
  ASSERT_FALSE(module.Plug().empty());
  usleep(1100 * 1000);
  char frame[] = "*X01\r";
  uint32_t sent = 0;
  ASSERT_EQ(FT_Write(handle, frame, 5, &sent), FT_OK);
  EXPECT_EQ(sent, 5u);
  ASSERT_EQ(FT_Read(handle, buffer, 9, &got), FT_OK);
  EXPECT_EQ(std::string(buffer, got), "X01 21.0\r");
  EXPECT_EQ(module.Count("*X01\r", 2), 1u);
}

// Two ptys shown as two FTDI bridges of one serial number on two USB ports:
// the listing tells them apart by port, and an open by port (or by port and
// serial number) speaks to its own bridge alone.
TEST(TtyLibraryTest, TwoBridgesOfOneSerialNumberAreToldApartByTheirPorts) {
  REQUIRE_WORLD();
  PlayedModule first("noise=0", {"ttyUSB0", "1-1.2"});
  PlayedModule second("noise=0,temp=30", {"ttyUSB1", "1-1.3"});
  ASSERT_FALSE(first.Plug().empty());
  ASSERT_FALSE(second.Plug().empty());

  uint32_t count = 0;
  ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  ASSERT_EQ(count, 2u);
  const char* const ports[] = {"1-1.2", "1-1.3"};
  for (uintptr_t i = 0; i < 2; ++i) {
    char text[FT_DESCRIPTION_MAX] = {};
    ASSERT_EQ(
        FT_ListDevices(reinterpret_cast<void*>(i), text, FT_LIST_BY_INDEX | FT_OPEN_BY_PORT_PATH),
        FT_OK);
    EXPECT_STREQ(text, ports[i]);
    ASSERT_EQ(FT_ListDevices(reinterpret_cast<void*>(i), text,
                             FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
              FT_OK);
    EXPECT_STREQ(text, "S9040401");
    FT_DEVICE_NODE node{};
    ASSERT_EQ(FT_ListDevices(const_cast<char*>(ports[i]), &node, FT_LIST_NODE_BY_PORT_PATH), FT_OK);
    EXPECT_EQ(std::string(node.node), "/dev/ttyUSB" + std::to_string(i));
  }

  char port[] = "1-1.3";
  FT_HANDLE secondHandle = nullptr;
  ASSERT_EQ(FT_OpenEx(port, FT_OPEN_BY_PORT_PATH, &secondHandle), FT_OK);
  FT_PORT_AND_SERIAL both{"1-1.2", "S9040401"};
  FT_HANDLE firstHandle = nullptr;
  ASSERT_EQ(FT_OpenEx(&both, FT_OPEN_BY_PORT_AND_SERIAL, &firstHandle), FT_OK);
  const auto exchange = [](FT_HANDLE h) {
    EXPECT_EQ(FT_SetBaudRate(h, 9600), FT_OK);
    EXPECT_EQ(FT_SetTimeouts(h, 1000, 200), FT_OK);
    char frame[] = "*X01\r";
    uint32_t n = 0;
    EXPECT_EQ(FT_Write(h, frame, 5, &n), FT_OK);
    char reply[9] = {};
    EXPECT_EQ(FT_Read(h, reply, 9, &n), FT_OK);
    return std::string(reply, n);
  };
  EXPECT_EQ(exchange(secondHandle), "X01 30.0\r");
  EXPECT_EQ(first.Count(kReading), 0u) << "the other bridge of that serial number";
  EXPECT_EQ(exchange(firstHandle), "X01 21.0\r");
  EXPECT_EQ(first.Count(kReading), 1u);
  EXPECT_EQ(second.Count(kReading), 1u);
}

// A bridge opened by port and moved to another socket is not taken back
// there, however long it stays; back in its own socket it is.
TEST(TtyLibraryTest, ABridgeMovedToAnotherPortIsNotTakenBackByAHandleOpenedByItsOldPort) {
  REQUIRE_WORLD();
  PlayedModule module("noise=0", {"ttyUSB0", "1-1.2"});
  PlayedModule other("noise=0", {"ttyUSB1", "1-1.3"});
  ASSERT_FALSE(module.Plug().empty());
  ASSERT_FALSE(other.Plug().empty());
  char port[] = "1-1.2";
  FT_HANDLE handle = nullptr;
  ASSERT_EQ(FT_OpenEx(port, FT_OPEN_BY_PORT_PATH, &handle), FT_OK);
  ASSERT_EQ(FT_SetBaudRate(handle, 9600), FT_OK);
  char frame[] = "*X01\r";
  uint32_t n = 0;
  ASSERT_EQ(FT_Write(handle, frame, 5, &n), FT_OK);

  module.Unplug();
  EXPECT_EQ(FT_Write(handle, frame, 5, &n), FT_IO_ERROR);
  module.MoveTo({"ttyUSB2", "1-1.9"});
  ASSERT_FALSE(module.Plug().empty());
  for (int look = 0; look < 2; ++look) {
    usleep(1100 * 1000);
    EXPECT_EQ(FT_Write(handle, frame, 5, &n), FT_IO_ERROR) << "look " << look;
  }
  EXPECT_EQ(module.Count(kReading, 2), 0u) << "spoken to in a port nobody named";
  EXPECT_EQ(other.Count(kReading), 0u) << "the bridge of that serial number in the other port";

  module.Unplug();
  module.MoveTo({"ttyUSB3", "1-1.2"});
  ASSERT_FALSE(module.Plug().empty());
  usleep(1100 * 1000);
  EXPECT_EQ(FT_Write(handle, frame, 5, &n), FT_OK);
  EXPECT_TRUE(PlayedModule::WaitFor([&] { return module.Count(kReading, 3) == 1; }, 2000));
  EXPECT_EQ(other.Count(kReading), 0u);
}

// What an FT_OpenEx of the module's serial number in a process of its own,
// as `user` (null: root), made of it: the status, the node listing's answer,
// and what the library wrote on standard error.
struct OpenOutcome {
  FT_STATUS status = 0;
  FT_STATUS listed = 0;
  std::string node;
  std::string group;
  std::string err;
};

std::string Drain(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

OpenOutcome OpenInAProcessOfItsOwn(const User* user) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    if (user != nullptr) BecomeUser(*user);
    char serial[] = "S9040401";
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle);
    FT_DEVICE_NODE node{};
    const FT_STATUS listed = FT_ListDevices(serial, &node, FT_LIST_NODE_BY_SERIAL);
    dprintf(out[1], "%u\n%u\n%s\n%s\n", status, listed, node.node, node.group);
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  OpenOutcome outcome;
  std::istringstream fields(Drain(out[0]));
  fields >> outcome.status >> outcome.listed;
  fields.ignore();
  std::getline(fields, outcome.node);
  std::getline(fields, outcome.group);
  outcome.err = Drain(err[0]);
  waitpid(child, nullptr, 0);
  return outcome;
}

std::string DialoutName() {
  const group* dialout = getgrnam("dialout");
  return dialout != nullptr ? dialout->gr_name : "20";
}

TEST(TtyLibraryTest, AFailedOpenSaysWhyNoPortNoPermissionOrHeldByAnotherOpen) {
  REQUIRE_WORLD();
  const std::string kLine = "libd2xx: cannot open bridge S9040401";

  // No port at all.
  OpenOutcome none = OpenInAProcessOfItsOwn(nullptr);
  EXPECT_EQ(none.status, FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(none.listed, FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(none.err, kLine + ": no bridge with that serial number is plugged in\n");

  // The port's node is root:dialout 0660; a user outside dialout may not
  // open it, and is told the node and the group.
  PlayedModule module;
  ASSERT_FALSE(module.Plug().empty());
  User outsider = Operator();
  outsider.groups.clear();
  OpenOutcome denied = OpenInAProcessOfItsOwn(&outsider);
  EXPECT_EQ(denied.status, FT_DEVICE_ACCESS_DENIED);
  EXPECT_EQ(denied.listed, FT_OK);
  EXPECT_EQ(denied.node, "/dev/ttyUSB0");
  EXPECT_EQ(denied.group, DialoutName());
  EXPECT_EQ(denied.err, kLine + " at /dev/ttyUSB0: permission denied (the port is for group " +
                            DialoutName() + ": add yourself to " + DialoutName() +
                            " and log in again)\n");

  // Held by another process's open: an operator and root are both kept out.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    char serial[] = "S9040401";
    FT_HANDLE handle = nullptr;
    const char opened = FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle) == FT_OK ? 'y' : 'n';
    (void)!write(ready[1], &opened, 1);
    char done;
    (void)!read(release[0], &done, 1);  // until the test closes its end
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char opened = 0;
  ASSERT_EQ(read(ready[0], &opened, 1), 1);
  EXPECT_EQ(opened, 'y');
  const User operatorUser = Operator();
  for (const User* user : {&operatorUser, static_cast<const User*>(nullptr)}) {
    SCOPED_TRACE(user != nullptr ? "an operator" : "root");
    OpenOutcome busy = OpenInAProcessOfItsOwn(user);
    EXPECT_EQ(busy.status, FT_DEVICE_IN_USE);
    EXPECT_EQ(busy.listed, FT_OK);
    EXPECT_EQ(busy.node, "/dev/ttyUSB0");
    EXPECT_EQ(busy.err, kLine + " at /dev/ttyUSB0: in use by another program\n");
  }
  close(release[1]);
  close(ready[0]);
  waitpid(holder, nullptr, 0);
}

// ---------------------------------------------------------------- the window in this process

class TtyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_WORLD();
    ASSERT_TRUE(folder.isValid());
    qputenv("XDG_DATA_HOME", folder.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tty_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
      new QApplication(argc, argv);
      QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    context = std::make_unique<platform::Context>(clock, QStringLiteral("Quorvin"));
    context->boxes.SetHook([this](platform::BoxKind kind, const QString&, const QString& text) {
      boxes.push_back({kind, text});
    });
  }
  void TearDown() override { context.reset(); }

  // Runs the program's messages until `done` holds or `ms` have passed.
  bool RunUntil(const std::function<bool()>& done, double ms) {
    const double end = NowMs() + ms;
    while (!done()) {
      if (NowMs() >= end) return false;
      clock.WaitForMessage(20);
    }
    return true;
  }
  bool Live(const app::MainWindow& form) const {
    return form.sensor1Reading->text().endsWith(u"\u00B0C");
  }

  QString Picture() const { return folder.path() + QStringLiteral("/Webpict.jpg"); }

  struct Box {
    platform::BoxKind kind;
    QString text;
  };
  QTemporaryDir folder;
  std::vector<Box> boxes;
  platform::SystemMessageLoop clock;
  std::unique_ptr<platform::Context> context;
};

// How far the picture's first reading is from the window's own rendering
// of `text` there: the mean difference of the label's pixels, 0 to 255.
double PictureDistance(app::MainWindow& form, const QImage& picture, const QString& text) {
  const QString shown = form.sensor1Reading->text();
  form.sensor1Reading->SetText(text);
  const QImage window = form.Capture().convertToFormat(QImage::Format_RGB32);
  form.sensor1Reading->SetText(shown);
  const QRect rect = form.sensor1Reading->geometry();
  double sum = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QRgb a = window.pixel(x, y);
      const QRgb b = picture.pixel(x, y);
      sum += (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
              std::abs(qBlue(a) - qBlue(b))) /
             3.0;
    }
  }
  return sum / (rect.width() * rect.height());
}

TEST_F(TtyWindowTest, TheWindowAndItsPictureShowNoReadingWhileTheModuleIsLost) {
  PlayedModule module;
  ASSERT_FALSE(module.Plug().empty());
  app::MainWindow form(*context);
  form.Create();
  ASSERT_TRUE(form.Panel().RefreshTimer().Enabled()) << "the start-up did not end refreshing";
  ASSERT_TRUE(RunUntil([&] { return Live(form) && QFileInfo::exists(Picture()); }, 5000));
  const QString live = form.sensor1Reading->text();

  // The module falls silent: no reading at the next refresh, in the window
  // and in the next picture.
  module.SetSilent(true);
  ASSERT_TRUE(
      RunUntil([&] { return form.sensor1Reading->text() == QStringLiteral("+++.+"); }, 4500));
  const QDateTime before = QFileInfo(Picture()).lastModified();
  ASSERT_TRUE(RunUntil([&] { return QFileInfo(Picture()).lastModified() > before; }, 4500));
  const QImage picture = QImage(Picture()).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(picture.isNull());
  EXPECT_LT(PictureDistance(form, picture, QStringLiteral("+++.+")),
            PictureDistance(form, picture, live) / 3);

  module.SetSilent(false);
  EXPECT_TRUE(RunUntil([&] { return Live(form); }, 4500)) << "answers again";

  // Pulled out: no reading, and a Set command says its set point is lost.
  module.Unplug();
  ASSERT_TRUE(
      RunUntil([&] { return form.sensor1Reading->text() == QStringLiteral("+++.+"); }, 4500));
  form.setPointBox->setText(QStringLiteral("30"));
  form.setButton->click();
  ASSERT_TRUE(RunUntil([&] { return !boxes.empty(); }, 8000));
  EXPECT_EQ(boxes[0].kind, platform::BoxKind::Error);
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The set point did not reach")))
      << boxes[0].text.toStdString();
  EXPECT_TRUE(RunUntil(
      [&] { return form.setButton->isEnabled() && form.Panel().RefreshTimer().Enabled(); }, 1000));

  // Plugged back: readings come back by themselves within two refreshes.
  ASSERT_FALSE(module.Plug().empty());
  const double pluggedAt = NowMs();
  ASSERT_TRUE(RunUntil([&] { return Live(form); }, 4500));
  Figure("plugged back to the first reading shown", NowMs() - pluggedAt, "ms");

  form.close();
  ASSERT_TRUE(RunUntil([&] { return context->Terminated(); }, 5000));
  const std::vector<std::string> frames = Bytes(module.Frames());
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[frames.size() - 2], "*Z02\r");
  EXPECT_EQ(frames.back(), "#Z02\r");
  EXPECT_EQ(module.Count("#Z02\r", 2), 1u) << "the stop frames go to the new tty";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests makes no world; running them makes it before any
  // thread starts, as a mount namespace needs.
  if (!GTEST_FLAG_GET(list_tests) && !tty::EnterPrivateWorld(&worldMissing))
    worldMissing = "no private tty world here: " + worldMissing;
  // The program started as an operator needs its build tree, wherever the
  // checkout lives.
  if (!GTEST_FLAG_GET(list_tests) && worldMissing.empty() &&
      !tty::MakeReachableByAll({QUORVIN_BINARY, QUORVIN_DRIVER, QUORVIN_MODEM_SHIM, QUORVIN_SPY},
                               &worldMissing)) {
    worldMissing = "the build tree cannot be made reachable: " + worldMissing;
  }
  return RUN_ALL_TESTS();
}
