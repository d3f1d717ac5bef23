// The rules the firewall ships with, for end-to-end tests that run them as
// an installation does.
#pragma once

#include <string>
#include <vector>

namespace bastivo::test {

// The <filter> elements of the shipped configuration (data/config.xml), with
// every basic rule outside groups put out of force, as the console's
// security levels do (High keeps 1 to 7, Normal 1, 2, 5 and 6, Low 1 and 6).
std::string shipped_filters(const std::vector<int>& groups);

}  // namespace bastivo::test
