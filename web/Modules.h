// The modules running on this PC, as the web program sees them: found by
// their control sockets in the folders quorvinctl tries, each one's status
// asked over its socket every second, and requests passed to its socket
// one connection each. The web program has no other way into a module.
// On the caller's Qt message loop; no threads.
#ifndef QUORVIN_WEB_MODULES_H
#define QUORVIN_WEB_MODULES_H

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLocalSocket;
class QTimer;

namespace web {

class Modules {
 public:
  // How often the sockets folders are looked at again, and each module's
  // status asked for, in milliseconds.
  static constexpr int kScanMs = 2000;
  static constexpr int kStatusMs = 1000;
  // A module whose socket has not answered its status this long is shown
  // as unreachable (the program hangs, or is gone).
  static constexpr int kStatusDeadlineMs = 5000;
  // A change asked for waits this long for its answer (a Set may wait
  // 10 s for another and then run).
  static constexpr int kRequestDeadlineMs = 30000;

  // What the page shows of one module. `status` is the socket's status
  // object as last answered (empty before one).
  struct View {
    QString name;
    bool simulated = false;
    QString socket;
    bool reachable = false;
    QJsonObject status;
    // While a program is loaded: the program request's answer for it (its
    // step's plan and time left, "left_s"); empty otherwise.
    QJsonObject program;
  };
  using Changed = std::function<void(const View&)>;
  using Answered = std::function<void(const QJsonObject& answer)>;

  // `folders`: where sockets are looked for, in order (a module found in an
  // earlier folder wins; a real module's socket wins over a simulated
  // one's of the same name). `now`: milliseconds of a monotonic clock.
  explicit Modules(QStringList folders);
  ~Modules();
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  // Looks now, then every kScanMs; `changed` hears each module's view
  // whenever its status or reachability changes, and a module that has gone
  // (reachable false, the last time).
  void Start(Changed changed);

  std::vector<View> List() const;
  const View* Find(const QString& name) const;
  // The view as the API's object: {"name", "simulated", "reachable", "status",
  // "program"}.
  static QJsonObject ToJson(const View& view);

  // Sends `request` (one object of the control socket's protocol) to the
  // module `name` on a connection of its own; `done` hears the answer's
  // object once, or one of quorvinctl's own results: no_such_module (no
  // socket, or nothing answers), no_permission (closed without an answer),
  // or refused (no answer within kRequestDeadlineMs).
  void Ask(const QString& name, const QJsonObject& request, Answered done);

 private:
  struct Link;
  void Scan();
  void Poll(Link& link);
  void SetReachable(Link& link, bool reachable);

  QStringList folders_;
  Changed changed_;
  std::unique_ptr<QTimer> scanTimer_;
  std::unique_ptr<QTimer> pollTimer_;
  std::map<QString, std::unique_ptr<Link>> links_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The folders quorvinctl tries for sockets: /run/quorvin, then
// $XDG_RUNTIME_DIR/quorvin when it is set.
QStringList SocketFolders();

}  // namespace web

#endif
