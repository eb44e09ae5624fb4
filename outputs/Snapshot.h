// The window's picture: a JPEG of the main window's client area, without
// the Set button and the About and Upgrade links, saved as "Webpict.jpg" in
// the user's data folder after every refresh, for a web page to show.
#ifndef QUORVIN_OUTPUTS_SNAPSHOT_H
#define QUORVIN_OUTPUTS_SNAPSHOT_H

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "controller/Events.h"

namespace panel {
class LinkGate;
}
namespace platform {
class Form;
}

namespace outputs {

// The picture's name in the data folder.
inline constexpr char kPictureName[] = "Webpict.jpg";

// Saves `form`'s picture: `hidden` are left out, hidden in the order given
// (those visible) and shown again afterwards, with no message handled in
// between; keyboard focus on one of them is given back. The picture is
// encoded as a baseline JFIF at quality 90 and replaces `path`, so that a
// reader always finds a whole picture, the old or the new: written to a
// hidden temporary file in the folder of the file it replaces and renamed
// over it; it keeps the old file's permissions, and a link stays a link to
// a replaced picture when the link is this user's or root's (a link owned
// by anybody else is not followed: platform::ReplaceFile). A picture whose
// write bits are all clear counts as read-only, for root too. A missing
// folder is made, with mode 0700. Returns false when the picture could not
// be written (the old file is left as it was), with `why` (when given) set
// to one line saying why.
// An error raised by the capture passes to the caller, after the controls
// are shown again. Runs on the window thread; blocks only for the write and
// the rename of a file of a few kilobytes.
bool SaveFormPicture(platform::Form& form, const std::vector<QWidget*>& hidden, const QString& path,
                     QString* why = nullptr);

// A window's picture, taken once the link is free after each refresh's
// readings.
class Snapshot : public controller::ControllerListener {
 public:
  // The controls `leftOut` gives (asked at each picture, in the order they
  // are hidden) are left out of `form`'s picture. `form` and `gate` must
  // outlive the snapshot.
  using LeftOut = std::function<std::vector<QWidget*>()>;
  Snapshot(platform::Form& form, LeftOut leftOut, panel::LinkGate& gate)
      : form_(form), leftOut_(std::move(leftOut)), gate_(gate) {}

  // The picture's name in the data folder: kPictureName unless set.
  void SetName(const QString& name) { name_ = name; }

  // Saves the window's picture now into the data folder. When it cannot be
  // written: the plain box "Didnt work" (waits until it is closed; while it
  // is open, further failures show nothing more), and one line on standard
  // error naming the file and why, said again only when the reason changes
  // or after a picture was written.
  void Save();
  // The full path of the last picture attempted.
  const QString& Path() const { return path_; }

  void OnReadingsEnd(controller::ReadingPurpose purpose, int64_t wallMs) override;

 private:
  platform::Form& form_;
  LeftOut leftOut_;
  panel::LinkGate& gate_;
  QString name_ = QString::fromLatin1(kPictureName);
  QString path_;
  bool boxOpen_ = false;
  QString said_;  // the failure last said on standard error
};

}  // namespace outputs

#endif
