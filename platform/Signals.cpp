#include "platform/Signals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace platform {
namespace {

int wakePipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void OnSignal(int signal) {
  const char byte = char(signal);
  [[maybe_unused]] ssize_t written = write(wakePipe[1], &byte, 1);
}

}  // namespace

void OnTerminationRequest(std::function<void()> handler, std::function<void()> reload) {
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Owned by the application object, so it goes when the application does.
  auto* notifier =
      new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated,
                   [handler = std::move(handler), reload = std::move(reload)] {
                     char bytes[16];
                     bool end = false;
                     bool again = false;
                     ssize_t n;
                     while ((n = read(wakePipe[0], bytes, sizeof bytes)) > 0)
                       for (ssize_t i = 0; i < n; ++i)
                         (bytes[i] == char(SIGHUP) && reload ? again : end) = true;
                     if (again) reload();
                     if (end) handler();
                   });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace platform
