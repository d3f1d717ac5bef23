// The figures' text form and reading it back, as the console reads the
// service's endpoint; the counting of refusals per loop.
#include "control/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace bastivo {
namespace {

MetricsSnapshot sample_snapshot() {
  MetricsSnapshot s;
  s.running = true;
  LoopCounts& c = s.counts;
  c.accepted = 1234;
  c.detected = 5;
  c.refused_by_reason[static_cast<int>(RefusalReason::dos_damp)] = 40;
  c.refused_by_reason[static_cast<int>(RefusalReason::basic)] = 9;
  c.refused_by_reason[static_cast<int>(RefusalReason::bad_filename)] = 2;
  c.refused_by_reason[static_cast<int>(RefusalReason::bad_request)] = 1;
  c.refused = 52;
  c.backend_unreachable = 3;
  c.backend_timeouts = 4;
  c.bytes_in = 1ull << 40;
  c.bytes_out = 77;
  c.latency[0] = 10;
  c.latency[3] = 2;
  c.latency[kLatencyBuckets - 1] = 1;
  c.latency_sum_us = 12345678;
  c.connections = 8;
  c.idle = 6;
  c.refusers[0] = {0x0A000001, 30};
  c.refusers[1] = {0xC0A80002, 22};
  c.refuser_count = 2;
  // Names with what the text format must escape.
  s.rules = {{"basic", "SQL注入", "union \"select\"", 6}, {"basic", "SQL注入", "a\\b", 3}, {"file", "", ".mdb", 1}};
  return s;
}

TEST(MetricsText, ReadsBackWhatItWrites) {
  const MetricsSnapshot written = sample_snapshot();
  const std::string text = metrics_text(written);
  EXPECT_NE(text.find("bastivo_rule_hits_total{list=\"basic\",group=\"SQL注入\",rule=\"union \\\"select\\\"\"} 6\n"),
            std::string::npos)
      << text;
  // Cumulative buckets: 10 in the first, 12 from the fourth on, 13 in all.
  EXPECT_NE(text.find("bastivo_backend_latency_seconds_bucket{le=\"0.025\"} 12\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bastivo_backend_latency_seconds_bucket{le=\"+Inf\"} 13\n"), std::string::npos);
  EXPECT_NE(text.find("bastivo_backend_latency_seconds_count 13\n"), std::string::npos);

  MetricsSnapshot read;
  ASSERT_TRUE(metrics_parse(text, read));
  const LoopCounts& a = written.counts;
  const LoopCounts& b = read.counts;
  EXPECT_TRUE(read.running);
  EXPECT_EQ(b.accepted, a.accepted);
  EXPECT_EQ(b.refused, a.refused);
  EXPECT_EQ(b.detected, a.detected);
  for (std::size_t r = 0; r < kRefusalReasons; ++r) EXPECT_EQ(b.refused_by_reason[r], a.refused_by_reason[r]) << r;
  EXPECT_EQ(b.backend_unreachable, a.backend_unreachable);
  EXPECT_EQ(b.backend_timeouts, a.backend_timeouts);
  EXPECT_EQ(b.bytes_in, a.bytes_in);
  EXPECT_EQ(b.bytes_out, a.bytes_out);
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) EXPECT_EQ(b.latency[i], a.latency[i]) << i;
  EXPECT_EQ(b.latency_sum_us, a.latency_sum_us);
  EXPECT_EQ(b.connections, a.connections);
  EXPECT_EQ(b.idle, a.idle);
  ASSERT_EQ(b.refuser_count, 2u);
  EXPECT_EQ(b.refusers[0].address, 0x0A000001u);
  EXPECT_EQ(b.refusers[1].count, 22u);
  ASSERT_EQ(read.rules.size(), 3u);
  EXPECT_EQ(read.rules[0].rule, "union \"select\"");
  EXPECT_EQ(read.rules[1].rule, "a\\b");
  EXPECT_EQ(read.rules[0].group, "SQL注入");

  MetricsSnapshot none;
  EXPECT_FALSE(metrics_parse("# nothing here\nother_metric 1\n", none));
}

TEST(MetricsText, RefusalsByGroupSumReasonsAndBasicGroups) {
  const auto groups = refusals_by_group(sample_snapshot());
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"DOS_PROTECT", 40}, {"SQL注入", 9}, {"BAD_REQUEST", 3}};
  EXPECT_EQ(groups, expected);
}

TEST(LoopCounters, ReasonsAndTheMostRefusedAddresses) {
  const std::pair<const char*, RefusalReason> reasons[] = {
      {"DOS_PROTECT:IP_ACCESS_OVERLOAD", RefusalReason::dos_overload},
      {"DOS_PROTECT:IP_UNDER_DAMP", RefusalReason::dos_damp},
      {"DOS_PROTECT:CONNECTIONS", RefusalReason::dos_connections},
      {"DOS_PROTECT:SOMETHING_NEW", RefusalReason::dos_other},
      {"METHOD", RefusalReason::method},
      {"BASIC:union select", RefusalReason::basic},
      {"BASICS", RefusalReason::other},
      {"BAD_REQUEST:FRAMING", RefusalReason::bad_request},
      {"BAD_FILENAME", RefusalReason::bad_filename},
      {"", RefusalReason::other},
  };
  for (const auto& [text, reason] : reasons) EXPECT_EQ(refusal_reason_of(text), reason) << text;

  // More addresses than slots: the ones refused most keep exact counts.
  LoopCounters& counters = loop_counters_of[0];
  loop_counters_reset(counters);
  for (int i = 0; i < 50; ++i) count_refusal(counters, RefusalReason::method, 0x01000000u + static_cast<uint32_t>(i));
  for (int i = 0; i < 100; ++i) count_refusal(counters, RefusalReason::basic, 0x0A0A0A0A);
  for (int i = 0; i < 60; ++i) count_refusal(counters, RefusalReason::basic, 0x0B0B0B0B);
  const LoopCounts sum = loop_counts_sum();
  EXPECT_EQ(sum.refused, 210u);
  EXPECT_EQ(sum.refused_by_reason[static_cast<int>(RefusalReason::basic)], 160u);
  ASSERT_GE(sum.refuser_count, 2u);
  EXPECT_EQ(sum.refusers[0].address, 0x0A0A0A0Au);
  EXPECT_GE(sum.refusers[0].count, 100u);
  EXPECT_LE(sum.refusers[0].count, 101u);
  EXPECT_EQ(sum.refusers[1].address, 0x0B0B0B0Bu);
  loop_counters_reset(counters);
}

}  // namespace
}  // namespace bastivo
