#include "platform/System.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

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

namespace {

// The name of group `gid`, or its number when it has none.
QString GroupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  while (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr ? QString::fromLocal8Bit(found->gr_name) : QString::number(gid);
}

std::optional<gid_t> SerialPortsGroup() {
  const QDir dev(QStringLiteral("/dev"));
  for (const QString& pattern :
       {QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*"), QStringLiteral("ttyS*")}) {
    for (const QString& name : dev.entryList({pattern}, QDir::System, QDir::Name)) {
      struct stat st {};
      if (::stat(QFile::encodeName(dev.filePath(name)).constData(), &st) == 0 &&
          S_ISCHR(st.st_mode) && st.st_gid != 0)
        return st.st_gid;
    }
  }
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  while (getgrnam_r("dialout", &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr) return found->gr_gid;
  return std::nullopt;
}

bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

}  // namespace

QString SystemServices::MissingSerialGroup() const {
  if (missingSerialGroup) return missingSerialGroup();
  if (::geteuid() == 0) return {};
  const std::optional<gid_t> owner = SerialPortsGroup();
  return owner && !InGroup(*owner) ? GroupName(*owner) : QString();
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
