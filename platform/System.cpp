#include "platform/System.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

namespace platform {
namespace {

SystemServices& Services() {
  static SystemServices services;
  return services;
}

constexpr int32_t kFailure = static_cast<int32_t>(0x80004005u);  // a failure with the top bit set

}  // namespace

void SetSystemServices(SystemServices services) {
  Services() = std::move(services);
}

QSize PrimaryScreenSize() {
  if (Services().screenSize) return Services().screenSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize(0, 0);
}

int32_t SHGetFolderPath(QWidget* /*owner*/, int csidl, void* /*token*/, uint32_t /*flags*/,
                        QString& path) {
  path.clear();
  if (Services().folderPath) return Services().folderPath(csidl, path);
  if (csidl != CSIDL_LOCAL_APPDATA) return kFailure;
  const QStringList folders =
      QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  if (folders.isEmpty() || folders.first().isEmpty()) return kFailure;
  path = folders.first();
  return 0;
}

bool MakePrivateFolder(const QString& path) {
  if (path.isEmpty()) return false;
  if (QFileInfo(path).isDir()) return true;
  const QString parent = QFileInfo(QDir::cleanPath(path)).path();
  if (parent != path && !MakePrivateFolder(parent)) return false;
  // Another program may make it meanwhile: that counts as made.
  return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

void MessageBeep(unsigned type) {
  if (Services().beep) return Services().beep(type);
  QApplication::beep();
}

intptr_t ShellExecute(QWidget* /*owner*/, const QString& verb, const QString& file,
                      const QString& /*parameters*/, const QString& /*directory*/,
                      int /*showCommand*/) {
  if (Services().shellExecute) return Services().shellExecute(verb, file);
  // The desktop's own handler for the address's scheme does the opening.
  return QDesktopServices::openUrl(QUrl::fromUserInput(file)) ? 42 : 2;
}

}  // namespace platform
