// A real kernel tty presented as the module's FTDI bridge, for tests that
// run the real serial driver library over the real libserialport.
//
// The process enters a mount namespace of its own, where a tmpfs over /dev
// holds the few device nodes a program needs, and a tmpfs over
// /sys/class/tty holds the USB serial ports, ttyUSB0 on USB port 1-1 unless
// a test places them elsewhere, with the bridge's vendor, product and
// serial number where libserialport reads them. A port's /dev/ttyUSB0 is a
// link to the slave of a pseudo-terminal; the
// module is played on its master by the simulated module's own controller,
// with the controller's timing at 9600 baud. Children of the process (the
// program started as a process of its own) see the same world.
//
// A pty has no modem lines, which libserialport asks for when it opens a
// port: modem_shim.c answers those requests and is linked into the tests
// and put into the program with LD_PRELOAD.
#ifndef QUORVIN_TESTS_TTY_RIG_H
#define QUORVIN_TESTS_TTY_RIG_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "d2xx/sim/Regulator.h"

namespace tty {

// Enters the private world above. Call once, while the process has one
// thread. False with the reason when this machine cannot make it (not root,
// no mount namespaces).
bool EnterPrivateWorld(std::string* why);

// Makes every folder down to each of `paths` searchable by every user, in
// the private world only, so that a program started there as an ordinary
// user reaches its files wherever the build tree lives (a checkout under a
// home folder of mode 0700, say). A folder others cannot search is covered
// by a tmpfs that others can, holding its entries bound in as they were.
// False with the reason when a folder cannot be covered.
bool MakeReachableByAll(const std::vector<std::string>& paths, std::string* why);

// Milliseconds since the process started the rig, on the monotonic clock.
double NowMs();

// Where a bridge is plugged in: its tty's name and its USB device's port
// path, which sysfs shows as the folder name of the device.
struct Place {
  std::string tty = "ttyUSB0";
  std::string port = "1-1";
};

// The module on the far end of the bridge, and the bridge itself. Several,
// each at a place of its own, are several bridges side by side.
class PlayedModule {
 public:
  struct Frame {
    int plug;     // the bridge's plug-in it came over, from 1
    double atMs;  // when its carriage return arrived (NowMs)
    std::string bytes;
  };

  // `setting` is a QUORVIN_SIM text for the controller.
  explicit PlayedModule(const std::string& setting = "noise=0", Place place = {});
  ~PlayedModule();
  PlayedModule(const PlayedModule&) = delete;
  PlayedModule& operator=(const PlayedModule&) = delete;

  // Plugs the bridge in: a new pty, /dev/<tty> linked to its slave (owned
  // by root and the dialout group, mode 0660, as the udev rule leaves it)
  // and the port's sysfs entry under its USB device. Returns the slave's
  // path.
  std::string Plug();
  // Pulls it out: the sysfs entry and the link go, and the line is hung up.
  void Unplug();
  // Where the next Plug() puts the bridge: another socket (and the tty name
  // the kernel then gives it).
  void MoveTo(Place place);
  // The controller stops answering (its mains gone, the bridge still there).
  void SetSilent(bool silent);

  int Plugs() const;
  std::vector<Frame> Frames() const;
  // The frames equal to `bytes` that came over plug `plug` (0: any).
  size_t Count(const std::string& bytes, int plug = 0) const;
  // Waits up to `timeoutMs` for `done` to hold, looking every 20 ms.
  static bool WaitFor(const std::function<bool()>& done, double timeoutMs);

 private:
  void Serve(int master, int plug);
  void Answer(int master, const std::string& frame, int plug);

  mutable std::mutex mutex_;
  const sim::Behaviour behaviour_;
  sim::Regulator regulator_;  // only the serving thread uses it
  std::vector<Frame> frames_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::thread server_;
  int master_ = -1;
  int plugs_ = 0;
  Place place_;    // where the next plug goes
  Place plugged_;  // where the bridge is now, while it is plugged in
};

// CPU time (user and system) a process has used, in ms; -1 when unknown.
double ProcessCpuMs(pid_t pid);

}  // namespace tty

#endif
