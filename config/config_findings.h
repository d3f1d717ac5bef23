// What the configuration reader found in config.xml and resolved on its own
// (a second <trust>, a rule name given twice, a keyword that does not
// compile), kept as records so that the program that reads the file decides
// how to say it: at start as warnings, in a configuration test as errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bastivo {

struct ConfigFinding {
  enum class Severity : uint8_t {
    // the file is used; what it says here is resolved as described, and a
    // configuration test counts it as an error: the file does not say what
    // it means (a name given twice, a keyword that does not compile)
    warning,
    error,   // the file cannot be used as it is
    // the value works as given but is unusual (a ttl the console does not
    // offer): a configuration test names it and still passes
    advice,
  };
  Severity severity = Severity::warning;
  std::string element;    // the element concerned, without brackets: "trust", "rule"
  std::string attribute;  // its attribute concerned, or empty
  std::string value;      // that attribute's value, or empty
  int line = 0;           // the element's line in the file; 0 when not known
  // One sentence for the administrator: what was found and what is in force
  // because of it ("line 14: <trust> is given again (first on line 9); ...").
  std::string message;
};

// What config_load hands back besides the record, and what it is asked to
// watch while it reads.
struct ConfigReport {
  std::vector<ConfigFinding> findings;
  // When not null and nonzero (a signal that asks the program to stop), the
  // load ends at the next rule or element, leaving the record half filled:
  // config_load then returns -2.
  const std::atomic<int>* interrupt = nullptr;
  // When not null, the ttl the document gives is stored here instead of
  // being made the process's idle timeout (set_ttl): a configuration read
  // aside, to be checked or taken in later, changes nothing that runs.
  int* ttl = nullptr;
};

// The line a finding is written as: "config.xml: " and the message.
std::string finding_text(const ConfigFinding& finding);

// Writes each finding's text and a line feed to out.
void print_findings(const std::vector<ConfigFinding>& findings, std::FILE* out);

}  // namespace bastivo
