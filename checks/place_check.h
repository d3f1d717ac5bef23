// The rules of a place, run over one value of a request: a body value, a
// name, a cookie, a header, an upload's file name. The engine calls it for
// every value it reads of a place a rule in force reads; the body parsers
// hand their values to it through body_check_sink.
//
// A value is matched as the target is: each file type and keyword rule in
// force whose places hold the value's place, file type rules first (while
// the file type filter is on), in list order, the first match deciding; a
// rule reads the value raw, or decoded as the query of the target is (with
// '+' a blank for a form's and a cookie's values), or either, as its view
// says. The decoded view of an upload's file name is the file the backend
// would store: cut at a NUL byte, without trailing dots and blanks. A
// keyword rule with a detector runs it over the value decoded of its
// escapes alone (checks/detector.h), a value longer than a detector reads
// in overlapping windows. A refusing rule counts the refusal, as it does
// for the target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/span.h"
#include "checks/body_parser.h"
#include "checks/verdict.h"
#include "config/site_config.h"
#include "rules/rule_entry.h"
#include "rules/rule_places.h"

namespace bastivo {

// One value of a place.
struct PlaceValue {
  Place place = Place::target;
  // The parameter, field, key, cookie or header name the value stands
  // under (for a name, the name itself); it names the place in the log.
  Span name;
  Span value;
  // Written in the syntax of forms and queries: '+' is a blank in the
  // decoded view.
  bool form_encoded = false;
};

enum class PlaceOutcome : uint8_t {
  pass,    // no rule in force refuses the value
  refuse,  // a rule refuses it: the request is refused
  detect,  // a rule would refuse it, in detection only: logged and passed on
};

struct PlaceVerdict {
  PlaceOutcome outcome = PlaceOutcome::pass;
  const RuleEntry* rule = nullptr;  // the refusing rule
  Place place = Place::target;
  // For the attack log: the rule's reason ("BASIC:sqli_union_select",
  // "FILE_TYPE") and the place (format_place: "cookie:sid"), which the log
  // writes after it and a blank (in detection only the engine puts
  // "DETECT:" before the reason, as for the target).
  char reason[kTextMax + 1] = {};
  char place_text[kPlaceTextSize] = {};
};

// Makes verdict the request's refusal (403) by place_verdict's rule, with
// its reason and place.
void refuse_in_place(const PlaceVerdict& place_verdict, Verdict& verdict);

// Runs the rules in force of value's place over it, filling verdict when
// one refuses (verdict is left alone otherwise); detect_only (the engine's
// setting for the run) makes the outcome detect rather than refuse. The
// caller holds config.mutex.
PlaceOutcome check_place_value(const PlaceValue& value, SiteConfig& config, bool detect_only, PlaceVerdict& verdict);

// The rules in force of one place, in the order they are tried, gathered
// once for the many values of one request (the parameters of a body, the
// names of a query): each value then costs the few rules of its place, not
// a walk of every list. Valid while the caller holds config.mutex.
struct PlaceRules {
  static constexpr std::size_t kMost = 64;
  Place place = Place::target;
  const RuleEntry* rules[kMost] = {};
  std::size_t count = 0;
  std::size_t file_count = 0;  // the first file_count are file type rules
  // More rules read the place than fit: the values are checked by walking
  // the lists, as check_place_value does.
  bool partial = false;
};
// Rules that also read a place of skip are left out (the query's names
// need not be read again by the rules that read the whole target).
void gather_place_rules(const SiteConfig& config, Place place, PlaceRules& out, PlaceSet skip = 0);

// The two steps of a gathering, for a caller that walks the lists anyway
// (the target's checks): out emptied for place, then each rule in force of
// the place appended in list order, the file type rules first (file_count
// set by the caller once they are done).
void begin_place_rules(PlaceRules& out, Place place);
void add_place_rule(PlaceRules& out, const RuleEntry& rule);

// check_place_value over the rules gathered for the value's place (which
// must be rules.place).
PlaceOutcome check_place_value(const PlaceValue& value, const PlaceRules& rules, SiteConfig& config,
                               bool detect_only, PlaceVerdict& verdict);

// The places that at least one file type or keyword rule in force reads (a
// file type rule only while the file type filter is on). The engine reads
// and parses a body only when they hold body, names or uploads. The caller
// holds config.mutex.
PlaceSet places_in_force(const SiteConfig& config);

// The place as the attack log names it: "target", or "body", "name",
// "cookie", "header" or "upload", a colon and the name (the client's bytes:
// its first kPlaceNameShown bytes, escaped as the log escapes the fields of
// the request), or the word alone when the name is empty. Writes at most
// room - 1 bytes and a NUL into out; returns the length.
std::size_t format_place(char* out, std::size_t room, Place place, Span name);

// A sink for the body parsers that checks each value as it comes and stops
// the parse at the first that a rule refuses (or would, in detection only).
// The rules of each of the body's places are gathered at its first value.
struct BodyCheck {
  SiteConfig* config = nullptr;
  bool detect_only = false;
  PlaceVerdict verdict;  // the refusal, once the parse stopped
  PlaceRules rules[3];   // body, names, uploads
  bool gathered[3] = {};
};
BodySink body_check_sink(BodyCheck& check);

// Runs the cookies rules over each pair of one Cookie header value: split at
// ';' (and the blanks around each pair), each pair at its first '=' into
// name and value (a pair without '=' is a value without a name, as browsers
// read it). Returns the first outcome that is not pass, or pass.
// With rules (gathered for cookies), only those are tried.
PlaceOutcome check_cookie_header(Span header_value, SiteConfig& config, bool detect_only, PlaceVerdict& verdict,
                                 const PlaceRules* rules = nullptr);

// Whether a request header's value is one of the headers place: every header
// but the framing ones (Content-Length, Transfer-Encoding), Cookie (its own
// place) and Authorization (credentials, never logged).
bool header_is_inspected(Span name);

// Runs the headers rules over one header line's value, when the header is
// one of the place; pass for any other.
// With rules (gathered for headers), only those are tried.
PlaceOutcome check_header(Span name, Span value, SiteConfig& config, bool detect_only, PlaceVerdict& verdict,
                          const PlaceRules* rules = nullptr);

}  // namespace bastivo
