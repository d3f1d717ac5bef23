/*
 * Prints findings, each worded by the one function that formats them.
 */
#include "config/config_findings.h"

namespace bastivo {

std::string finding_text(const ConfigFinding& finding) { return "config.xml: " + finding.message; }

void print_findings(const std::vector<ConfigFinding>& findings, std::FILE* out) {
  for (const ConfigFinding& finding : findings) std::fprintf(out, "%s\n", finding_text(finding).c_str());
  // One flush serves the whole list, even an empty one.
  std::fflush(out);
}

}  // namespace bastivo
