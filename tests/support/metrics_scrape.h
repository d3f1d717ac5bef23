// Reading the metrics endpoint of a running firewall as a monitoring system
// does: fetched with curl, the samples picked out of the text.
#pragma once

#include <cstdint>
#include <string>

namespace bastivo::test {

// The <metrics> element that has the firewall serve its figures on
// 127.0.0.1:port (for FirewallOptions::extra_elements).
std::string metrics_element(uint16_t port);

// What curl fetched from the endpoint; empty (with a test failure) when it
// could not.
std::string scrape(uint16_t port, const std::string& path = "/metrics");

// The value of the sample whose name and labels are exactly series, or -1.
long long sample(const std::string& text, const std::string& series);

// The series of the refusals counted under reason ("BASIC", say).
std::string refused(const char* reason);

}  // namespace bastivo::test
