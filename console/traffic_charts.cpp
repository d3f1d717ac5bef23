/*
 * Draws live traffic as two line charts of rates and two bar charts of totals. Once StartSampling
 * has run, a timer in a worker thread calls CTrafficSampler::Sample every second, which takes the
 * counters from the engine in this process or else from the service's metrics address. The result
 * reaches the window's thread as a queued signal and goes to AddSample. The counters are running
 * totals, so AddSample turns the difference between two samples into a rate and keeps a limited
 * history of points. ShowRates then redraws the lines from that history, and ShowTotals redraws
 * the bars from the newest snapshot alone.
 */
#include "base/ipv4.h"
#include "console/traffic_charts.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "console/traffic_texts.h"
#include "control/config_access.h"
#include "control/engine_control.h"

namespace bastivo {

namespace {

QString text(TrafficText row) { return MessageCatalog::Text(row); }

// The chart has no owner until new_view hands it to a chart view.
QChart* new_chart(TrafficText title) {
  auto* chart = new QChart;
  chart->setTitle(text(title));
  // The data is replaced with every sample, so an animation would start over each second.
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  return chart;
}

QChartView* new_view(QChart* chart, const char* name) {
  auto* view = new QChartView(chart);
  view->setObjectName(QLatin1String(name));
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumSize(240, 180);
  return view;
}

// The chart takes ownership of the series; the pointer returned is only for updating it. Lines
// must be added before attach_time_axes runs, which connects just the series the chart holds at
// that moment.
QLineSeries* new_line(QChart* chart, TrafficText name, const QColor& colour, const char* object) {
  auto* series = new QLineSeries;
  series->setObjectName(QLatin1String(object));
  series->setName(text(name));
  series->setColor(colour);
  chart->addSeries(series);
  return series;
}

// Seconds ago along the bottom, a rate up the side.
QValueAxis* attach_time_axes(QChart* chart, int seconds) {
  auto* x = new QValueAxis;
  x->setRange(-seconds, 0);
  x->setLabelFormat(QStringLiteral("%d"));
  x->setTitleText(text(kTextSecondsAxis));
  // Six ticks make five equal steps; a span of 300 seconds, for example, would be marked every 60.
  x->setTickCount(6);
  auto* y = new QValueAxis;
  y->setRange(0, 1);
  y->setLabelFormat(QStringLiteral("%g"));
  // The axes have to belong to the chart before a series can be attached to them.
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  for (QAbstractSeries* series : chart->series()) {
    series->attachAxis(x);
    series->attachAxis(y);
  }
  // Only the vertical axis is returned, as the time axis never changes: points are placed relative
  // to the newest one.
  return y;
}

// One bar set of counts against named categories, drawn across.
std::tuple<QBarSet*, QBarCategoryAxis*, QValueAxis*> attach_bars(QChart* chart, const char* object) {
  // The set belongs to its series and the series to the chart, so the three returned pointers stay
  // valid as long as the chart does.
  auto* set = new QBarSet(text(kTextCountAxis));
  set->setObjectName(QLatin1String(object));
  set->setColor(QColor(0xc0, 0x39, 0x2b));
  auto* series = new QHorizontalBarSeries;
  series->append(set);
  series->setLabelsVisible(true);
  chart->addSeries(series);
  chart->legend()->hide();
  auto* categories = new QBarCategoryAxis;
  auto* values = new QValueAxis;
  values->setRange(0, 1);
  values->setLabelFormat(QStringLiteral("%g"));
  chart->addAxis(categories, Qt::AlignLeft);
  chart->addAxis(values, Qt::AlignBottom);
  series->attachAxis(categories);
  series->attachAxis(values);
  return {set, categories, values};
}

// An axis that fits what it shows, with round numbers at its ticks.
void fit_axis(QValueAxis* axis, double largest) {
  // The lower bound of 1 keeps the range from being empty when all values are 0. A largest value
  // of 11.5 gives 0 to 12, which applyNiceNumbers may then widen to reach round ticks.
  axis->setRange(0, std::max(1.0, std::ceil(largest)));
  axis->setTickCount(5);
  axis->applyNiceNumbers();
}

// Replaces a bar chart's bars; categories are drawn bottom-up, so the
// largest (first) is put last to stand on top.
void show_bars(QBarSet* set, QBarCategoryAxis* axis, QValueAxis* values,
               const std::vector<std::pair<QString, uint64_t>>& bars) {
  // The two lists run in parallel: the name at an index labels the count at the same index.
  QStringList names;
  QList<qreal> counts;
  uint64_t largest = 0;
  for (auto at = bars.rbegin(); at != bars.rend(); ++at) {
    names << at->first;
    counts << static_cast<qreal>(at->second);
    largest = std::max(largest, at->second);
  }
  // With nothing to show, a single category with a count of 0 stands in, so the chart keeps a
  // labelled axis.
  if (names.isEmpty()) names << text(kTextNoRefusals), counts << 0;
  // The axis is rebuilt only when the names or their order differ; in most seconds just the counts
  // move.
  if (axis->categories() != names) {
    axis->clear();
    axis->append(names);
  }
  // A different number of bars means refilling the set; otherwise only the counts that differ are
  // replaced, in place.
  if (set->count() != counts.size()) {
    set->remove(0, set->count());
    set->append(counts);
  } else {
    for (int i = 0; i < counts.size(); ++i) {
      if (set->at(i) != counts[i]) set->replace(i, counts[i]);
    }
  }
  // The extra 15 percent keeps the longest bar short of the edge: a largest count of 10 asks for
  // 11.5.
  fit_axis(values, static_cast<double>(largest) * 1.15);
}

// A rate from two counts msecs apart; a count lower than before started
// again from 0.
double rate(uint64_t now, uint64_t before, qint64 msecs) {
  // From 100 to 150 in 1000 ms is 50 a second. From 100 to 20 the counter must have restarted, so
  // the 20 counted since then is taken as the difference.
  const uint64_t delta = now >= before ? now - before : now;
  return msecs > 0 ? static_cast<double>(delta) * 1000.0 / static_cast<double>(msecs) : 0;
}

}  // namespace

// Names in the table get a text from the catalogue; any other group is shown under its own name,
// so an unlisted group still has a label.
QString RefusalGroupLabel(const std::string& group) {
  static const std::pair<const char*, TrafficText> kOwn[] = {
      {"DOS_PROTECT", kTextGroupDos},      {"METHOD", kTextGroupMethod},
      {"BUFFER_LIMIT", kTextGroupBuffer},  {"FILE_TYPE", kTextGroupFileType},
      {"BAD_REQUEST", kTextGroupBadRequest}, {"AUTH_FAILED", kTextGroupAuth},
      {"OTHER", kTextGroupOther},
  };
  for (const auto& [name, row] : kOwn) {
    if (group == name) return text(row);
  }
  return QString::fromStdString(group);
}

// Runs in the sampler's thread, so waiting for the service does not hold up the window. Each call
// emits Sampled exactly once, also when there are no figures, so the source label is kept current.
void CTrafficSampler::Sample() {
  if (engine_is_running()) {
    emit Sampled(engine_metrics(), static_cast<int>(TrafficSource::console), QString());
    return;
  }
  // The three values are copied out first, so that the network request is not made inside
  // with_config.
  const auto [enable, address, port] =
      with_config([](SiteConfig& c) { return std::tuple{c.metrics_enable != 0, c.metrics_address, c.metrics_port}; });
  if (!enable) {
    emit Sampled(MetricsSnapshot{}, static_cast<int>(TrafficSource::none), QString());
    return;
  }
  char ip[16];
  format_ipv4(address, ip);
  const QString where = QStringLiteral("%1:%2").arg(QLatin1String(ip)).arg(port);
  MetricsSnapshot snapshot;
  std::string error;
  // Within the second before the next sample.
  if (metrics_scrape(address, port, 800, snapshot, error)) {
    emit Sampled(snapshot, static_cast<int>(TrafficSource::service), where);
  } else {
    // An empty snapshot is sent, not whatever a failed scrape may have left in the local one; the
    // detail carries the reason.
    emit Sampled(MetricsSnapshot{}, static_cast<int>(TrafficSource::failed), QString::fromStdString(error));
  }
}

CTrafficCharts::CTrafficCharts(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("trafficCharts"));
  // The snapshot travels in a queued signal, which needs its type to be known to Qt's meta-object
  // system.
  qRegisterMetaType<bastivo::MetricsSnapshot>("bastivo::MetricsSnapshot");

  QChart* requests = new_chart(kTextRequestsChart);
  accepted_ = new_line(requests, kTextAccepted, QColor(0x27, 0xae, 0x60), "acceptedSeries");
  refused_ = new_line(requests, kTextRefused, QColor(0xc0, 0x39, 0x2b), "refusedSeries");
  rate_axis_ = attach_time_axes(requests, kHistorySeconds);

  QChart* backend = new_chart(kTextBackendChart);
  unreachable_ = new_line(backend, kTextBackendUnreachable, QColor(0x8e, 0x44, 0xad), "unreachableSeries");
  timeouts_ = new_line(backend, kTextBackendTimeout, QColor(0xe6, 0x7e, 0x22), "timeoutSeries");
  backend_axis_ = attach_time_axes(backend, kHistorySeconds);

  QChart* groups = new_chart(kTextGroupsChart);
  std::tie(group_bars_, group_axis_, group_values_) = attach_bars(groups, "groupBars");
  QChart* addresses = new_chart(kTextAddressesChart);
  std::tie(address_bars_, address_axis_, address_values_) = attach_bars(addresses, "addressBars");

  source_label_ = new QLabel(this);
  source_label_->setObjectName(QStringLiteral("trafficSource"));
  source_label_->setWordWrap(true);

  auto* grid = new QGridLayout;
  grid->addWidget(new_view(requests, "requestsChart"), 0, 0);
  grid->addWidget(new_view(groups, "groupsChart"), 0, 1);
  grid->addWidget(new_view(backend, "backendChart"), 1, 0);
  grid->addWidget(new_view(addresses, "addressesChart"), 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(source_label_);
  layout->addLayout(grid, 1);
  // Shows the placeholder bar until the first sample arrives.
  show_bars(group_bars_, group_axis_, group_values_, {});
  show_bars(address_bars_, address_axis_, address_values_, {});
}

CTrafficCharts::~CTrafficCharts() {
  if (thread_ != nullptr) {
    // A running QThread must not be destroyed. The quit request takes effect once the thread is
    // back in its event loop, so wait may last until a sample in progress is done.
    thread_->quit();
    thread_->wait();
  }
}

void CTrafficCharts::StartSampling() {
  // A second call does nothing, so there is one thread and one timer for each widget.
  if (thread_ != nullptr) return;
  thread_ = new QThread(this);
  thread_->setObjectName(QStringLiteral("trafficSampler"));
  // Neither the sampler nor the timer gets a parent, because an object with a parent cannot be
  // moved to another thread. Their deletion is tied to the thread's finished signal instead.
  auto* sampler = new CTrafficSampler;
  sampler->moveToThread(thread_);
  timer_ = new QTimer;
  timer_->setInterval(1000);
  timer_->moveToThread(thread_);
  // A timer must be started in the thread it lives in; with timer_ as the context, the lambda runs
  // there.
  connect(thread_, &QThread::started, timer_, [this] { timer_->start(); });
  // Both live in the same thread, so a slow sample delays the next one and they never overlap.
  connect(timer_, &QTimer::timeout, sampler, &CTrafficSampler::Sample);
  connect(thread_, &QThread::finished, timer_, &QObject::deleteLater);
  connect(thread_, &QThread::finished, sampler, &QObject::deleteLater);
  // Queued: the sample is taken in the sampler's thread and drawn here.
  connect(sampler, &CTrafficSampler::Sampled, this,
          [this](const MetricsSnapshot& snapshot, int source, const QString& detail) {
            // The clock starts with the first sample and is shared by all instances. It stamps a
            // sample when it arrives here, not when it was taken.
            static QElapsedTimer clock;
            if (!clock.isValid()) clock.start();
            AddSample(snapshot, static_cast<TrafficSource>(source), detail, clock.elapsed());
          });
  // Started last, so that the started signal finds its connection in place.
  thread_->start();
}

void CTrafficCharts::AddSample(const MetricsSnapshot& snapshot, TrafficSource source, const QString& detail,
                               qint64 msecs) {
  switch (source) {
    case TrafficSource::console: source_label_->setText(text(kTextSourceConsole)); break;
    case TrafficSource::service: source_label_->setText(text(kTextSourceService).arg(detail)); break;
    case TrafficSource::none: source_label_->setText(text(kTextSourceNone)); break;
    case TrafficSource::failed: source_label_->setText(text(kTextSourceFailed).arg(detail)); break;
  }
  const bool figures = source == TrafficSource::console || source == TrafficSource::service;
  if (!figures) {
    // What was drawn stays; the next figures start their rates afresh.
    have_previous_ = false;
    return;
  }
  const LoopCounts& now = snapshot.counts;
  // The first sample, or the first after a change of source, only sets the baseline: console and
  // service count separately, and a difference between them would mean nothing.
  if (have_previous_ && previous_source_ == source && msecs > previous_msecs_) {
    const qint64 span = msecs - previous_msecs_;
    points_.push_back({msecs, rate(now.accepted, previous_.accepted, span), rate(now.refused, previous_.refused, span),
                       rate(now.backend_unreachable, previous_.backend_unreachable, span),
                       rate(now.backend_timeouts, previous_.backend_timeouts, span)});
  }
  while (!points_.empty() && msecs - points_.front().msecs > kHistorySeconds * 1000) points_.pop_front();
  // The baseline moves on even when no point was added, so the next sample has something to be
  // compared with.
  previous_ = now;
  previous_msecs_ = msecs;
  previous_source_ = source;
  have_previous_ = true;
  ShowRates();
  ShowTotals(snapshot);
}

void CTrafficCharts::ShowRates() {
  QList<QPointF> accepted, refused, unreachable, timeouts;
  double requests_top = 0;
  double backend_top = 0;
  // The newest point sits at 0 and older ones to its left: points at 61000 and 64000 ms are drawn
  // at -3 and 0.
  const qint64 latest = points_.empty() ? 0 : points_.back().msecs;
  for (const Point& p : points_) {
    const double x = static_cast<double>(p.msecs - latest) / 1000.0;
    accepted << QPointF(x, p.accepted);
    refused << QPointF(x, p.refused);
    unreachable << QPointF(x, p.unreachable);
    timeouts << QPointF(x, p.timeouts);
    // Both lines of a chart share one vertical axis, so its top has to cover the larger of the
    // two.
    requests_top = std::max({requests_top, p.accepted, p.refused});
    backend_top = std::max({backend_top, p.unreachable, p.timeouts});
  }
  // The whole list is swapped at once, since every x shifts when a new point arrives.
  accepted_->replace(accepted);
  refused_->replace(refused);
  unreachable_->replace(unreachable);
  timeouts_->replace(timeouts);
  fit_axis(rate_axis_, requests_top * 1.1);
  fit_axis(backend_axis_, backend_top * 1.1);
}

void CTrafficCharts::ShowTotals(const MetricsSnapshot& snapshot) {
  std::vector<std::pair<QString, uint64_t>> groups;
  // The groups are passed on in the order they come; show_bars expects the largest first and turns
  // them round for drawing.
  for (const auto& [group, count] : refusals_by_group(snapshot)) groups.emplace_back(RefusalGroupLabel(group), count);
  show_bars(group_bars_, group_axis_, group_values_, groups);
  std::vector<std::pair<QString, uint64_t>> addresses;
  const LoopCounts& c = snapshot.counts;
  // Stops at the number of entries in use or at kShownAddresses, whichever comes first.
  for (std::size_t i = 0; i < c.refuser_count && addresses.size() < kShownAddresses; ++i) {
    addresses.emplace_back(QString::fromStdString(refuser_text(c.refusers[i].address)), c.refusers[i].count);
  }
  show_bars(address_bars_, address_axis_, address_values_, addresses);
}

}  // namespace bastivo
