/*
 * Decides, before Qt starts, whether one of the platform plugins Qt would try can reach a display.
 * Candidates builds the list of plugin names in Qt's order; CheckDisplay takes the first that
 * passes its test, opening an X connection through a libxcb loaded at run time, or connecting to a
 * Wayland socket and closing it again, and keeps one reason for each candidate that failed. The X
 * connection goes back in the result so that it stays open while Qt connects. NoDisplay prints the
 * gathered reason and gives the exit status.
 */
#include "options/DisplayCheck.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <cstring>

namespace options {

namespace {

// libxcb, which Qt's X11 plugin is built on, opened only for this check so
// that the program does not link it. The connection that opened is given
// back open, with a deleter that closes it and the library.
std::shared_ptr<void> XDisplayConnection(const QString& name) {
  // RTLD_LOCAL keeps libxcb's symbols to the dlsym lookups below; a library that does not load
  // counts as an X display that does not answer.
  void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!xcb) return nullptr;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  if (!connect || !hasError || !disconnect) {
    dlclose(xcb);
    return nullptr;
  }
  const QByteArray display = name.toLocal8Bit();
  // The second argument would receive the preferred screen number, which the check does not need.
  void* connection = connect(display.constData(), nullptr);
  if (connection && hasError(connection) == 0) {
    // The deleter holds the library's handle, so libxcb stays loaded for as long as any copy of
    // the pointer keeps the connection open.
    return std::shared_ptr<void>(connection, [xcb, disconnect](void* open) {
      disconnect(open);
      dlclose(xcb);
    });
  }
  // A failed connection is an object too, to be given back.
  if (connection) disconnect(connection);
  dlclose(xcb);
  return nullptr;
}

bool SocketTakesConnection(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct sockaddr_un address;
  // sun_path must hold the name and a terminating zero, so a path of its size or longer is refused
  // rather than cut; the memset supplies the zero.
  if (static_cast<size_t>(name.size()) >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A connect that succeeds shows a server listening on the socket; the socket is closed at once,
  // having sent nothing.
  const bool connected =
      ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

QStringList Candidates(const CommandLine& options, const QProcessEnvironment& environment) {
  QString names = options.platform;
  if (names.isEmpty()) names = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
  if (names.isEmpty()) {
    // Qt's own choice when nothing names a plugin.
    const QString session = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
    const QString desktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toLower() +
                            environment.value(QStringLiteral("XDG_SESSION_DESKTOP")).toLower();
    // Example: XDG_SESSION_TYPE "wayland" with XDG_CURRENT_DESKTOP "KDE" gives "wayland;xcb", so
    // Wayland is tried first; the same session under GNOME gives only "xcb".
    if (session == QLatin1String("wayland") && !desktop.contains(QLatin1String("gnome")))
      names = QStringLiteral("wayland;");
    names += QStringLiteral("xcb");
  }
  QStringList candidates;
  for (const QString& entry : names.split(u';', Qt::SkipEmptyParts))
    candidates.append(entry.section(u':', 0, 0));  // "xcb:option" names xcb
  return candidates;
}

}  // namespace

DisplayCheck CheckDisplay(const CommandLine& options, const QProcessEnvironment& environment) {
  DisplayCheck check;
  QStringList reasons;
  for (const QString& platform : Candidates(options, environment)) {
    // Only xcb and names beginning with "wayland" are tested; every other name falls through to
    // available as it stands.
    if (platform == QLatin1String("xcb")) {
      const QString display = options.display.isEmpty()
                                  ? environment.value(QStringLiteral("DISPLAY"))
                                  : options.display;
      if (display.isEmpty()) {
        reasons.append(QStringLiteral("DISPLAY is not set"));
        continue;
      }
      check.connection = XDisplayConnection(display);
      if (!check.connection) {
        reasons.append(QStringLiteral("the X display \"%1\" does not answer").arg(display));
        continue;
      }
    } else if (platform.startsWith(QLatin1String("wayland"))) {
      QString socket =
          environment.value(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
      // An absolute WAYLAND_DISPLAY is used as it is; a bare name such as wayland-0 is looked for
      // in XDG_RUNTIME_DIR.
      if (!socket.startsWith(u'/')) {
        const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (runtime.isEmpty()) {
          reasons.append(QStringLiteral("XDG_RUNTIME_DIR is not set for Wayland"));
          continue;
        }
        socket = runtime + u'/' + socket;
      }
      if (!SocketTakesConnection(socket)) {
        reasons.append(QStringLiteral("no Wayland display at %1").arg(socket));
        continue;
      }
    }
    // The first candidate that passes wins; later ones are never tried, so no connection is opened
    // to their displays.
    check.available = true;
    check.platform = platform;
    return check;
  }
  // The reasons go in the candidates' order, such as "DISPLAY is not set; no Wayland display at
  // /run/user/1000/wayland-0".
  check.reason = QStringLiteral(
                     "no display to show the window on (%1); run Quorvin in a "
                     "desktop session, or with QT_QPA_PLATFORM=offscreen")
                     .arg(reasons.join(QStringLiteral("; ")));
  return check;
}

int NoDisplay(const DisplayCheck& check) {
  std::fprintf(stderr, "quorvin: %s\n", check.reason.toLocal8Bit().constData());
  return 1;
}

}  // namespace options
