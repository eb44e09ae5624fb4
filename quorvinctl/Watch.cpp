/*
 * Follows a module's status over one connection: it sends a single Watch request, then splits what
 * arrives into lines and parses each as an answer. Any answer that is not Done ends the run with
 * that answer's exit status. Each Done answer is printed raw or as a status line and flushed. When
 * the socket closes, no answer at all means the peer check refused, and an ended watch means the
 * program stopped.
 */
#include "quorvinctl/Watch.h"

#include <sys/socket.h>
#include <QByteArray>
#include <QJsonObject>
#include <cerrno>
#include <cstring>

#include "controlsocket/Protocol.h"
#include "quorvinctl/Answers.h"
#include "quorvinctl/Ctl.h"

namespace quorvinctl {

int Watch(int fd, const QString& path, bool json, FILE* out, FILE* err) {
  const QByteArray request =
      controlsocket::FormatRequest({controlsocket::RequestKind::Watch, QString()});
  // MSG_NOSIGNAL turns a peer that has already closed into an error instead of SIGPIPE; a short or
  // failed send is treated as a connection closed unanswered.
  if (::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) != request.size())
    return Fail(err, kNoPermission, ClosedUnanswered(path));
  QByteArray in;
  bool any = false;
  for (;;) {
    // One recv may bring several lines or part of one; an unfinished line stays in `in` for the
    // next read.
    for (qsizetype end = in.indexOf('\n'); end >= 0; end = in.indexOf('\n')) {
      const QByteArray line = in.left(end);
      in.remove(0, end + 1);
      const auto answer = controlsocket::ParseAnswer(line);
      if (!answer)
        return Fail(err, kFailed,
                    QStringLiteral("%1: an answer this quorvinctl does not understand").arg(path));
      if (answer->result != controlsocket::Result::Done)
        return Fail(err, StatusOf(answer->result),
                    controlsocket::ResultWord(answer->result) + QStringLiteral(": ") + answer->why);
      any = true;
      if (json) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out);
        std::fputc('\n', out);
      } else {
        Line(out, StatusLine(answer->fields.value(QLatin1String("status")).toObject()));
      }
      std::fflush(out);
    }
    // This is checked after the whole lines are taken, so only an unfinished line can exceed the
    // limit.
    if (in.size() > controlsocket::kMaxAnswerBytes)
      return Fail(err, kFailed, QStringLiteral("%1: an answer too long").arg(path));
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      in.append(buffer, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // recv returned 0 or a real error; `any` decides whether the program refused the connection or
    // ended a running watch.
    if (!any) return Fail(err, kNoPermission, ClosedUnanswered(path));
    return Fail(err, kFailed,
                QStringLiteral("%1: the watch ended: the Quorvin there has stopped").arg(path));
  }
}

}  // namespace quorvinctl
