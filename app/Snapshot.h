// The window snapshot: a JPEG picture of the main window's client area,
// without the Set button and the About and Upgrade links, saved as
// "Webpict.jpg" in the user's local data folder for a web page to show.
#ifndef QUORVIN_APP_SNAPSHOT_H
#define QUORVIN_APP_SNAPSHOT_H

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>

#include "app/JpegEncoder.h"

namespace platform {
class TForm;
}

// The full path of the last snapshot attempted.
extern QString SnapshotPath;

// The path of a special folder (platform/System.h), or the empty text when
// it cannot be determined. The folder is not created.
QString GetSpecialFolder(int csidl);

// Captures Form1's client area with Button1, Label4 and Label7 hidden (no
// message is handled between hiding and showing them again), encodes it as
// a baseline JFIF at quality 90 and replaces "Webpict.jpg" with it, so that
// a reader always finds a whole picture, the old or the new. When the file
// cannot be written: the plain box "Didnt work" (waits until it is closed;
// while it is open, further failures show nothing more) and the old file is
// left as it was. Runs on the window thread; does not touch the link.
//
// The new picture is written to a hidden temporary file in the same folder
// and renamed over the old one; it keeps the old file's permissions, and a
// link named "Webpict.jpg" stays a link to a replaced picture. A picture
// whose write bits are all clear counts as read-only, for root too. A
// missing folder is made, with mode 0700. Blocks only for the write and the rename of a file
// of a few kilobytes; the box, when shown, handles messages until closed.
// Keyboard focus on one of the hidden controls is given back to it. An
// error raised by the capture passes to the caller, after the three
// controls are shown again.
void SaveWindowSnapshot();

// SaveWindowSnapshot for any form: `hidden` are left out of the picture,
// hidden in the order given and shown again afterwards (those that were
// visible). When the capture raises an error, they are shown again and the
// error goes on to the caller.
void SaveFormSnapshot(platform::TForm& form, std::initializer_list<QWidget*> hidden);

// Tests replace the capture of the form (TForm::GetFormImage) with their
// own, e.g. one that raises an error; an empty function restores it.
using SnapshotCapture = std::function<QImage(platform::TForm& form)>;
void SetSnapshotCapture(SnapshotCapture capture);

#endif
