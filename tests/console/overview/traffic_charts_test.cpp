// The site overview's traffic charts: a series of engine figures reaches the
// charts' series and bars, and the sampler reads the figures from where the
// engine runs (this console, the service's endpoint, or nowhere).
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QSignalSpy>
#include <QtTest>

#include "console/base/message_catalog.h"
#include "console/overview_pages.h"
#include "console/traffic_charts.h"
#include "console/traffic_texts.h"
#include "control/config_access.h"
#include "control/metrics_server.h"
#include "engine/loop_counters.h"
#include "tests/console/support/console_test.h"
#include "tests/support/net.h"

using namespace bastivo;

namespace {

// The engine's figures after `second` seconds of a steady load: 20 requests
// a second passed and 5 refused (3 by a basic rule of group "SQL注入", 2 by
// DoS protection, from two addresses), one 502 every second and one 504
// every other second.
MetricsSnapshot steady(uint64_t second) {
  MetricsSnapshot s;
  s.running = true;
  LoopCounts& c = s.counts;
  c.accepted = 20 * second;
  c.refused = 5 * second;
  c.refused_by_reason[static_cast<int>(RefusalReason::basic)] = 3 * second;
  c.refused_by_reason[static_cast<int>(RefusalReason::dos_overload)] = 2 * second;
  c.backend_unreachable = second;
  c.backend_timeouts = second / 2;
  c.refusers[0] = {refuser_key(IpAddress::v4(0xC0A80105)), 4 * second};  // 192.168.1.5
  c.refusers[1] = {refuser_key(IpAddress::v4(0x0A000007)), second};      // 10.0.0.7
  c.refuser_count = 2;
  s.rules = {{"basic", "SQL注入", "union select", 3 * second}};
  return s;
}

QList<qreal> values(const QBarSet* set) {
  QList<qreal> out;
  for (int i = 0; i < set->count(); ++i) out << set->at(i);
  return out;
}

}  // namespace

class TrafficChartsTest : public QObject {
  Q_OBJECT

 private slots:
  void SeriesOfFiguresReachTheCharts() {
    CTrafficCharts charts;
    for (uint64_t second = 1; second <= 6; ++second) {
      charts.AddSample(steady(second), TrafficSource::console, QString(), static_cast<qint64>(second) * 1000);
    }
    // Five rates from six samples, the newest at 0 seconds ago.
    QCOMPARE(charts.AcceptedSeries()->count(), 5);
    QCOMPARE(charts.AcceptedSeries()->at(4), QPointF(0, 20));
    QCOMPARE(charts.AcceptedSeries()->at(0), QPointF(-4, 20));
    QCOMPARE(charts.RefusedSeries()->at(2).y(), 5.0);
    QCOMPARE(charts.UnreachableSeries()->at(3).y(), 1.0);
    // 504s at seconds 2, 4 and 6: rates 1, 0, 1, 0, 1 over seconds 2 to 6.
    QList<qreal> timeouts;
    for (const QPointF& p : charts.TimeoutSeries()->points()) timeouts << p.y();
    QCOMPARE(timeouts, (QList<qreal>{1, 0, 1, 0, 1}));

    // Totals: the largest group on top (last category), named for the user.
    QCOMPARE(charts.GroupAxis()->categories(),
             (QStringList{MessageCatalog::Text(kTextGroupDos), QStringLiteral("SQL注入")}));
    QCOMPARE(values(charts.GroupBars()), (QList<qreal>{12, 18}));
    QCOMPARE(charts.AddressAxis()->categories(), (QStringList{"10.0.0.7", "192.168.1.5"}));
    QCOMPARE(values(charts.AddressBars()), (QList<qreal>{6, 24}));
    QCOMPARE(charts.SourceLabel()->text(), MessageCatalog::Text(kTextSourceConsole));
  }

  void RestartsSourcesAndHistory() {
    CTrafficCharts charts;
    charts.AddSample(steady(100), TrafficSource::console, QString(), 1000);
    charts.AddSample(steady(101), TrafficSource::console, QString(), 2000);
    // The engine started again: its counts begin at 0, and the rate is what
    // it counted since.
    charts.AddSample(steady(2), TrafficSource::console, QString(), 3000);
    QCOMPARE(charts.AcceptedSeries()->count(), 2);
    QCOMPARE(charts.AcceptedSeries()->at(1).y(), 40.0);
    // The service's figures are another count: no rate across the change.
    charts.AddSample(steady(500), TrafficSource::service, QStringLiteral("127.0.0.1:9145"), 4000);
    QCOMPARE(charts.AcceptedSeries()->count(), 2);
    QCOMPARE(charts.SourceLabel()->text(),
             MessageCatalog::Text(kTextSourceService).arg(QStringLiteral("127.0.0.1:9145")));
    charts.AddSample(steady(501), TrafficSource::service, QString(), 5000);
    QCOMPARE(charts.AcceptedSeries()->count(), 3);
    // Nothing to read keeps what is drawn and says why.
    charts.AddSample(MetricsSnapshot{}, TrafficSource::none, QString(), 6000);
    QCOMPARE(charts.AcceptedSeries()->count(), 3);
    QCOMPARE(charts.SourceLabel()->text(), MessageCatalog::Text(kTextSourceNone));
    // Only the last five minutes are kept.
    charts.AddSample(steady(600), TrafficSource::service, QString(), 7000);
    charts.AddSample(steady(601), TrafficSource::service, QString(), 7000 + 400 * 1000);
    QCOMPARE(charts.AcceptedSeries()->count(), 1);
    // No refusals at all: the bar charts say so rather than stay blank.
    CTrafficCharts empty;
    empty.AddSample(MetricsSnapshot{}, TrafficSource::console, QString(), 1000);
    QCOMPARE(empty.GroupAxis()->categories(), QStringList{MessageCatalog::Text(kTextNoRefusals)});
  }

  // With no engine in this process, the sampler reads the endpoint that
  // config.xml names, as the console does while the service runs.
  void SamplerReadsTheServiceEndpoint() {
    const uint16_t port = test::free_port();
    with_config([&](SiteConfig& c) {
      c.metrics_enable = 0;
      c.metrics_address = kMetricsAddressDefault;
      c.metrics_port = port;
    });
    CTrafficSampler sampler;
    QSignalSpy spy(&sampler, &CTrafficSampler::Sampled);
    sampler.Sample();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).toInt(), static_cast<int>(TrafficSource::none));

    with_config([](SiteConfig& c) { c.metrics_enable = 1; });
    sampler.Sample();
    QCOMPARE(spy.at(1).at(1).toInt(), static_cast<int>(TrafficSource::failed));
    QVERIFY2(spy.at(1).at(2).toString().contains(QStringLiteral("cannot connect")),
             qPrintable(spy.at(1).at(2).toString()));

    // An endpoint serving this process's figures stands in for the service's.
    std::string error;
    QVERIFY2(metrics_server_start(kMetricsAddressDefault, port, 1, error), error.c_str());
    for (LoopCounters& loop : loop_counters_of) loop_counters_reset(loop);
    count_add(loop_counters_of[0].accepted, 42);
    count_refusal(loop_counters_of[0], RefusalReason::method, IpAddress::v4(0x0A000001));
    sampler.Sample();
    metrics_server_stop();
    QCOMPARE(spy.at(2).at(1).toInt(), static_cast<int>(TrafficSource::service));
    const auto snapshot = spy.at(2).at(0).value<MetricsSnapshot>();
    QCOMPARE(snapshot.counts.accepted, uint64_t{42});
    QCOMPARE(snapshot.counts.refused, uint64_t{1});
    QCOMPARE(refuser_text(snapshot.counts.refusers[0].address), std::string("10.0.0.1"));
    loop_counters_reset(loop_counters_of[0]);
    with_config([](SiteConfig& c) { c.metrics_enable = 0; });
  }

  // The overview keeps its four icons, with the charts below them, and the
  // samples the page's own sampler takes reach the charts.
  void PageShowsChartsUnderItsIcons() {
    CSiteOverviewPage page;
    QCOMPARE(page.List()->count(), 4);
    QVERIFY(page.Charts() != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!page.Charts()->SourceLabel()->text().isEmpty(), 5000);
  }
};

BASTIVO_CONSOLE_TEST_MAIN(TrafficChartsTest)
#include "traffic_charts_test.moc"
