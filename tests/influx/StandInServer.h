// A small HTTP/1.1 server on a free loopback port that stands in for an
// InfluxDB server: it keeps every request (method, target, headers, body,
// ungzipped when it came compressed) and answers each with the status the
// test gives, or not at all.
#ifndef QUORVIN_TESTS_INFLUX_STANDINSERVER_H
#define QUORVIN_TESTS_INFLUX_STANDINSERVER_H

#include <zlib.h>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <functional>

namespace influx_test {

struct Request {
  QByteArray method, target;
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;                        // as sent
  QByteArray lines;                       // the body, ungzipped
};

struct Answer {
  int status = 204;
  QByteArray body;
  bool silent = false;  // never answer
};

inline QByteArray Gunzip(const QByteArray& data) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  QByteArray out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  stream.avail_in = uInt(data.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : QByteArray("<not gzip>");
}

class StandInServer {
 public:
  // Listens on a thread of its own, so that it answers while the test's
  // thread waits (a writer's Stop blocks it).
  StandInServer() {
    thread_.start();
    server_ = new QTcpServer;
    server_->moveToThread(&thread_);
    QMetaObject::invokeMethod(
        server_,
        [this] {
          server_->listen(QHostAddress::LocalHost, 0);
          QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection())
              QObject::connect(socket, &QTcpSocket::readyRead, server_,
                               [this, socket] { Read(socket); });
          });
        },
        Qt::BlockingQueuedConnection);
  }
  ~StandInServer() {
    QMetaObject::invokeMethod(
        server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }

  QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()); }

  // How each request is answered: `n` counts the requests before it.
  void AnswerWith(std::function<Answer(int n)> answer) {
    QMutexLocker lock(&mutex_);
    answer_ = std::move(answer);
  }
  // The requests so far, and the status each was answered with (0: none).
  QList<Request> Requests() const {
    QMutexLocker lock(&mutex_);
    return requests_;
  }
  QList<int> Statuses() const {
    QMutexLocker lock(&mutex_);
    return statuses_;
  }
  // The bodies of the requests answered 2xx, in order.
  QByteArray Taken() const {
    QMutexLocker lock(&mutex_);
    QByteArray taken;
    for (qsizetype i = 0; i < requests_.size(); ++i)
      if (statuses_[i] / 100 == 2) taken += requests_[i].lines;
    return taken;
  }

  // Polls `done` until it is true or `ms` have passed; returns `done()`.
  static bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QThread::msleep(10);
    return done();
  }

 private:
  void Read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    for (;;) {
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      Request request;
      const QList<QByteArray> lines = buffer.left(end).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      request.method = first.value(0);
      request.target = first.value(1);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
          request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
      }
      const qsizetype length = request.headers.value("content-length", "0").toLongLong();
      if (buffer.size() < end + 4 + length) return;
      request.body = buffer.mid(end + 4, length);
      buffer.remove(0, end + 4 + length);
      request.lines =
          request.headers.value("content-encoding") == "gzip" ? Gunzip(request.body) : request.body;
      Answer a;
      {
        QMutexLocker lock(&mutex_);
        if (answer_) a = answer_(int(requests_.size()));
        requests_.append(request);
        statuses_.append(a.silent ? 0 : a.status);
      }
      if (a.silent) continue;
      socket->write("HTTP/1.1 " + QByteArray::number(a.status) +
                    " X\r\nContent-Length: " + QByteArray::number(a.body.size()) +
                    "\r\nContent-Type: application/json\r\n\r\n" + a.body);
    }
  }

  QThread thread_;
  QTcpServer* server_ = nullptr;  // lives on thread_
  QHash<QTcpSocket*, QByteArray> buffers_;
  mutable QMutex mutex_;
  std::function<Answer(int)> answer_;
  QList<Request> requests_;
  QList<int> statuses_;
};

}  // namespace influx_test

#endif
