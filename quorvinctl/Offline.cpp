/*
 * Answers two questions without a running Quorvin. CheckProgram turns a bare name into a path
 * through the program folders, loads it with LoadProgram, prints its steps and its end and abort
 * actions on one line, and maps a load fault to kNoSuchModule or kRefused. AnsweringModules lists
 * the socket files in the service folder and then the desktop folder, keeps those whose names
 * match what SocketFileName would make, and keeps only the ones that TakesConnection can connect
 * to.
 */
#include "quorvinctl/Offline.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "controlsocket/SocketPaths.h"
#include "programs/ProgramFile.h"
#include "quorvinctl/Answers.h"
#include "quorvinctl/Ctl.h"

namespace quorvinctl {

int CheckProgram(const QString& file, FILE* out, FILE* err) {
  // A bare name is a program of the folders, as `program start` takes it.
  const bool bare = !file.contains(u'/') && !file.endsWith(QLatin1String(programs::kExtension));
  const QString path = bare ? programs::FindProgram(programs::ProgramFolders(), file) : file;
  // Only a bare name can give an empty path here: a path with a slash or the extension is passed
  // on as it stands.
  if (path.isEmpty()) {
    Line(err, QStringLiteral("quorvinctl: no program \"%1\" in %2")
                  .arg(file, programs::ProgramFolders().join(QStringLiteral(", "))));
    return kNoSuchModule;
  }
  const QFileInfo info(path);
  const QString name = info.fileName().endsWith(QLatin1String(programs::kExtension))
                           ? info.fileName().chopped(int(std::strlen(programs::kExtension)))
                           : info.fileName();
  const programs::Parsed parsed = programs::LoadProgram(name, path);
  if (!parsed.plan) {
    // The separator is a space when the fault carries a line number, else a colon.
    Line(err, QStringLiteral("quorvinctl: %1%2%3")
                  .arg(path, parsed.fault.line > 0 ? QStringLiteral(" ") : QStringLiteral(": "),
                       parsed.fault.Text()));
    // A fault with no line whose text begins "the file " is taken as a file that could not be read
    // (6); every other fault is a refusal (3).
    return parsed.fault.line == 0 && parsed.fault.what.startsWith(QLatin1String("the file "))
               ? kNoSuchModule
               : kRefused;
  }
  const programs::Plan& plan = *parsed.plan;
  QStringList steps;
  for (const programs::Step& step : plan.steps) steps << programs::StepText(step);
  Line(out, QStringLiteral("%1: %2; end %3, abort %4")
                .arg(name, steps.join(QStringLiteral("; ")), programs::ActionText(plan.end),
                     programs::ActionText(plan.abort)));
  // A start names the program by its file's name: one that cannot be named
  // is checked, and said.
  if (!controlsocket::IsModuleName(name))
    Line(err, QStringLiteral("quorvinctl: %1: \"%2\" cannot be started by name (letters, "
                             "digits, - and _, at most 32): rename the file")
                  .arg(path, name));
  // A file whose name is not a module name still prints its steps, but returns kRefused so that a
  // script sees it cannot be started.
  return controlsocket::IsModuleName(name) ? kDone : kRefused;
}

namespace {

bool TakesConnection(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = QFile::encodeName(path);
  // The address is zeroed, so a shorter path keeps its closing NUL; a path that would fill
  // sun_path cannot be reached and counts as not answering.
  if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
  std::memcpy(address.sun_path, bytes.constData(), bytes.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Only whether connect succeeds matters: nothing is sent, and the socket is closed at once.
  const bool taken =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return taken;
}

}  // namespace

QStringList AnsweringModules() {
  QStringList folders{QString::fromLatin1(controlsocket::kServiceFolder)};
  if (!controlsocket::DesktopFolder().isEmpty()) folders << controlsocket::DesktopFolder();
  QStringList found;
  for (const QString& folder : folders) {
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& file : files) {
      const bool simulated = file.endsWith(QLatin1String(".sim.sock"));
      // ".sim.sock" is 9 characters and ".sock" is 5, so "bath.sim.sock" gives "bath", simulated.
      const QString name = file.chopped(simulated ? 9 : 5);
      // Rebuilding the file name from the name and the flag drops files that a module would not
      // have made under that exact name.
      if (!controlsocket::IsModuleName(name) ||
          controlsocket::SocketFileName(name, simulated) != file)
        continue;
      const QString label = simulated ? name + QStringLiteral(" (simulated)") : name;
      // A label already found in the service folder is not connected to again in the desktop
      // folder. The list keeps folder order, then name order.
      if (!found.contains(label) && TakesConnection(QDir(folder).filePath(file))) found << label;
    }
  }
  return found;
}

}  // namespace quorvinctl
