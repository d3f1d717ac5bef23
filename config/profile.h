// The site profile: requests learned from the trusted address, kept in two
// lists of the configuration and in the profile file.
#pragma once

#include <cstdint>
#include <string>

#include "config/list.h"
#include "config/site_config.h"
#include "rules/pattern.h"

namespace bastivo {

struct RequestFacts;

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

// Tries the value classes in order on the parameter's value and attaches the
// first that matches. Returns 0 when a class matched, -1 otherwise.
int classify_value(ProfileParameter& parameter);

// Splits the request's query into name and value pairs and appends the ones
// that classify to entry.parameters.
void parse_query(const RequestFacts& facts, ProfileRequest& entry);

// Append an entry for the request to a static list (method and whole
// target, action deny) or a dynamic list (method, target, path before the
// first '?', the query's parameters). Return 0 when they added an entry, -1
// when they added nothing: the method is longer than 9 characters, the
// method or target holds what XML cannot carry (a control character, bytes
// that are not UTF-8), or an entry with the same method and target (static)
// or path (dynamic) exists.
int learn_static(const RequestFacts& facts, ListLink& list);
int learn_dynamic(const RequestFacts& facts, ListLink& list);

// Learns one request of the trusted address into the profile and rewrites the
// profile file when an entry was added (a failed write is not reported).
// Returns 0 when an entry was added, non-zero otherwise (also when both
// learning switches are off). The caller holds config.mutex.
int learn_request(const RequestFacts& facts, SiteConfig& config);

// Reads the profile file at path into the two profile lists, skipping
// requests already listed. Diagnostics go to standard error; each request
// and parameter read is echoed on standard output.
void profile_load(const char* path, SiteConfig& config);

// Writes both lists to profile_file. Returns -1 when writing failed,
// otherwise the byte count of the document. The previous file is replaced
// only by a complete new one.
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
