#include "platform/System.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

QSize SystemServices::ScreenSize() const {
  if (screenSize) return screenSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize(0, 0);
}

QString SystemServices::DataFolder() const {
  if (dataFolder) return dataFolder();
  const QStringList folders =
      QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  return folders.isEmpty() ? QString() : folders.first();
}

void SystemServices::Beep() const {
  if (beep) return beep();
  QApplication::beep();
}

bool SystemServices::OpenAddress(const QString& address) const {
  if (openAddress) return openAddress(address);
  // The desktop's own handler for the address's scheme does the opening.
  return QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

bool SystemServices::StartProgram(const QString& program, const QStringList& arguments) const {
  if (startProgram) return startProgram(program, arguments);
  return QProcess::startDetached(program, arguments);
}

void SystemServices::RequestAttention(QWidget* window) const {
  if (attention) return attention(window);
  // No timeout: the mark stays until the operator comes to the window.
  QApplication::alert(window, 0);
}

bool MakePrivateFolder(const QString& path) {
  if (path.isEmpty()) return false;
  if (QFileInfo(path).isDir()) return true;
  const QString parent = QFileInfo(QDir::cleanPath(path)).path();
  if (parent != path && !MakePrivateFolder(parent)) return false;
  // Another program may make it meanwhile: that counts as made.
  return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

}  // namespace platform
