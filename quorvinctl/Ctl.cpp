/*
 * Implements quorvinctl's command line. It parses options and a command into a Request, finds the
 * module's control socket, sends the request, reads the one-line answer and prints it or an error,
 * then returns an exit status. Run is the entry point: a version query and "program check" are
 * handled before parsing and need no socket. watch hands the connected socket to Watch, while
 * every other command goes through Exchange, ParseAnswer and ShowAnswer. Each error goes through
 * Fail, which prints "quorvinctl: " and the reason on err and returns the status, so a failing
 * path ends in one return.
 */
#include "quorvinctl/Ctl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>

#include "controlsocket/SocketPaths.h"
#include "platform/Durations.h"
#include "quorvinctl/Answers.h"
#include "quorvinctl/Offline.h"
#include "quorvinctl/Watch.h"

namespace quorvinctl {

namespace {

using controlsocket::Answer;
using controlsocket::Request;
using controlsocket::RequestKind;
using controlsocket::Result;

// Printed on out by Run when Parse returns none with an empty reason, which happens for --help or
// -h.
constexpr char kUsageText[] =
    "usage: quorvinctl [--module NAME] [--socket PATH] [--verbose] COMMAND\n"
    "commands:\n"
    "  status         the module's status, as JSON\n"
    "  set VALUE [--within C --for DURATION [--timeout DURATION]]\n"
    "                 send a set point through the window's Set (VALUE as typed);\n"
    "                 with --within and --for, answer once sensor 1 has read\n"
    "                 within +-C of it for DURATION (10s, 5min, 1h30min) on end\n"
    "  wait --within C --for DURATION [--timeout DURATION]\n"
    "                 the same wait for the set point sent last, without a set\n"
    "  watch [--json] the status at once and at each change, until stopped\n"
    "  alarms         the active alarms, one a line\n"
    "  ack [KIND]     acknowledge the active alarms (of one kind)\n"
    "  dismiss        end the \"Press Set\" notice without a Set\n"
    "  note TEXT      write a note in the record\n"
    "  program list | start NAME | pause | resume | next | stop | status\n"
    "                 the set-point programs found, and the one that runs\n"
    "  program check FILE\n"
    "                 a program file read as a start reads it (no Quorvin needed)\n"
    "       quorvinctl --help | --version\n";

// Filled by Parse. module and socket stay empty unless given; Run then uses the default module's
// name and asks SocketCandidates for the paths.
struct Command {
  QString module;
  QString socket;
  bool verbose = false;
  bool json = false;  // watch: the socket's lines as they come
  Request request;
};

// A set's or a wait's options (--within C --for DURATION [--timeout
// DURATION]) from `words`: none when there are none and `needed` is false;
// else the rule, or nothing with `why`.
std::optional<controlsocket::SettleRule> ParseSettle(const QStringList& words, bool needed,
                                                     bool* bad, QString& why) {
  *bad = false;
  // A set with no options is a plain set. A wait always needs the options, so an empty list goes
  // on and fails at the check below.
  if (words.isEmpty() && !needed) return std::nullopt;
  auto fail = [&](const QString& text) {
    *bad = true;
    why = text;
    return std::nullopt;
  };
  std::optional<double> within;
  std::optional<int64_t> hold;
  std::optional<int64_t> timeout;
  // Words are read as option-value pairs in any order; a repeated option overrides the earlier
  // one.
  for (qsizetype i = 0; i < words.size(); i += 2) {
    const QString& option = words[i];
    if (i + 1 >= words.size()) return fail(QStringLiteral("%1 needs a value").arg(option));
    const QString& value = words[i + 1];
    if (option == u"--within") {
      bool ok = false;
      const double c = value.toDouble(&ok);
      // Written as a negated range, so NaN, which compares false with both bounds, is refused too.
      if (!ok || !(c > 0 && c <= controlsocket::kMaxWithinC))
        return fail(QStringLiteral("--within takes degrees above 0 and at most %1, not \"%2\"")
                        .arg(controlsocket::kMaxWithinC)
                        .arg(value));
      within = c;
    } else if (option == u"--for" || option == u"--timeout") {
      // "--for 0": the first reading inside the band.
      const std::optional<int64_t> ms =
          value == u"0" ? std::optional<int64_t>(0) : platform::ParseDuration(value);
      // A --for of 0 passes, but a --timeout of 0 does not. Both are capped at kMaxSettleMs.
      if (!ms || *ms > controlsocket::kMaxSettleMs || (option == u"--timeout" && *ms == 0))
        return fail(QStringLiteral("%1 takes a duration (such as 90s, 5min, 1h30min) of at most "
                                   "7d, not \"%2\"")
                        .arg(option, value));
      (option == u"--for" ? hold : timeout) = ms;
    } else {
      return fail(QStringLiteral("unknown option: %1").arg(option));
    }
  }
  // Example: "--within 0.5" alone fails here. "--within 0.5 --for 5min" with no --timeout takes
  // kDefaultSettleTimeoutMs.
  if (!within || !hold) return fail(QStringLiteral("waiting takes --within C and --for DURATION"));
  const int64_t timeoutMs = timeout.value_or(controlsocket::kDefaultSettleTimeoutMs);
  // "--for 10min --timeout 5min" is refused, since the band would have to be held longer than the
  // wait may last.
  if (timeoutMs < *hold)
    return fail(QStringLiteral("--timeout is shorter than --for: it could never settle"));
  // The hold and any given timeout were capped at kMaxSettleMs above, before these narrowing
  // casts.
  return controlsocket::SettleRule{*within, static_cast<uint32_t>(*hold),
                                   static_cast<uint32_t>(timeoutMs)};
}

// The command line, or nothing with `why` (an empty `why`: --help).
std::optional<Command> Parse(const QStringList& args, QString& why) {
  Command command;
  qsizetype i = 0;
  // Global options come only before the command word. The first word without a leading dash is the
  // command, and later dashes belong to the command.
  for (; i < args.size() && args[i].startsWith(u'-'); ++i) {
    const QString& option = args[i];
    if (option == u"--help" || option == u"-h") {
      why.clear();
      return std::nullopt;
    }
    if (option == u"--verbose" || option == u"-v") {
      command.verbose = true;
    } else if ((option == u"--module" || option == u"--socket") && i + 1 < args.size()) {
      (option == u"--module" ? command.module : command.socket) = args[++i];
    } else {
      why = QStringLiteral("unknown option or missing value: %1").arg(option);
      return std::nullopt;
    }
  }
  // An empty module means the default one and is not checked here.
  if (!command.module.isEmpty() && !controlsocket::IsModuleName(command.module)) {
    why = QStringLiteral("\"%1\" is no module name (letters, digits, - and _, at most 32)")
              .arg(command.module);
    return std::nullopt;
  }
  if (i >= args.size()) {
    why = QStringLiteral("no command");
    return std::nullopt;
  }
  const auto kind = controlsocket::RequestFromWord(args[i]);
  const QStringList rest = args.mid(i + 1);
  if (!kind) {
    why = QStringLiteral("unknown command: %1").arg(args[i]);
    return std::nullopt;
  }
  command.request.kind = *kind;
  // Each kind checks its own arguments; kinds not listed here take none.
  switch (*kind) {
    case RequestKind::Set: {
      // A value starting with "--" counts as an option, so "set --within 1" is refused, while "-5"
      // is taken as the value.
      if (rest.isEmpty() || rest[0].startsWith(u"--")) {
        why = QStringLiteral("set takes one value");
        return std::nullopt;
      }
      command.request.text = rest[0];
      bool bad = false;
      command.request.settle = ParseSettle(rest.mid(1), false, &bad, why);
      if (bad) return std::nullopt;
      break;
    }
    case RequestKind::Wait: {
      bool bad = false;
      command.request.settle = ParseSettle(rest, true, &bad, why);
      if (bad) return std::nullopt;
      break;
    }
    case RequestKind::Watch:
      // Only "watch" or "watch --json" pass.
      if (rest.size() > 1 || (rest.size() == 1 && rest[0] != u"--json")) {
        why = QStringLiteral("watch takes --json alone");
        return std::nullopt;
      }
      command.json = rest.size() == 1;
      break;
    case RequestKind::Ack:
      if (rest.size() > 1) {
        why = QStringLiteral("ack takes at most one alarm kind");
        return std::nullopt;
      }
      // rest.value(0) gives an empty text when no kind follows ack.
      command.request.text = rest.value(0);
      break;
    case RequestKind::Program: {
      const QString action = rest.value(0);
      const bool known = std::any_of(
          std::begin(controlsocket::kProgramActions), std::end(controlsocket::kProgramActions),
          [&action](const char* word) { return action == QLatin1String(word); });
      const bool start = action == u"start";
      // start needs exactly one name and every other action takes nothing, so "program stop now"
      // and "program start" are both refused.
      if (!known || rest.size() != (start ? 2 : 1)) {
        why = QStringLiteral("program takes list, start NAME, pause, resume, next, stop or status");
        return std::nullopt;
      }
      command.request.text = action;
      if (start) command.request.name = rest[1];
      break;
    }
    case RequestKind::Note:
      // The words as one text, so that the quotes may be left off.
      command.request.text = rest.join(u' ');
      if (command.request.text.trimmed().isEmpty()) {
        why = QStringLiteral("note takes a text");
        return std::nullopt;
      }
      break;
    default:
      if (!rest.isEmpty()) {
        why = QStringLiteral("%1 takes no argument").arg(args[i]);
        return std::nullopt;
      }
  }
  return command;
}

// A connected socket to `path`, or -1 with errno.
int Connect(const QString& path) {
  // The address is zeroed so the copied path stays NUL-terminated. That is why the check below
  // needs one byte to spare: a path of exactly sizeof sun_path bytes fails with ENAMETOOLONG.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = QFile::encodeName(path);
  if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, bytes.constData(), bytes.size());
  // SOCK_CLOEXEC keeps the descriptor from passing into any program this process executes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, so the connect error is saved and restored; Run sorts candidates by
    // that errno.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A monotonic clock, so a wall-clock change during the wait neither shortens nor stretches the
// answer deadline.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sends the request and reads the answer's line. Returns the status when it
// has none to show.
std::optional<int> Exchange(int fd, const QString& path, const Request& request, QByteArray& line,
                            FILE* err) {
  // A set or a wait that settles may take its whole timeout.
  const int64_t answerMs = kAnswerTimeoutMs + (request.settle ? request.settle->timeoutMs : 0);
  const QByteArray bytes = controlsocket::FormatRequest(request);
  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into
  // EPIPE instead of a SIGPIPE that would end the process.
  for (qsizetype sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A program that closed at once may have said why first (too many
    // connections, closing): its answer is read below. Without one it
    // refused this user (the peer check).
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
    if (n < 0) return Fail(err, kFailed, QStringLiteral("%1: %2").arg(path, strerror(errno)));
    sent += n;
  }
  // The deadline counts from the end of sending. A set with a settle timeout of 600000 ms waits
  // kAnswerTimeoutMs plus 600000 ms.
  const int64_t deadline = NowMs() + answerMs;
  QByteArray in;
  for (;;) {
    // Only the bytes before the first line end are the answer; anything after it is ignored.
    const qsizetype end = in.indexOf('\n');
    if (end >= 0) {
      line = in.left(end);
      return std::nullopt;
    }
    if (in.size() > controlsocket::kMaxAnswerBytes)
      return Fail(err, kFailed, QStringLiteral("%1: an answer too long").arg(path));
    const int64_t left = deadline - NowMs();
    if (left <= 0)
      return Fail(err, kFailed,
                  QStringLiteral("%1: no answer within %2 s").arg(path).arg(answerMs / 1000));
    pollfd p{fd, POLLIN, 0};
    // A poll cut short by a signal, or one that timed out, loops back and rechecks the deadline.
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
      return Fail(err, kFailed, QStringLiteral("%1: %2").arg(path, strerror(errno)));
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      in.append(buffer, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // If nothing was read and the peer has gone, the server refused without a word, which is
    // reported as no permission. A close after some bytes is reported as a broken answer.
    if (in.isEmpty() && (n == 0 || errno == ECONNRESET))
      return Fail(err, kNoPermission, ClosedUnanswered(path));
    return Fail(err, kFailed, QStringLiteral("%1: the connection broke off mid-answer").arg(path));
  }
}

}  // namespace

// Returns the status unchanged, so a caller can write "return Fail(...)".
int Fail(FILE* err, ExitStatus status, const QString& why) {
  Line(err, QStringLiteral("quorvinctl: ") + why);
  return status;
}

QString ClosedUnanswered(const QString& path) {
  return QStringLiteral(
             "%1 closed the connection without an answer: this user may not control "
             "the module")
      .arg(path);
}

// A value matching no case falls out of the switch to kFailed.
ExitStatus StatusOf(Result result) {
  switch (result) {
    case Result::Done:
      return kDone;
    case Result::Refused:
      return kRefused;
    case Result::Busy:
      return kBusy;
    case Result::NotReached:
      return kNotReached;
    case Result::NoSuchModule:
      return kNoSuchModule;
    case Result::NoPermission:
      return kNoPermission;
    case Result::BadRequest:
      return kBadRequest;
    case Result::Closing:
      return kClosing;
    case Result::TooManyConnections:
      return kTooManyConnections;
    case Result::Timeout:
      return kTimeout;
    case Result::Interrupted:
      return kInterrupted;
  }
  return kFailed;
}

int Run(const QStringList& args, FILE* out, FILE* err) {
  // --version counts only when it is the sole argument; otherwise Parse treats it as an unknown
  // option.
  if (args.size() == 1 && (args[0] == u"--version" || args[0] == u"-V")) {
    Line(out, QStringLiteral("quorvinctl, control socket protocol version %1")
                  .arg(controlsocket::kVersion));
    return kDone;
  }
  // A program file is checked here, with no module to ask.
  {
    qsizetype i = 0;
    // Skips leading options the way Parse reads them, two words for --module and --socket. For
    // example, "--module a program check f" finds the command at index 2 and checks f.
    while (i < args.size() && args[i].startsWith(u'-'))
      i += (args[i] == u"--module" || args[i] == u"--socket") ? 2 : 1;
    if (args.size() == i + 3 && args[i] == u"program" && args[i + 1] == u"check")
      return CheckProgram(args[i + 2], out, err);
  }
  QString why;
  const auto command = Parse(args, why);
  if (!command) {
    if (why.isEmpty()) {
      std::fputs(kUsageText, out);
      return kDone;
    }
    return Fail(err, kUsage, why + QStringLiteral(" (quorvinctl --help tells the commands)"));
  }

  // The name is used only in messages. The candidates come from the module as given, empty or not.
  const QString name = command->module.isEmpty()
                           ? QString::fromLatin1(controlsocket::kDefaultModule)
                           : command->module;
  const QStringList candidates = command->socket.isEmpty()
                                     ? controlsocket::SocketCandidates(command->module)
                                     : QStringList{command->socket};
  int fd = -1;
  QString path;
  QString denied;
  QString stale;
  // The first candidate that connects wins. Each failure is sorted by errno so that the final
  // message can name the most telling cause.
  for (const QString& candidate : candidates) {
    fd = Connect(candidate);
    if (fd >= 0) {
      path = candidate;
      break;
    }
    // EACCES or EPERM means the socket exists but this user may not use it. ECONNREFUSED means a
    // socket file with no listener. A missing path moves on to the next candidate, and any other
    // error stops the search.
    if (errno == EACCES || errno == EPERM)
      denied = candidate;
    else if (errno == ECONNREFUSED)
      stale = candidate;
    else if (errno != ENOENT && errno != ENOTDIR)
      return Fail(err, kFailed, QStringLiteral("%1: %2").arg(candidate, strerror(errno)));
    if (command->verbose)
      Line(err, QStringLiteral("quorvinctl: %1: %2").arg(candidate, strerror(errno)));
  }
  // Messages are chosen in this order: a denied socket, other running modules when none was named,
  // a stale socket, the given socket, and last the sockets looked for without the simulated ones.
  if (fd < 0) {
    if (!denied.isEmpty())
      return Fail(err, kNoPermission,
                  QStringLiteral("%1: permission denied: root, Quorvin's user and members of the "
                                 "socket's group (quorvin, for a service) may use it")
                      .arg(denied));
    // Asked for the default module while only named ones run: name them.
    if (command->module.isEmpty() && command->socket.isEmpty()) {
      const QStringList running = AnsweringModules();
      if (!running.isEmpty())
        return Fail(err, kNoSuchModule,
                    QStringLiteral("no Quorvin runs the default module; running: %1; name one "
                                   "with --module NAME")
                        .arg(running.join(QStringLiteral(", "))));
    }
    if (!stale.isEmpty())
      return Fail(
          err, kNoSuchModule,
          QStringLiteral("nothing answers on %1: the Quorvin that made it has ended").arg(stale));
    if (!command->socket.isEmpty())
      return Fail(
          err, kNoSuchModule,
          QStringLiteral("no Quorvin runs module %1 (no socket at %2)").arg(name, command->socket));
    QStringList real;
    for (const QString& candidate : candidates)
      if (!candidate.endsWith(QStringLiteral(".sim.sock"))) real.append(candidate);
    return Fail(err, kNoSuchModule,
                QStringLiteral("no Quorvin runs module %1 (no socket at %2, nor a simulated "
                               "module's)")
                    .arg(name, real.join(QStringLiteral(" or "))));
  }
  if (command->verbose) Line(err, QStringLiteral("quorvinctl: using %1").arg(path));
  // Watch reads its own stream of lines, so it skips Exchange and answer parsing and closes the
  // socket itself afterwards.
  if (command->request.kind == RequestKind::Watch) {
    const int status = Watch(fd, path, command->json, out, err);
    ::close(fd);
    return status;
  }

  QByteArray line;
  const auto failed = Exchange(fd, path, command->request, line, err);
  ::close(fd);
  if (failed) return *failed;
  const auto answer = controlsocket::ParseAnswer(line);
  if (!answer)
    return Fail(err, kFailed,
                QStringLiteral("%1: an answer this quorvinctl does not understand").arg(path));
  // Each Result other than Done maps to its own exit status through StatusOf and is printed with
  // the server's reason.
  if (answer->result != Result::Done)
    return Fail(err, StatusOf(answer->result),
                controlsocket::ResultWord(answer->result) + QStringLiteral(": ") + answer->why);
  // A Quorvin from before settling sent the set point and answered at
  // once: the script must not take that for settled.
  if (command->request.settle && !answer->fields.value(QLatin1String("settled_s")).isDouble())
    return Fail(err, kFailed,
                QStringLiteral("%1 answered without waiting for the readings to settle (a Quorvin "
                               "older than this quorvinctl); the set point %2 went out")
                    .arg(path, QString::number(
                                   answer->fields.value(QLatin1String("set_point_c")).toDouble())));
  ShowAnswer(command->request, *answer, out);
  return kDone;
}

}  // namespace quorvinctl
