// One search of a log page, run off the GUI thread: the scan of the files
// (control/log_search) hands its matches over in batches, which arrive here
// on the GUI thread as results the page can show and page through at once,
// while the window keeps painting.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "control/log_reader.h"
#include "control/log_search.h"

namespace bastivo {

class CLogSearchJob : public QObject {
  Q_OBJECT

 public:
  // files in the order the results are to follow (oldest first).
  CLogSearchJob(LogKind kind, std::vector<std::string> files, LogFilter filter, QObject* parent = nullptr);
  // Stops the scan and waits for it: nothing arrives after this.
  ~CLogSearchJob() override;

  void Start();
  // Asks the scan to stop; Finished follows.
  void Stop();

  bool IsRunning() const { return running_; }
  bool WasStopped() const { return stopped_; }
  // A file of the search could not be read (the others were searched).
  bool MissedAFile() const { return missed_file_; }
  // One index per file, holding the records found there, in file order.
  const std::vector<LogIndex>& Results() const { return results_; }
  std::size_t Count() const { return count_; }
  uint64_t BytesDone() const { return bytes_done_; }
  uint64_t BytesTotal() const { return bytes_total_; }
  const LogFilter& Filter() const { return filter_; }

 signals:
  // New records or progress (about 20 times a second at most).
  void Progress();
  void Finished();

 private:
  void Take(LogSearchBatch batch);
  void End(int result);

  LogKind kind_;
  std::vector<std::string> files_;
  LogFilter filter_;
  std::vector<LogIndex> results_;
  std::size_t count_ = 0;
  uint64_t bytes_done_ = 0;
  uint64_t bytes_total_ = 0;
  bool running_ = false;
  bool stopped_ = false;
  bool missed_file_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace bastivo
