/*
 * Sends record lines to InfluxDB from a thread of its own. Writer::Add, on any thread, appends
 * lines to a buffer in Shared under its mutex. The Worker on the writer's thread moves that buffer
 * into the Spool on a timer or on request, then sends the spool's oldest batch one request at a
 * time. By the answer, it removes that batch, sets it aside or retries it, and it copies status,
 * counters and spool size back into Shared for State(). Start must come before any sending; Stop,
 * also run by the destructor, drains what it can before its deadline and ends the thread.
 */
#include "influx/Writer.h"

#include <zlib.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <optional>

#include "influx/Spool.h"

namespace influx {

// Everything both threads touch. The fields after mutex are used only while it is held; settings,
// secrets, spool folder and hooks are set before the thread starts.
struct Writer::Shared {
  Settings settings;
  Secrets secrets;
  QString spoolFolder;
  Hooks hooks;
  mutable QMutex mutex;
  QByteArray pending;  // lines not yet in a batch
  int pendingLines = 0;
  WriterState state;
  int64_t dropped = 0;  // since the last TakeDroppedLines
};

namespace {

// The body, gzip-compressed; empty when zlib fails (it is then sent plain).
QByteArray Gzip(const QByteArray& data) {
  z_stream stream{};
  // 15 window bits, +16 for the gzip wrapper the server expects.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the most that one deflate call can produce, with 32 bytes of headroom, so
  // Z_FINISH is expected to end in one call; any other result gives an empty array.
  QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  stream.avail_in = uInt(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const qsizetype size = qsizetype(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return {};
  out.resize(size);
  return out;
}

// The server's reason in a refusal: InfluxDB answers {"error": "..."} (1.x)
// or {"code": ..., "message": "..."} (2.x).
QString Reason(const QByteArray& body) {
  const QJsonObject object = QJsonDocument::fromJson(body).object();
  // "error" is tried before "message". A body that is not a JSON object yields an empty object and
  // falls through to its first 300 bytes with whitespace collapsed.
  for (const char* key : {"error", "message"}) {
    const QString text = object.value(QLatin1String(key)).toString();
    if (!text.isEmpty()) return text;
  }
  return QString::fromUtf8(body.left(300)).simplified();
}

}  // namespace

QUrl WriteUrl(const Settings& settings) {
  QUrl url = settings.url;
  QString path = url.path();
  while (path.endsWith(u'/')) path.chop(1);
  QUrlQuery query;
  if (settings.api == Api::V2) {
    url.setPath(path + QStringLiteral("/api/v2/write"));
    query.addQueryItem(QStringLiteral("org"), settings.org);
    query.addQueryItem(QStringLiteral("bucket"), settings.bucket);
  } else {
    url.setPath(path + QStringLiteral("/write"));
    query.addQueryItem(QStringLiteral("db"), settings.database);
  }
  query.addQueryItem(QStringLiteral("precision"), QStringLiteral("ns"));
  url.setQuery(query);
  return url;
}

// Everything that touches the network and the spool, on the writer's
// thread.
class Writer::Worker : public QObject {
 public:
  // Built inside Thread::run, so its timers and network manager belong to the writer's thread. The
  // batch timer repeats; the retry timer fires once per failure and resumes with Pump.
  Worker(std::shared_ptr<Shared> shared, Spool& spool)
      : shared_(std::move(shared)), spool_(spool), gzip_(shared_->settings.gzip) {
    batchTimer_.setInterval(kBatchIntervalMs);
    QObject::connect(&batchTimer_, &QTimer::timeout, this, [this] { Flush(); });
    batchTimer_.start();
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, this, [this] { Pump(); });
    const Settings& s = shared_->settings;
    if (!s.caFile.isEmpty()) {
      ssl_ = QSslConfiguration::defaultConfiguration();
      // When a CA file is given, its certificates replace the default trusted ones for every
      // request.
      ssl_->setCaCertificates(QSslCertificate::fromPath(s.caFile));
    }
    Publish();
    Pump();  // what a run before left
  }

  void Flush() {
    QByteArray lines;
    {
      QMutexLocker lock(&shared_->mutex);
      // The swap keeps the lock held only for an instant; Add goes on filling a fresh buffer
      // meanwhile.
      lines.swap(shared_->pending);
      shared_->pendingLines = 0;
    }
    if (!lines.isEmpty()) {
      QString why;
      // The in-flight batch is passed as keep, so the cap never deletes a file whose answer is
      // still awaited.
      if (!spool_.Add(lines, inFlight_ ? std::optional(inFlight_->sequence) : std::nullopt, &why))
        Say(why);
      const int64_t dropped = spool_.TakeDroppedLines();
      if (dropped > 0) {
        // The full-spool message is said only the first time; later drops only add to the
        // counters.
        if (!droppingSaid_)
          Say(QStringLiteral("the spool %1 is full (its cap is %2 MB): its oldest lines are "
                             "dropped")
                  .arg(spool_.Folder())
                  .arg(shared_->settings.spoolMb));
        droppingSaid_ = true;
        QMutexLocker lock(&shared_->mutex);
        shared_->dropped += dropped;
        shared_->state.linesDropped += dropped;
      }
    }
    Publish();
    Pump();
  }

  // Sends the oldest batch unless one is on its way or a retry is due.
  void Pump() {
    // While a retry is due, the timer's own call to Pump resumes sending. During Stop the thread
    // ends once the spool is empty or a try has failed.
    if (inFlight_ || retryTimer_.isActive()) return;
    if (stopping_ && (spool_.Batches() == 0 || stopFailed_)) return Finish();
    inFlight_ = spool_.Oldest();
    if (!inFlight_) return Publish();
    Send();
  }

  void Send() {
    const Settings& s = shared_->settings;
    QNetworkRequest request(WriteUrl(s));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("text/plain; charset=utf-8"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quorvin"));
    request.setTransferTimeout(s.timeoutS * 1000);
    // A 2.x token goes as "Token <token>". Otherwise, given a username, Basic carries the base64
    // of "username:password" for either API.
    if (s.api == Api::V2 && !shared_->secrets.token.isEmpty())
      request.setRawHeader("Authorization", "Token " + shared_->secrets.token);
    else if (!s.username.isEmpty())
      request.setRawHeader(
          "Authorization",
          "Basic " + (s.username.toUtf8() + ':' + shared_->secrets.password).toBase64());
    if (ssl_) request.setSslConfiguration(*ssl_);
    QByteArray body = inFlight_->lines;
    if (gzip_) {
      const QByteArray packed = Gzip(body);
      if (!packed.isEmpty()) {
        body = packed;
        request.setRawHeader("Content-Encoding", "gzip");
      }
    }
    reply_ = network_.post(request, body);
    QObject::connect(reply_, &QNetworkReply::finished, this, [this] { Answered(); });
  }

  void Answered() {
    if (!reply_ || !inFlight_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const Spool::Batch batch = *inFlight_;
    // The batch leaves flight before the answer is judged, so any case that neither removes nor
    // sets it aside leaves it first in the spool for the next Pump.
    inFlight_.reset();
    const qsizetype lines = batch.lines.count('\n');
    if (status >= 200 && status < 300) {
      spool_.Remove(batch.sequence);
      if (failing_ || refusedSaid_) Say(QStringLiteral("writing to %1 again").arg(Where()));
      failing_ = refusedSaid_ = false;
      retryMs_ = kFirstRetryMs;
      QMutexLocker lock(&shared_->mutex);
      WriterState& state = shared_->state;
      state.link = WriterState::Link::Writing;
      state.lastWrittenMs = QDateTime::currentMSecsSinceEpoch();
      state.lastBatchLines = lines;
      state.linesWritten += lines;
      state.lastError.clear();
    } else if (status == 415 && gzip_) {
      // A server that does not take compressed bodies: plain from now on.
      gzip_ = false;
      // The batch was neither removed nor set aside, so the Pump below resends it plain at once.
      Say(QStringLiteral("%1 does not take compressed bodies; sending them plain").arg(Where()));
    } else if (status == 400 || status == 413 || status == 422) {
      spool_.SetAside(batch.sequence);
      const QString why =
          QStringLiteral("%1 refused a batch of %2 lines (HTTP %3: %4); it is set aside in %5")
              .arg(Where())
              .arg(lines)
              .arg(status)
              .arg(Reason(body), spool_.SetAsideFolder());
      if (!refusedSaid_) Say(why);
      refusedSaid_ = true;
      QMutexLocker lock(&shared_->mutex);
      shared_->state.lastError = why;
    } else {
      QString why;
      // A transfer timeout may surface as either cancel or timeout, so both read as no answer in
      // time. A status of 0 means no HTTP answer came at all.
      if (status == 401 || status == 403)
        why = QStringLiteral("%1 refused the credentials (HTTP %2: %3)")
                  .arg(Where())
                  .arg(status)
                  .arg(Reason(body));
      else if (reply->error() == QNetworkReply::OperationCanceledError ||
               reply->error() == QNetworkReply::TimeoutError)
        why = QStringLiteral("%1 did not answer within %2 s")
                  .arg(Where())
                  .arg(shared_->settings.timeoutS);
      else if (status != 0)
        why = QStringLiteral("%1 answered HTTP %2: %3").arg(Where()).arg(status).arg(Reason(body));
      else
        why = QStringLiteral("cannot reach %1: %2").arg(Where(), reply->errorString());
      Fail(why);
    }
    Publish();
    Pump();
  }

  void Fail(const QString& why) {
    // A failure is said the first time, and again only when its reason changes, so a server that
    // stays down does not fill the log.
    if (!failing_ || why != lastSaid_)
      Say(why + QStringLiteral("; the rows wait in the spool %1, and writing is tried again, "
                               "waiting up to a minute between tries")
                    .arg(spool_.Folder()));
    lastSaid_ = why;
    failing_ = true;
    {
      QMutexLocker lock(&shared_->mutex);
      shared_->state.link = WriterState::Link::Failing;
      shared_->state.lastError = why;
    }
    if (stopping_) {
      stopFailed_ = true;
      return;
    }
    // Each failure doubles the wait before the next try, up to kLastRetryMs; a success resets it
    // to kFirstRetryMs.
    retryTimer_.start(retryMs_);
    retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
  }

  // Stop: the gathered lines into the spool, then what the spool holds to
  // the server, one try each, until `timeoutMs`.
  void Stop(int timeoutMs) {
    stopping_ = true;
    batchTimer_.stop();
    // The single-shot Finish is the hard deadline. Stopping the retry timer lets the Flush below
    // start sending at once.
    QTimer::singleShot(timeoutMs, this, [this] { Finish(); });
    retryTimer_.stop();
    Flush();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    if (reply_) {
      // Its batch stays in the spool.
      QNetworkReply* reply = reply_;
      reply_ = nullptr;
      // Disconnecting first keeps Answered from running for the aborted reply.
      QObject::disconnect(reply, nullptr, this, nullptr);
      reply->abort();
      reply->deleteLater();
    }
    Publish();
    // Ending the event loop makes Thread::run return, which destroys the worker.
    QThread::currentThread()->quit();
  }

 private:
  // User info is removed so that credentials written into the url stay out of log lines and
  // lastError.
  QString Where() const { return shared_->settings.url.toString(QUrl::RemoveUserInfo); }

  void Say(const QString& line) {
    if (shared_->hooks.log) shared_->hooks.log(QStringLiteral("influxdb: ") + line);
  }

  void Publish() {
    QMutexLocker lock(&shared_->mutex);
    shared_->state.spoolBytes = spool_.Bytes();
    shared_->state.spoolLines = spool_.Lines();
  }

  std::shared_ptr<Shared> shared_;
  Spool& spool_;
  QNetworkAccessManager network_;
  QTimer batchTimer_, retryTimer_;
  std::optional<QSslConfiguration> ssl_;
  std::optional<Spool::Batch> inFlight_;
  QNetworkReply* reply_ = nullptr;
  bool gzip_;
  bool failing_ = false;
  bool refusedSaid_ = false;
  bool droppingSaid_ = false;
  bool stopping_ = false;
  bool stopFailed_ = false;
  bool finished_ = false;
  int retryMs_ = kFirstRetryMs;
  QString lastSaid_;
};

class Writer::Thread : public QThread {
 public:
  Thread(std::shared_ptr<Shared> shared, std::unique_ptr<Spool> spool)
      : shared_(std::move(shared)), spool_(std::move(spool)) {}

  // Blocks until the worker is there.
  Worker* StartWorker() {
    // run releases the semaphore only after setting worker_, so the pointer returned is set.
    start();
    ready_.acquire();
    return worker_;
  }

 protected:
  void run() override {
    // The worker lives on run's stack: it exists only while the event loop runs, and worker_ is
    // cleared once the loop ends.
    Worker worker(shared_, *spool_);
    worker_ = &worker;
    ready_.release();
    exec();
    worker_ = nullptr;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Spool> spool_;
  Worker* worker_ = nullptr;
  QSemaphore ready_;
};

Writer::Writer(Settings settings, Secrets secrets, QString spoolFolder, Hooks hooks)
    : shared_(std::make_shared<Shared>()) {
  shared_->settings = std::move(settings);
  shared_->secrets = std::move(secrets);
  shared_->spoolFolder = std::move(spoolFolder);
  shared_->hooks = std::move(hooks);
}

Writer::~Writer() {
  // With a zero timeout, Finish is due at once; the gathered lines still reach the spool and wait
  // there for a later run.
  Stop(0);
}

bool Writer::Start(QString* why) {
  if (thread_) return true;
  // The cap is computed in 64 bits: 100000 MB times 1048576 is about 1.05e11 bytes, beyond a
  // 32-bit int.
  auto spool = std::make_unique<Spool>(shared_->spoolFolder,
                                       int64_t{shared_->settings.spoolMb} * 1024 * 1024);
  // A spool folder that cannot be made or read returns false with why, and no thread is started.
  if (!spool->Open(why)) return false;
  thread_ = std::make_unique<Thread>(shared_, std::move(spool));
  worker_ = thread_->StartWorker();
  return true;
}

void Writer::Add(const QByteArray& lines) {
  if (lines.isEmpty()) return;
  bool full = false;
  {
    QMutexLocker lock(&shared_->mutex);
    if (stopped_) return;
    shared_->pending += lines;
    shared_->pendingLines += int(lines.count('\n'));
    // Said once a batch: the worker takes them all.
    full = shared_->pendingLines >= kBatchLines && !std::exchange(flushAsked_, true);
  }
  // Once the buffer reaches kBatchLines, the worker is asked to flush now instead of waiting for
  // the batch timer.
  if (full) Flush();
}

void Writer::Flush() {
  if (!worker_) return;
  Worker* worker = worker_;
  {
    QMutexLocker lock(&shared_->mutex);
    flushAsked_ = false;
  }
  // Queued with the worker as context, so Worker::Flush runs on the writer's thread, not the
  // caller's.
  QMetaObject::invokeMethod(
      worker, [worker] { worker->Flush(); }, Qt::QueuedConnection);
}

void Writer::Stop(int timeoutMs) {
  {
    QMutexLocker lock(&shared_->mutex);
    if (stopped_) return;
    // stopped_ makes Stop run only once, and makes Add drop lines from then on.
    stopped_ = true;
  }
  if (!thread_) return;
  Worker* worker = worker_;
  QMetaObject::invokeMethod(
      worker, [worker, timeoutMs] { worker->Stop(timeoutMs); }, Qt::QueuedConnection);
  // The worker ends itself by the timeout; the margin is for a thread that
  // is slow to be scheduled.
  if (!thread_->wait(QDeadlineTimer(timeoutMs + 5000))) {
    // If the thread has not ended by then, its loop is told to quit and the wait has no bound.
    thread_->quit();
    thread_->wait();
  }
  worker_ = nullptr;
}

WriterState Writer::State() const {
  QMutexLocker lock(&shared_->mutex);
  WriterState state = shared_->state;
  return state;
}

int64_t Writer::TakeDroppedLines() {
  QMutexLocker lock(&shared_->mutex);
  return std::exchange(shared_->dropped, 0);
}

QString Writer::SpoolFolder() const {
  return shared_->spoolFolder;
}

}  // namespace influx
