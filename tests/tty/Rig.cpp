#include "tests/tty/Rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace tty {
namespace {

namespace fs = std::filesystem;

// Where a real FTDI bridge's port sits below its USB device in sysfs; the
// link's target must pass through "usb" for libserialport to call the port
// a USB one, and it reads the device's attributes from the folders above
// the port's "device". The device's folder is named by its port path.
constexpr char kUsbBus[] = "/sys/class/tty/usbdev/usb1";

std::string DevLink(const Place& place) {
  return "/dev/" + place.tty;
}
std::string ClassEntry(const Place& place) {
  return "/sys/class/tty/" + place.tty;
}
std::string UsbDevice(const Place& place) {
  return std::string(kUsbBus) + "/" + place.port;
}
// The port below its device: the interface, the usb-serial port, the tty.
std::string PortInDevice(const Place& place) {
  return place.port + ":1.0/" + place.tty + "/tty/" + place.tty;
}

const auto kStart = std::chrono::steady_clock::now();

bool Fail(std::string* why, const std::string& what) {
  *why = what + ": " + std::strerror(errno);
  return false;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text << '\n';
}

uint64_t NowUs() {
  return static_cast<uint64_t>(NowMs() * 1000.0);
}

void SleepUntilMs(double whenMs) {
  const double ms = whenMs - NowMs();
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(std::fmod(ms, 1000.0) * 1e6)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

gid_t DialoutGroup() {
  const group* g = getgrnam("dialout");
  return g != nullptr ? g->gr_gid : 20;  // Debian's number for it
}

// Covers `dir` with a tmpfs of its owner and mode, searchable by all, and
// binds each of its entries back in from a view of the folder taken first.
bool MakeSearchable(const fs::path& dir, const struct stat& st, std::string* why) {
  char stash[] = "/tmp/quorvin-reach-XXXXXX";
  if (mkdtemp(stash) == nullptr) return Fail(why, "mkdtemp");
  if (mount(dir.c_str(), stash, nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return Fail(why, "binding " + dir.string());
  char options[64];
  std::snprintf(options, sizeof options, "mode=%o,uid=%u,gid=%u",
                (st.st_mode & 07777) | S_IXGRP | S_IXOTH, static_cast<unsigned>(st.st_uid),
                static_cast<unsigned>(st.st_gid));
  bool ok = mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
  if (!ok) Fail(why, "a tmpfs over " + dir.string());
  DIR* entries = ok ? opendir(stash) : nullptr;
  while (const dirent* e = entries != nullptr ? readdir(entries) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const fs::path from = fs::path(stash) / name;
    const fs::path to = dir / name;
    struct stat entry {};
    if (lstat(from.c_str(), &entry) != 0) continue;
    if (S_ISLNK(entry.st_mode)) {
      std::error_code ec;
      fs::create_symlink(fs::read_symlink(from, ec), to, ec);
      continue;
    }
    if (S_ISDIR(entry.st_mode)) {
      mkdir(to.c_str(), 0700);
    } else {
      close(open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      ok = Fail(why, "binding " + to.string());
      break;
    }
  }
  if (entries != nullptr) closedir(entries);
  umount2(stash, MNT_DETACH);
  rmdir(stash);
  return ok;
}

}  // namespace

bool MakeReachableByAll(const std::vector<std::string>& paths, std::string* why) {
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) {
      *why = path + ": " + ec.message();
      return false;
    }
    // From the top down: a folder covered keeps its entries, so the ones
    // below it are looked at as they are.
    fs::path dir = target.root_path();
    for (const fs::path& part : target.parent_path().relative_path()) {
      dir /= part;
      struct stat st {};
      if (stat(dir.c_str(), &st) != 0) return Fail(why, dir.string());
      if ((st.st_mode & S_IXOTH) != 0) continue;
      if (!MakeSearchable(dir, st, why)) return false;
    }
  }
  return true;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart)
      .count();
}

bool EnterPrivateWorld(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to make a mount namespace of its own";
    return false;
  }
  if (unshare(CLONE_NEWNS) != 0) return Fail(why, "unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail(why, "making the mounts private");

  // The real /dev stays reachable here while the new one is laid out.
  char realDev[] = "/tmp/quorvin-tty-XXXXXX";
  if (mkdtemp(realDev) == nullptr) return Fail(why, "mkdtemp");
  const std::string real = realDev;
  if (mount("/dev", realDev, nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return Fail(why, "binding /dev");
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0)
    return Fail(why, "a tmpfs over /dev");
  for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"}) {
    const std::string from = real + "/" + node;
    const std::string to = std::string("/dev/") + node;
    if (access(from.c_str(), F_OK) != 0) continue;
    close(open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return Fail(why, "binding " + to);
  }
  // A plain bind of /dev would leave the ptys of /dev/pts behind.
  mkdir("/dev/pts", 0755);
  if (mount((real + "/pts").c_str(), "/dev/pts", nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return Fail(why, "binding /dev/pts");
  if (symlink("pts/ptmx", "/dev/ptmx") != 0) return Fail(why, "/dev/ptmx");
  mkdir("/dev/shm", 01777);
  mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
  symlink("/proc/self/fd", "/dev/fd");
  umount2(realDev, MNT_DETACH);
  rmdir(realDev);

  if (mount("tmpfs", "/sys/class/tty", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") !=
      0) {
    return Fail(why, "a tmpfs over /sys/class/tty");
  }
  return true;
}

PlayedModule::PlayedModule(const std::string& setting, Place place)
    : behaviour_(sim::ParseBehaviour(setting)),
      regulator_(behaviour_, NowUs()),
      place_(std::move(place)) {}

void PlayedModule::MoveTo(Place place) {
  place_ = std::move(place);
}

PlayedModule::~PlayedModule() {
  Unplug();
}

std::string PlayedModule::Plug() {
  Unplug();
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave[64] = {};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave, sizeof slave) != 0) {
    if (master >= 0) close(master);
    return {};
  }
  chown(slave, 0, DialoutGroup());
  chmod(slave, 0660);
  symlink(slave, DevLink(place_).c_str());

  const fs::path device = UsbDevice(place_);
  fs::create_directories(device / PortInDevice(place_) / "device");
  WriteFile(device / "busnum", "1");
  WriteFile(device / "devnum", "2");
  WriteFile(device / "idVendor", "0403");
  WriteFile(device / "idProduct", "6001");
  WriteFile(device / "manufacturer", "FTDI");
  WriteFile(device / "product", sim::DescriptionOf(behaviour_));
  WriteFile(device / "serial", sim::SerialNumberOf(behaviour_));
  symlink(("usbdev/usb1/" + place_.port + "/" + PortInDevice(place_)).c_str(),
          ClassEntry(place_).c_str());

  int plug;
  {
    std::lock_guard lock(mutex_);
    plug = ++plugs_;
    master_ = master;
  }
  plugged_ = place_;
  // The module's "drift" and "stuck" times count from the first plug here;
  // no serving thread runs yet.
  regulator_.Opened(NowUs());
  stop_ = false;
  server_ = std::thread([this, master, plug] { Serve(master, plug); });
  return slave;
}

void PlayedModule::Unplug() {
  if (!server_.joinable()) return;
  unlink(ClassEntry(plugged_).c_str());
  std::error_code ignored;
  fs::remove_all(UsbDevice(plugged_), ignored);
  unlink(DevLink(plugged_).c_str());
  stop_ = true;
  server_.join();
  // The last holder of the master gone, the kernel hangs the line up: the
  // program's calls on the slave fail from now on.
  std::lock_guard lock(mutex_);
  close(master_);
  master_ = -1;
}

void PlayedModule::SetSilent(bool silent) {
  silent_ = silent;
}

int PlayedModule::Plugs() const {
  std::lock_guard lock(mutex_);
  return plugs_;
}

std::vector<PlayedModule::Frame> PlayedModule::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

size_t PlayedModule::Count(const std::string& bytes, int plug) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Frame& f : frames_) n += f.bytes == bytes && (plug == 0 || f.plug == plug);
  return n;
}

bool PlayedModule::WaitFor(const std::function<bool()>& done, double timeoutMs) {
  const double end = NowMs() + timeoutMs;
  while (!done()) {
    if (NowMs() >= end) return false;
    SleepUntilMs(NowMs() + 20);
  }
  return true;
}

void PlayedModule::Serve(int master, int plug) {
  std::string line;
  while (!stop_) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    const ssize_t n = (p.revents & POLLIN) ? read(master, buffer, sizeof buffer) : -1;
    if (n <= 0) {
      // Nobody holds the slave open (before the program opens it, after it
      // has gone): the master reads EIO and polls as hung up at once.
      SleepUntilMs(NowMs() + 20);
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      line.push_back(buffer[i]);
      if (buffer[i] != '\r') continue;
      Answer(master, line, plug);
      line.clear();
    }
  }
}

void PlayedModule::Answer(int master, const std::string& frame, int plug) {
  const double atMs = NowMs();
  {
    std::lock_guard lock(mutex_);
    frames_.push_back({plug, atMs, frame});
  }
  if (silent_) return;
  const std::string reply = regulator_.Answer(frame.substr(0, frame.size() - 1), NowUs());
  const double byteMs = regulator_.ByteMs();
  for (size_t i = 0; i < reply.size(); ++i) {
    SleepUntilMs(atMs + sim::kReplyDelayMs + static_cast<double>(i) * byteMs);
    if (write(master, &reply[i], 1) != 1) return;
  }
}

double ProcessCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: count from its end.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace tty
