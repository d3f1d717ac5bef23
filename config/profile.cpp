/*
 * Loads learned requests from an XML file into two in-memory lists, and writes them back from a
 * background thread. Each list has a set of keys beside it, and entries join both together, so a
 * request is listed once. The lists, the sets and the dirty flag belong to the configuration
 * record and are used under its mutex, which is released while a flush is on the disk. Loading
 * parses before it takes that mutex. The writer has a lock of its own for starting and stopping,
 * and a stop ends with a last flush.
 */
#include "config/profile.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "config/xml_file.h"

namespace bastivo {

ProfileRequest::~ProfileRequest() {
  for (ProfileParameter& parameter : list_entries<ProfileParameter>(parameters)) {
    // The links are part of the entry itself, so it has to leave the list before its memory goes.
    list_unlink(parameter);
    delete &parameter;
  }
}

int make_test(const char* pattern, std::unique_ptr<ValueTest>& slot) {
  // The pattern is compiled in a new object, so a failure discards that one and never touches the
  // test in slot.
  auto test = std::make_unique<ValueTest>();
  if (!pattern_compile(pattern, test->code, test->extra)) return -1;
  test->pattern = pattern;
  slot = std::move(test);
  return 0;
}

// Deleting a request also frees its parameters through its destructor. The matching index is not
// touched: the caller has to clear it, or profile_append would go on refusing the keys of entries
// that are gone.
void release_profile_list(ListLink& list) {
  for (ProfileRequest& request : list_entries<ProfileRequest>(list)) {
    list_unlink(request);
    delete &request;
  }
}

std::string profile_key(Span method, Span uri_or_path) {
  std::string key;
  key.reserve(method.size() + 1 + uri_or_path.size());
  key.append(method);
  // Without a separator, "AB" with "C" and "A" with "BC" would give the same key.
  key.push_back('\0');  // neither a method nor a target that XML can carry holds one
  key.append(uri_or_path);
  return key;
}

bool profile_append(ListLink& list, std::unordered_set<std::string>& index, std::unique_ptr<ProfileRequest> entry) {
  const Span key_text = entry->has_path ? Span(entry->path) : Span(entry->uri);
  // The key goes in first and decides. For a known key the function returns with entry still
  // owning the request, which is then freed; otherwise release hands it to the list, and
  // release_profile_list frees it later.
  if (!index.insert(profile_key(entry->method, key_text)).second) return false;
  list_append(list, *entry.release());
  return true;
}

namespace {

// Attaches every regex test child of node in order; the last that compiles
// is the one kept.
void read_tests(const xmlNode* node, std::unique_ptr<ValueTest>& slot) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (!xml_named(child, "test")) continue;
    if (!xml_equals(xml_attribute(child, "type"), "regex")) continue;
    if (XmlText pattern = xml_attribute(child, "pattern")) make_test(xml_chars(pattern), slot);
  }
}

// The method as the entry keeps it: at most kProfileMethodMax bytes, cut
// before a character that would not fit whole.
std::string stored_method(const char* method) {
  // "VERSION-CONTROL" is kept as "VERSION-CON", 11 bytes. The key is made from this cut form, so
  // methods that agree up to the cut count as the same one.
  return std::string(whole_characters(method, kProfileMethodMax));
}

void read_static(const xmlNode* profile, SiteConfig& config) {
  if (config.verbose) std::fputs("  parse static profile:\n ", stdout);
  for (const xmlNode* node = profile->children; node != nullptr; node = node->next) {
    if (!xml_named(node, "request")) continue;
    XmlText action = xml_attribute(node, "action");
    XmlText method = xml_attribute(node, "method");
    XmlText uri = xml_attribute(node, "uri");
    std::printf(" action = %s method: %s, uri: %s\n ", xml_shown(action), xml_shown(method), xml_shown(uri));
    if (!method || !uri) continue;  // nothing to identify the request by
    std::string name = stored_method(xml_chars(method));
    // Looking the key up here spares building the entry and compiling its patterns for a
    // duplicate; profile_append checks again when it inserts.
    if (config.static_index.count(profile_key(name, xml_chars(uri))) != 0) continue;
    auto request = std::make_unique<ProfileRequest>();
    // A missing action, or any other word, is read as deny.
    request->action = xml_equals(action, "permit") ? 1 : 0;
    request->method = std::move(name);
    request->uri = xml_chars(uri);
    read_tests(node, request->test);
    profile_append(config.static_profile, config.static_index, std::move(request));
  }
}

void read_dynamic(const xmlNode* profile, SiteConfig& config) {
  if (config.verbose) std::fputs("  parse Security profile:\n ", stdout);
  for (const xmlNode* node = profile->children; node != nullptr; node = node->next) {
    if (!xml_named(node, "request")) continue;
    XmlText method = xml_attribute(node, "method");
    XmlText uri = xml_attribute(node, "uri");
    std::printf("  method: %s, uri: %s\n ", xml_shown(method), xml_shown(uri));
    if (!method || !uri) continue;
    std::string name = stored_method(xml_chars(method));
    Span target(xml_chars(uri));
    // A uri without a query (learning never writes one) is all path.
    Span path = target.substr(0, target.find('?'));
    // The query is not part of the key: after "/a?x=1", a "/a?x=2" with the same method is skipped
    // along with its parameters, and nothing is merged into the first entry.
    if (config.dynamic_index.count(profile_key(name, path)) != 0) continue;
    auto request = std::make_unique<ProfileRequest>();
    request->method = std::move(name);
    request->uri = target;
    request->path = path;
    request->has_path = true;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (!xml_named(child, "parameter")) continue;
      XmlText pname = xml_attribute(child, "name");
      XmlText value = xml_attribute(child, "value");
      std::printf("    parameter: %s, uri: %s\n ", xml_shown(pname), xml_shown(value));
      // A parameter needs a name, but one without a value is kept with an empty one. Repeated
      // names are all kept, in file order.
      if (!pname) continue;
      auto parameter = std::make_unique<ProfileParameter>();
      parameter->name = xml_chars(pname);
      if (value) parameter->value = xml_chars(value);
      read_tests(child, parameter->test);
      list_append(request->parameters, *parameter.release());
    }
    profile_append(config.dynamic_profile, config.dynamic_index, std::move(request));
  }
}

void write_test(XmlOutput& out, const ValueTest& test) {
  out.start("test");
  out.attribute("type", "regex");
  out.attribute("pattern", test.pattern);
  out.end();
}

}  // namespace

void profile_load(const char* path, SiteConfig& config) {
  bool verbose;
  {
    // This hold must end before the one further down, since a thread may not lock a shared_mutex
    // it already holds.
    std::lock_guard lock(config.mutex);
    verbose = config.verbose != 0;
  }
  if (verbose) std::printf("\nparse site profile from file :%s:\n ", path);
  // Before anything has been learned there is no file, and that is no
  // fault: the parser's words would read as a broken configuration at
  // every start.
  if (*path != '\0' && ::access(path, F_OK) != 0 && errno == ENOENT) {
    std::fprintf(stderr, "no site profile yet: %s\n", std::string(last_component(path)).c_str());
    return;
  }
  XmlDocument doc = parse_site_document(path);
  if (!doc) return;
  // Parsed without the lock; the lists are filled under it, as learning
  // fills them.
  std::lock_guard lock(config.mutex);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  // Several profile elements of one type all add to the same list. Entries listed before the load
  // stay, and win over the file's.
  for (const xmlNode* profile = root->children; profile != nullptr; profile = profile->next) {
    if (!xml_named(profile, "profile")) continue;
    XmlText type = xml_attribute(profile, "type");
    if (xml_equals(type, "static")) {
      read_static(profile, config);
    } else if (xml_equals(type, "dynamic")) {
      read_dynamic(profile, config);
    }
  }
}

namespace {

// The profile document for config's two lists, into out. Returns the count
// that ending it reported, or -1.
int profile_document(const SiteConfig& config, XmlOutput& out) {
  out.start("site");
  out.attribute("name", config.site_name);
  out.attribute("url", config.site_url);

  out.start("profile");
  out.attribute("type", "static");
  for (const ProfileRequest& request : list_entries<ProfileRequest>(config.static_profile)) {
    out.start("request");
    out.attribute("action", request.action == 1 ? "permit" : "deny");
    out.attribute("method", request.method);
    out.attribute("uri", request.uri);
    // Learning never gives a static request a test, but one read from the
    // file would otherwise vanish the next time learning rewrites it.
    if (request.test) write_test(out, *request.test);
    out.end();
  }
  out.end();

  out.start("profile");
  out.attribute("type", "dynamic");
  for (const ProfileRequest& request : list_entries<ProfileRequest>(config.dynamic_profile)) {
    out.start("request");
    out.attribute("method", request.method);
    // The path of a dynamic entry is not written, since read_dynamic derives it from the uri
    // again.
    out.attribute("uri", request.uri);
    for (const ProfileParameter& parameter : list_entries<ProfileParameter>(request.parameters)) {
      out.start("parameter");
      out.attribute("name", parameter.name);
      out.attribute("value", parameter.value);
      if (parameter.test) write_test(out, *parameter.test);
      out.end();
    }
    out.end();
  }
  out.end();
  return out.finish();
}

}  // namespace

int profile_save(SiteConfig& config) {
  XmlOutput out;
  const int count = profile_document(config, out);
  if (count < 0) return -1;
  if (commit_document(config.profile_file.c_str(), out.data()) != 0) return -1;
  return count;
}

int profile_flush(SiteConfig& config) {
  XmlOutput out;
  std::string path;
  {
    std::lock_guard lock(config.mutex);
    if (!config.profile_dirty) return 0;
    // The flag is cleared before the write, not after it: a request learned while the file is
    // being written sets it again and is picked up by the next flush. Clearing it afterwards would
    // lose that mark.
    config.profile_dirty = false;
    if (profile_document(config, out) < 0) {
      config.profile_dirty = true;
      return -1;
    }
    // Copied because the record may change once the lock is released.
    path = config.profile_file;
  }
  if (commit_document(path.c_str(), out.data()) == 0) return 0;
  std::lock_guard lock(config.mutex);
  config.profile_dirty = true;
  return -1;
}

namespace {

struct ProfileWriter {
  std::mutex lock;
  std::condition_variable wake;
  std::thread thread;
  bool stopping = false;
  SiteConfig* config = nullptr;
};

// The one writer of the process, built on first use. Destroying a std::thread that is still
// joinable terminates the program, so a started writer has to be stopped before the process exits
// normally.
ProfileWriter& profile_writer() {
  static ProfileWriter writer;
  return writer;
}

}  // namespace

void profile_writer_start(SiteConfig& config) {
  ProfileWriter& w = profile_writer();
  std::lock_guard guard(w.lock);
  if (w.thread.joinable()) return;
  w.stopping = false;
  // Just the pointer is kept, so the record must outlive the thread and the last flush in
  // profile_writer_stop. A start while the thread runs returns above and leaves the earlier record
  // in place.
  w.config = &config;
  w.thread = std::thread([&w] {
    std::unique_lock guard(w.lock);
    while (!w.stopping) {
      // The predicate is checked before waiting too, so a stop announced during a flush is seen at
      // once, not a second later.
      w.wake.wait_for(guard, std::chrono::seconds(1), [&w] { return w.stopping; });
      if (w.stopping) break;
      SiteConfig* c = w.config;
      // The lock is let go for the flush, so that profile_writer_stop can set stopping without
      // waiting for the disk.
      guard.unlock();
      profile_flush(*c);
      guard.lock();
    }
  });
}

void profile_writer_stop() {
  ProfileWriter& w = profile_writer();
  SiteConfig* config;
  {
    std::lock_guard guard(w.lock);
    if (!w.thread.joinable()) return;
    w.stopping = true;
    config = w.config;
  }
  w.wake.notify_all();
  // The join happens outside the lock, because the thread must take it again to see stopping and
  // leave its loop.
  w.thread.join();
  // This catches what was learned since the thread's last pass. Coming after the join, it can't
  // overlap a flush by that thread.
  profile_flush(*config);
}

}  // namespace bastivo
