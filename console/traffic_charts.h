// The site overview's live picture of the traffic: requests and refusals per
// second over the last minutes, refusals by rule group, the addresses
// refused most often, and the backend's errors; fed about once a second by a
// sampler that reads the engine's figures off the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <deque>

#include "control/metrics.h"

class QChart;
class QLabel;
class QLineSeries;
class QBarSet;
class QBarCategoryAxis;
class QValueAxis;
class QTimer;
class QThread;

namespace bastivo {

// Where a sample came from.
enum class TrafficSource {
  console,  // the engine this console runs
  service,  // the background service's metrics endpoint
  none,     // neither: nothing to show
  failed,   // the endpoint is on but could not be read
};

// Reads the figures once per Sample(): from the engine in this process while
// it runs, else from the metrics endpoint config.xml names (the service's),
// else nothing. Lives in a thread of its own, as a scrape may wait.
class CTrafficSampler : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 public slots:
  void Sample();

 signals:
  // detail: the endpoint's address, or why it could not be read.
  void Sampled(const bastivo::MetricsSnapshot& snapshot, int source, const QString& detail);
};

class CTrafficCharts : public QWidget {
  Q_OBJECT

 public:
  // How far back the per-second charts reach, in seconds.
  static constexpr int kHistorySeconds = 300;
  // How many addresses the address chart shows.
  static constexpr int kShownAddresses = 8;

  explicit CTrafficCharts(QWidget* parent = nullptr);
  ~CTrafficCharts() override;

  // Starts sampling about once a second in a thread of its own; stopped by
  // the destructor.
  void StartSampling();

  // Takes one sample taken at msecs (a steady clock's milliseconds): the
  // rates since the previous sample of the same source join the per-second
  // charts, the totals replace the bar charts. A count lower than before
  // (the engine started again) starts the rates afresh.
  void AddSample(const MetricsSnapshot& snapshot, TrafficSource source, const QString& detail, qint64 msecs);

  QLineSeries* AcceptedSeries() const { return accepted_; }
  QLineSeries* RefusedSeries() const { return refused_; }
  QLineSeries* UnreachableSeries() const { return unreachable_; }
  QLineSeries* TimeoutSeries() const { return timeouts_; }
  QBarSet* GroupBars() const { return group_bars_; }
  QBarCategoryAxis* GroupAxis() const { return group_axis_; }
  QBarSet* AddressBars() const { return address_bars_; }
  QBarCategoryAxis* AddressAxis() const { return address_axis_; }
  QLabel* SourceLabel() const { return source_label_; }

 private:
  struct Point {
    qint64 msecs;
    double accepted;
    double refused;
    double unreachable;
    double timeouts;
  };

  void ShowRates();
  void ShowTotals(const MetricsSnapshot& snapshot);

  QLineSeries* accepted_;
  QLineSeries* refused_;
  QLineSeries* unreachable_;
  QLineSeries* timeouts_;
  QValueAxis* rate_axis_;
  QValueAxis* backend_axis_;
  QBarSet* group_bars_;
  QBarCategoryAxis* group_axis_;
  QValueAxis* group_values_;
  QBarSet* address_bars_;
  QBarCategoryAxis* address_axis_;
  QValueAxis* address_values_;
  QLabel* source_label_;
  std::deque<Point> points_;
  bool have_previous_ = false;
  TrafficSource previous_source_ = TrafficSource::none;
  LoopCounts previous_;
  qint64 previous_msecs_ = 0;
  QThread* thread_ = nullptr;
  QTimer* timer_ = nullptr;
};

// The text a refusal group is shown by: the console's name for the engine's
// own groups, a basic rule group's own name.
QString RefusalGroupLabel(const std::string& group);

}  // namespace bastivo

Q_DECLARE_METATYPE(bastivo::MetricsSnapshot)
