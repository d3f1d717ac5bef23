// The site profile: requests learned from the trusted address, kept in two
// lists of the configuration and in the profile file.
#pragma once

#include <cstdint>
#include <string>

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
// requests already listed. Diagnostics go to standard error; each request
// and parameter read is echoed on standard output. Takes config.mutex while
// it fills the lists: the caller must not hold it.
void profile_load(const char* path, SiteConfig& config);

// Writes both lists to profile_file. Returns -1 when writing failed,
// otherwise the byte count of the document. The previous file is replaced
// only by a complete new one. The caller holds config.mutex (learning
// writes the profile from inside the request check).
int profile_save(SiteConfig& config);

// Unlinks and frees every entry of a profile list with its parameters.
void release_profile_list(ListLink& list);

// The entry of a static profile list with exactly this method and uri, or
// null. Learning and the loader use it to keep one entry per request.
ProfileRequest* find_static_request(const ListLink& list, Span method, Span uri);

// The entry of a dynamic profile list with exactly this method and path, or
// null.
ProfileRequest* find_dynamic_request(const ListLink& list, Span method, Span path);

}  // namespace bastivo
