#include "console/logview/log_search_job.h"

#include <QMetaObject>

namespace bastivo {

CLogSearchJob::CLogSearchJob(LogKind kind, std::vector<std::string> files, LogFilter filter, QObject* parent)
    : QObject(parent), kind_(kind), files_(std::move(files)), filter_(std::move(filter)) {
  results_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    results_[i].path = files_[i];
    results_[i].kind = kind_;
  }
}

CLogSearchJob::~CLogSearchJob() {
  cancel_.store(true);
  if (thread_.joinable()) thread_.join();
}

void CLogSearchJob::Start() {
  if (running_ || thread_.joinable()) return;
  running_ = true;
  // The scan's thread only reads its own copies and posts to this object;
  // whatever it posts after this object is gone is dropped with it, and the
  // destructor waits for the thread before anything it uses goes.
  thread_ = std::thread([this, files = files_, kind = kind_, filter = filter_] {
    const int result = log_search(files, kind, filter, cancel_, [this](LogSearchBatch&& batch) {
      QMetaObject::invokeMethod(this, [this, batch = std::move(batch)]() mutable { Take(std::move(batch)); },
                                Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(this, [this, result] { End(result); }, Qt::QueuedConnection);
  });
}

void CLogSearchJob::Stop() { cancel_.store(true); }

void CLogSearchJob::Take(LogSearchBatch batch) {
  if (batch.file < results_.size()) {
    std::vector<uint64_t>& starts = results_[batch.file].starts;
    starts.insert(starts.end(), batch.starts.begin(), batch.starts.end());
    count_ += batch.starts.size();
  }
  bytes_done_ = batch.bytes_done;
  bytes_total_ = batch.bytes_total;
  emit Progress();
}

void CLogSearchJob::End(int result) {
  if (thread_.joinable()) thread_.join();
  running_ = false;
  stopped_ = result == 1;
  missed_file_ = result == -1;
  emit Finished();
}

}  // namespace bastivo
