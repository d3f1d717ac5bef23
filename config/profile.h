// The site profile: requests learned from the trusted address, kept in two
// lists of the configuration and in the profile file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/list.h"
#include "base/span.h"
#include "config/site_config.h"
#include "rules/pattern.h"

namespace bastivo {

// A value test: a pattern text with its compiled form. Its kind is always
// regex.
struct ValueTest {
  std::string pattern;
  PatternCode code;
  MatchData extra;
};

struct ProfileParameter : ListLink {
  std::string name;   // as written in the query, not decoded
  std::string value;  // the value seen when learned or read, not decoded
  std::unique_ptr<ValueTest> test;
};

constexpr std::size_t kProfileMethodMax = 11;

struct ProfileRequest : ListLink {
  int32_t action = 0;  // static entries: 1 permit, 0 deny
  std::string method;  // at most kProfileMethodMax characters
  std::string uri;     // the request target (dynamic: query included)
  std::string path;    // dynamic entries: the target before the first '?'
  bool has_path = false;
  ListLink parameters;  // ProfileParameter, in query order
  std::unique_ptr<ValueTest> test;

  ~ProfileRequest();
};

// Attaches a test made from pattern to slot, replacing what it held. A
// pattern that does not compile leaves the slot as it was. Returns 0 when
// attached, -1 otherwise.
int make_test(const char* pattern, std::unique_ptr<ValueTest>& slot);

// Reads the profile file at path into the two profile lists, skipping
// requests already listed. Diagnostics go to standard error ("no site
// profile yet: <name>" when the file does not exist, the document's
// faults as parse_site_document says them otherwise); each request
// and parameter read is echoed on standard output. Takes config.mutex while
// it fills the lists: the caller must not hold it.
void profile_load(const char* path, SiteConfig& config);

// Writes both lists to profile_file. Returns -1 when writing failed,
// otherwise the byte count of the document. The previous file is replaced
// only by a complete new one. The caller holds config.mutex. The engine
// does not call it: learning marks the profile dirty and profile_flush
// writes it without holding the lock over the disk.
int profile_save(SiteConfig& config);

// When profile_dirty is set: makes the document under config.mutex (and
// clears the flag), then writes and syncs the file with the lock released.
// A failed write sets the flag again, so a later flush tries again. Returns
// 0 when there was nothing to write or it was written, -1 otherwise. The
// caller must not hold the lock.
int profile_flush(SiteConfig& config);

// A thread that runs profile_flush about once a second while the engine
// runs, so that learning never waits on the disk. start does nothing when
// it runs already; stop ends it and flushes once more, so that nothing
// learned is lost. Neither may be called with config.mutex held.
void profile_writer_start(SiteConfig& config);
void profile_writer_stop();

// Unlinks and frees every entry of a profile list with its parameters.
void release_profile_list(ListLink& list);

// The key under which a profile list's index knows an entry: the whole
// method and the whole uri (static) or path (dynamic). Taking a stored
// text's prefix instead would let "GET /index.html" hide a later "GET /".
std::string profile_key(Span method, Span uri_or_path);

// Appends entry to list and its key to index, unless index knows the key.
// Returns true when appended. Learning and the loader keep one entry per
// request with it.
bool profile_append(ListLink& list, std::unordered_set<std::string>& index, std::unique_ptr<ProfileRequest> entry);

}  // namespace bastivo
