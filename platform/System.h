// The few system services the program asks for besides the window toolkit:
// the primary screen's size, the user's data folder, a beep and the
// desktop's "open this address". All run on the window thread; none waits
// for the operator.
#ifndef QUORVIN_PLATFORM_SYSTEM_H
#define QUORVIN_PLATFORM_SYSTEM_H

#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace platform {

// The full size of the primary screen in pixels, taskbars and panels
// included.
QSize PrimaryScreenSize();

// Folder numbers for SHGetFolderPath.
constexpr int CSIDL_LOCAL_APPDATA = 28;

// Writes the path of a special folder into `path`. Returns 0 on success and
// a value with the top bit set on failure (then `path` is left empty). The
// only folder known is CSIDL_LOCAL_APPDATA: the user's local data folder
// ($XDG_DATA_HOME, else ~/.local/share). The folder is not created.
int32_t SHGetFolderPath(QWidget* owner, int csidl, void* token, uint32_t flags, QString& path);

// Makes the folder `path` and every missing folder above it, each with mode
// 0700 (as the XDG base directory rules ask of the data folder). True when
// the folder exists afterwards; an existing folder keeps its mode.
bool MakePrivateFolder(const QString& path);

// Plays the system's sound of the given type (0: the default sound).
void MessageBeep(unsigned type);

// Has the desktop open `file` (an address or a path) with the given verb;
// returns a value above 32 on success, as the shell does.
intptr_t ShellExecute(QWidget* owner, const QString& verb, const QString& file,
                      const QString& parameters, const QString& directory, int showCommand);

// Tests put in their own answers for these services; an empty function
// leaves that service to the system.
struct SystemServices {
  std::function<QSize()> screenSize;
  std::function<int32_t(int csidl, QString& path)> folderPath;
  std::function<void(unsigned type)> beep;
  std::function<intptr_t(const QString& verb, const QString& file)> shellExecute;
};
void SetSystemServices(SystemServices services);

}  // namespace platform

#endif
