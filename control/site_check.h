// What the service asks of a configuration before it runs on it, shared by
// its start, its reload, `bastivod --check` and the console's Save, so that
// each accepts exactly what the others accept.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "config/config_findings.h"
#include "config/site_config.h"

namespace bastivo {

struct SiteCheck {
  // The path of the file read.
  std::string path;
  // Why the file cannot be used at all: a phrase that completes "<path>
  // cannot be used: " (it cannot be read, it is not well-formed, a number
  // does not fit its field); empty when it was read.
  std::string problem;
  // What the reader found and resolved on its own, in document order.
  std::vector<ConfigFinding> findings;
  // What a run needs that the configuration does not give (a listening
  // port, a backend, with TLS on a certificate and key that can be used),
  // each of severity error; element, attribute and value say where.
  std::vector<ConfigFinding> needs;
  // The idle timeout the file gives; 0 when it gives none.
  int ttl = 0;
};

// Appends to needs what a run of the engine needs of config that it lacks:
// a listening port, a backend port and address (with resolve, a backend
// host name that resolves: this may wait on the network), a url to build
// the redirect to HTTPS from when https_redirect asks for it, and with TLS
// on a certificate chain and private key that load and belong together
// (the element "ssl", the message naming the file and what is wrong).
// Takes config.mutex while it reads the record; the caller must not hold
// it.
void check_site_needs(SiteConfig& config, std::vector<ConfigFinding>& needs, bool resolve = true);

// Reads config.xml of base_dir, which must be the working directory (the
// ssl/ and auth/ paths are made from it), into config, a record that no
// other thread reaches: config_init with base_dir, config_load with a
// report, then check_site_needs. Opens nothing but the files it reads; the
// process's idle timeout is left as it is (the file's is in check.ttl).
// Returns 0 when read (whatever the findings), -1 when the file cannot be
// used (check.problem), -2 when interrupt became nonzero during the load.
int read_site_aside(const std::string& base_dir, SiteConfig& config, SiteCheck& check,
                    const std::atomic<int>* interrupt = nullptr);

// Whether the engine may run on what was read: the file was read and
// nothing it needs is missing. Findings do not stop a run.
bool check_usable(const SiteCheck& check);

// Whether a configuration test passes: usable, and nothing found but
// advice. A warning says that the file does not say what it means (a name
// given twice, a rule that never matches), which a test must not let pass.
bool check_passes(const SiteCheck& check);

// The lines a configuration test writes, one per problem, each naming the
// file and, where known, the line, then "error" or "warning", the element
// with the attribute and value concerned, and what is wrong:
//   /srv/waf/config.xml:14: error: <rule keyword="(union">: the basic rule ...
std::vector<std::string> check_lines(const SiteCheck& check);

}  // namespace bastivo
