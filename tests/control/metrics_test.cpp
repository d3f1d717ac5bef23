// The figures' text form and reading it back, as the console reads the
// service's endpoint; the counting of refusals per loop.
#include "control/metrics.h"
#include "tests/support/ip_of.h"

#include <gtest/gtest.h>

#include <string>

namespace bastivo {
namespace {

// Shared input for both MetricsText tests. The refusal reasons add up to refused (40 + 9 + 2 + 1 =
// 52) and the two basic rules' hits to the basic reason (6 + 3 = 9), so a changed number here must
// be followed in the tests' expected text and sums.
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
  // More than 32 bits can hold, so a narrower integer on the way out or back would show as a wrong
  // bytes_in; the ull suffix is needed because shifting a plain int by 40 is undefined.
  c.bytes_in = 1ull << 40;
  c.bytes_out = 77;
  c.latency[0] = 10;
  c.latency[3] = 2;
  c.latency[kLatencyBuckets - 1] = 1;
  c.latency_sum_us = 12345678;
  c.connections = 8;
  c.idle = 6;
  c.refusers[0] = {refuser_key(IpAddress::v4(0x0A000001)), 30};
  c.refusers[1] = {refuser_key(IpAddress::v4(0xC0A80002)), 22};
  c.refusers[2] = {refuser_key(test::ip_of("2001:db8:1:2::7")), 9};
  // Tells how many entries of refusers are filled; it must follow the assignments above.
  c.refuser_count = 3;
  // Names with what the text format must escape.
  s.rules = {{"basic", "SQL注入", "union \"select\"", 6}, {"basic", "SQL注入", "a\\b", 3}, {"file", "", ".mdb", 1}};
  return s;
}

TEST(MetricsText, ReadsBackWhatItWrites) {
  const MetricsSnapshot written = sample_snapshot();
  const std::string text = metrics_text(written);
  // Each quote inside the rule name is written as a backslash and a quote. The newline after the 6
  // is part of the search, so a value such as 60 would not match.
  EXPECT_NE(text.find("bastivo_rule_hits_total{list=\"basic\",group=\"SQL注入\",rule=\"union \\\"select\\\"\"} 6\n"),
            std::string::npos)
      << text;
  // Cumulative buckets: 10 in the first, 12 from the fourth on, 13 in all.
  EXPECT_NE(text.find("bastivo_backend_latency_seconds_bucket{le=\"0.025\"} 12\n"), std::string::npos) << text;
  // The last bucket's single entry joins here, 12 + 1 = 13, and the count line below must agree
  // with it.
  EXPECT_NE(text.find("bastivo_backend_latency_seconds_bucket{le=\"+Inf\"} 13\n"), std::string::npos);
  EXPECT_NE(text.find("bastivo_backend_latency_seconds_count 13\n"), std::string::npos);

  MetricsSnapshot read;
  // Fatal on failure, since the comparisons below mean nothing on a snapshot that was not filled.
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
  // An IPv6 client is named by its /64, as it is counted.
  EXPECT_NE(text.find("bastivo_refused_by_address{address=\"10.0.0.1\"} 30\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bastivo_refused_by_address{address=\"2001:db8:1:2::/64\"} 9\n"), std::string::npos) << text;
  ASSERT_EQ(b.refuser_count, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.refusers[i].address, a.refusers[i].address) << i;
    EXPECT_EQ(b.refusers[i].count, a.refusers[i].count) << i;
  }
  // Fatal as well: rules[0] and rules[1] are indexed next. The names must come back with their
  // escapes undone.
  ASSERT_EQ(read.rules.size(), 3u);
  EXPECT_EQ(read.rules[0].rule, "union \"select\"");
  EXPECT_EQ(read.rules[1].rule, "a\\b");
  EXPECT_EQ(read.rules[0].group, "SQL注入");

  MetricsSnapshot none;
  // A comment and a foreign metric are well-formed text, but hold none of the service's figures,
  // so the parse must report failure rather than a snapshot of zeros.
  EXPECT_FALSE(metrics_parse("# nothing here\nother_metric 1\n", none));
}

TEST(MetricsText, RefusalsByGroupSumReasonsAndBasicGroups) {
  // The basic reason does not appear under its own name: its 9 refusals are shown as the rules'
  // group, 6 + 3. BAD_REQUEST takes in bad_filename, 2 + 1 = 3, and the hit of the file rule,
  // which has no group, adds no entry. Comparing vectors also fixes the order, here from largest
  // to smallest.
  const auto groups = refusals_by_group(sample_snapshot());
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"DOS_PROTECT", 40}, {"SQL注入", 9}, {"BAD_REQUEST", 3}};
  EXPECT_EQ(groups, expected);
}

TEST(LoopCounters, ReasonsAndTheMostRefusedAddresses) {
  // What follows the colon matters for DOS_PROTECT, where an unknown detail falls back to
  // dos_other; for BASIC and BAD_REQUEST it does not change the reason. BASICS shows that merely
  // starting with a known word is not enough.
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
  // The sum reads every loop's record, and an earlier run of this program
  // may have served with several loops.
  for (LoopCounters& loop : loop_counters_of) loop_counters_reset(loop);
  LoopCounters& counters = loop_counters_of[0];
  for (int i = 0; i < 50; ++i) {
    count_refusal(counters, RefusalReason::method, IpAddress::v4(0x01000000u + static_cast<uint32_t>(i)));
  }
  for (int i = 0; i < 100; ++i) count_refusal(counters, RefusalReason::basic, IpAddress::v4(0x0A0A0A0A));
  // Sixty addresses of one IPv6 /64: one client.
  for (int i = 0; i < 60; ++i) {
    IpAddress host = test::ip_of("2001:db8:5:6::");
    // Only the last byte changes, from 1 to 60, so the first 64 bits, which the key is made from,
    // stay the same.
    host.bytes[15] = static_cast<uint8_t>(i + 1);
    count_refusal(counters, RefusalReason::basic, host);
  }
  const LoopCounts sum = loop_counts_sum();
  // 50 + 100 + 60 refusals; the 100 and the 60 are the basic ones. The total and the reasons stay
  // exact however many addresses lose their slots.
  EXPECT_EQ(sum.refused, 210u);
  EXPECT_EQ(sum.refused_by_reason[static_cast<int>(RefusalReason::basic)], 160u);
  // At least two, not exactly two: the single-refusal addresses may hold the remaining slots.
  ASSERT_GE(sum.refuser_count, 2u);
  EXPECT_EQ(refuser_text(sum.refusers[0].address), "10.10.10.10");
  EXPECT_GE(sum.refusers[0].count, 100u);
  // One above the true 100 is accepted, because the address arrives after others that were counted
  // once each.
  EXPECT_LE(sum.refusers[0].count, 101u);
  EXPECT_EQ(refuser_text(sum.refusers[1].address), "2001:db8:5:6::/64");
  EXPECT_GE(sum.refusers[1].count, 60u);

  uint64_t key = 0;
  // The host half is dropped on reading, so ::1/64 and ::/64 give the same key. The refused forms
  // below are an IPv4 address with a prefix, an IPv6 address without one, and a word.
  EXPECT_TRUE(parse_refuser("::1/64", key));
  EXPECT_EQ(refuser_text(key), "::/64");
  EXPECT_FALSE(parse_refuser("10.0.0.1/64", key));
  EXPECT_FALSE(parse_refuser("2001:db8::1", key));
  EXPECT_FALSE(parse_refuser("name", key));
  // The counters outlive this test, so they are cleared again for whatever runs later in the same
  // process.
  loop_counters_reset(counters);
}

}  // namespace
}  // namespace bastivo
