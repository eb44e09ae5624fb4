#include "record/Flusher.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace record {

namespace {

struct Job {
  int fd = -1;  // a file's descriptor, or -1 for a folder
  QString name;
  bool closeAfter = false;
};

}  // namespace

struct Flusher::Shared {
  std::mutex mutex;
  std::condition_variable work;  // a job came, or stop
  std::condition_variable idle;  // the queue ran empty
  std::deque<Job> jobs;
  bool busy = false;
  bool stop = false;
  std::optional<Failure> failure;
  SyncFunction sync;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return stop || !jobs.empty(); });
      if (jobs.empty()) return;
      const Job job = jobs.front();
      jobs.pop_front();
      busy = true;
      lock.unlock();
      const int error = Do(job);
      lock.lock();
      busy = false;
      if (error != 0 && !failure) failure = Failure{error, job.name};
      if (jobs.empty()) idle.notify_all();
    }
  }

  int Do(const Job& job) {
    int result = 0;
    if (job.fd >= 0) {
      result = sync(job.fd) == 0 ? 0 : errno;
      if (job.closeAfter) close(job.fd);
    } else {
      const int fd =
          open(QFile::encodeName(job.name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // A folder renamed away or removed since has nothing left to keep
      // under this name; the record finds its files gone as it writes.
      if (fd < 0) return errno == ENOENT ? 0 : errno;
      result = fsync(fd) == 0 ? 0 : errno;
      close(fd);
    }
    // A file system that keeps no data to flush (EINVAL) has lost nothing.
    return result == EINVAL ? 0 : result;
  }
};

Flusher::Flusher(SyncFunction sync) : shared_(std::make_shared<Shared>()) {
  shared_->sync = sync ? std::move(sync) : SyncFunction([](int fd) { return fdatasync(fd); });
  // The thread keeps its own reference: it may outlive this object.
  thread_ = std::thread([shared = shared_] { shared->Run(); });
}

Flusher::~Flusher() {
  Finish(kFinishWaitMs);
}

void Flusher::Flush(int fd, const QString& file, bool closeAfter) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->stop) {
      shared_->jobs.push_back({fd, file, closeAfter});
      shared_->work.notify_one();
      return;
    }
  }
  if (closeAfter) close(fd);
}

void Flusher::FlushFolder(const QString& folder) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->stop) return;
  shared_->jobs.push_back({-1, folder, false});
  shared_->work.notify_one();
}

bool Flusher::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return shared_->jobs.empty() && !shared_->busy; });
}

std::optional<Flusher::Failure> Flusher::TakeFailure() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::optional<Failure> failure;
  failure.swap(shared_->failure);
  return failure;
}

bool Flusher::Finish(int timeoutMs) {
  if (!thread_.joinable()) return true;
  bool done;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->work.notify_one();
    done = shared_->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return shared_->jobs.empty() && !shared_->busy; });
  }
  if (done)
    thread_.join();
  else
    thread_.detach();
  return done;
}

}  // namespace record
