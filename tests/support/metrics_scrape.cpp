/*
 * Builds the configuration element that turns the metrics endpoint on, fetches the endpoint's text
 * with curl and picks single sample values out of it.
 */
#include "tests/support/metrics_scrape.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/process.h"

namespace bastivo::test {

std::string metrics_element(uint16_t port) {
  return " <metrics enable=\"1\" address=\"127.0.0.1\" port=\"" + std::to_string(port) + "\"/>\n";
}

std::string scrape(uint16_t port, const std::string& path) {
  const CommandResult r =
      run_command({"curl", "-sS", "--max-time", "5", "http://127.0.0.1:" + std::to_string(port) + path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

long long sample(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The blank required after series rejects longer names: with series a_total, the line
    // "a_total_x 5" is passed over and "a_total 5" yields 5.
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 && line[series.size()] == ' ') {
      return std::stoll(line.substr(series.size() + 1));
    }
  }
  return -1;
}

std::string refused(const char* reason) { return std::string("bastivo_requests_refused_total{reason=\"") + reason + "\"}"; }

}  // namespace bastivo::test
