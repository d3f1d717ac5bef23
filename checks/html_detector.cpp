#include "checks/html_detector.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/ascii.h"

namespace bastivo {

namespace {

using Byte = unsigned char;

template <std::size_t N>
constexpr std::array<std::string_view, N> sorted(std::array<std::string_view, N> names) {
  std::sort(names.begin(), names.end());
  return names;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, Span name) {
  return std::binary_search(names.begin(), names.end(), name);
}

// The events browsers fire at elements, documents and windows, each the
// name of an event handler attribute after its "on": HTML, SVG animation,
// the media, pointer, touch, drag and transition events, and those only
// older browsers fire (the legacy Internet Explorer and marquee ones).
constexpr auto kEvents = sorted(std::to_array<std::string_view>({
    "abort", "activate", "afterprint", "afterscriptexecute", "afterupdate", "animationcancel", "animationend",
    "animationiteration", "animationstart", "auxclick", "beforeactivate", "beforecopy", "beforecut",
    "beforedeactivate", "beforeeditfocus", "beforeinput", "beforematch", "beforepaste", "beforeprint",
    "beforescriptexecute", "beforetoggle", "beforeunload", "beforeupdate", "begin", "blur", "bounce", "cancel",
    "canplay", "canplaythrough", "cellchange", "change", "click", "close", "command",
    "contentvisibilityautostatechange", "contextlost", "contextmenu", "contextrestored", "controlselect", "copy",
    "cuechange", "cut", "dataavailable", "datasetchanged", "datasetcomplete", "dblclick", "deactivate", "drag",
    "dragdrop", "dragend", "dragenter", "dragexit", "dragleave", "dragover", "dragstart", "drop",
    "durationchange", "emptied", "end", "ended", "error", "errorupdate", "filterchange", "finish", "focus",
    "focusin", "focusout", "formchange", "formdata", "forminput", "fullscreenchange", "fullscreenerror",
    "gotpointercapture", "hashchange", "help", "input", "invalid", "keydown", "keypress", "keyup",
    "languagechange", "layoutcomplete", "load", "loadeddata", "loadedmetadata", "loadend", "loadstart",
    "losecapture", "lostpointercapture", "message", "messageerror", "mousedown", "mouseenter", "mouseleave",
    "mousemove", "mouseout", "mouseover", "mouseup", "mousewheel", "move", "moveend", "movestart",
    "mozfullscreenchange", "offline", "online", "overflow", "pagehide", "pagereveal", "pageshow", "pageswap",
    "paste", "pause", "play", "playing", "pointercancel", "pointerdown", "pointerenter", "pointerleave",
    "pointermove", "pointerout", "pointerover", "pointerrawupdate", "pointerup", "popstate", "progress",
    "propertychange", "ratechange", "readystatechange", "rejectionhandled", "repeat", "reset", "resize",
    "rowenter", "rowexit", "rowsdelete", "rowsinserted", "scroll", "scrollend", "scrollsnapchange",
    "scrollsnapchanging", "search", "securitypolicyviolation", "seeked", "seeking", "select", "selectionchange",
    "selectstart", "show", "slotchange", "stalled", "start", "storage", "submit", "suspend", "timeupdate",
    "toggle", "touchcancel", "touchend", "touchmove", "touchstart", "transitioncancel", "transitionend",
    "transitionrun", "transitionstart", "underflow", "unhandledrejection", "unload", "volumechange", "waiting",
    "webkitanimationend", "webkitanimationiteration", "webkitanimationstart", "webkitmouseforcechanged",
    "webkitmouseforcedown", "webkitmouseforceup", "webkitmouseforcewillbegin", "webkittransitionend", "wheel",
}));

// Elements that run or load code by being there.
constexpr auto kCodeElements = sorted(std::to_array<std::string_view>({
    "applet", "embed", "frame", "frameset", "iframe", "import", "object", "portal", "script", "style",
}));

bool html_space(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool alpha(Byte c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name kept in lower case, up to its room; a longer one is none of the
// names looked up.
template <std::size_t Room>
struct Name {
  char text[Room];
  std::size_t length = 0;
  bool overflow = false;

  void clear() {
    length = 0;
    overflow = false;
  }
  void add(Byte c) {
    if (length == Room) {
      overflow = true;
      return;
    }
    text[length++] = static_cast<char>(ascii_lower(c));
  }
  Span view() const { return overflow ? Span("\x01") : Span(text, length); }
};

// ---------------------------------------------------------------------------
// Character references, as an attribute value is read.

struct NamedReference {
  std::string_view name;
  char byte;
};

constexpr auto kNamedReferences = [] {
  auto table = std::to_array<NamedReference>({
      {"NewLine", '\n'}, {"Tab", '\t'},   {"amp", '&'},    {"apos", '\''},   {"ast", '*'},     {"bsol", '\\'},
      {"colon", ':'},    {"comma", ','},  {"commat", '@'}, {"dollar", '$'},  {"equals", '='},  {"excl", '!'},
      {"grave", '`'},    {"gt", '>'},     {"lcub", '{'},   {"lowbar", '_'},  {"lpar", '('},    {"lsqb", '['},
      {"lt", '<'},       {"num", '#'},    {"percnt", '%'}, {"period", '.'},  {"plus", '+'},    {"quest", '?'},
      {"quot", '"'},     {"rcub", '}'},   {"rpar", ')'},   {"rsqb", ']'},    {"semi", ';'},    {"sol", '/'},
      {"verbar", '|'},
  });
  std::sort(table.begin(), table.end(), [](const NamedReference& a, const NamedReference& b) { return a.name < b.name; });
  return table;
}();

// Stands for a character that is no ASCII one: it spells no scheme.
constexpr char kOther = '\x80';

// Decodes the references of value into out (room for value.size() bytes):
// &#DDD; and &#xHH; (the semicolon optional, as browsers read them), and
// the named ones that spell ASCII signs. Returns the length.
std::size_t decode_references(Span value, char* out) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] != '&' || i + 1 >= value.size()) {
      out[j++] = value[i++];
      continue;
    }
    std::size_t k = i + 1;
    if (value[k] == '#') {
      ++k;
      const bool hex = k < value.size() && (value[k] == 'x' || value[k] == 'X');
      if (hex) ++k;
      const std::size_t digits_at = k;
      uint32_t code = 0;
      while (k < value.size()) {
        const Byte c = static_cast<Byte>(value[k]);
        const int v = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (v < 0) break;
        if (code < 0x110000) code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        ++k;
      }
      if (k == digits_at) {
        out[j++] = value[i++];
        continue;
      }
      if (k < value.size() && value[k] == ';') ++k;
      out[j++] = code > 0 && code < 0x80 ? static_cast<char>(code) : kOther;
      i = k;
      continue;
    }
    while (k < value.size() && alpha(static_cast<Byte>(value[k])) && k - i <= 8) ++k;
    if (k < value.size() && value[k] == ';') {
      const Span name = value.substr(i + 1, k - i - 1);
      const auto* found = std::lower_bound(kNamedReferences.begin(), kNamedReferences.end(), name,
                                           [](const NamedReference& r, Span n) { return r.name < n; });
      if (found != kNamedReferences.end() && found->name == name) {
        out[j++] = found->byte;
        i = k + 1;
        continue;
      }
    }
    out[j++] = value[i++];
  }
  return j;
}

// ---------------------------------------------------------------------------
// Script addresses

enum class Scheme : uint8_t { other, script, markup };

// What a URL (references decoded) starts with, as the URL parser reads it:
// leading blanks and control bytes dropped, tabs and line breaks removed
// anywhere. rest: where the text after the scheme's colon begins.
Scheme url_scheme(Span url, std::size_t& rest) {
  std::size_t i = 0;
  while (i < url.size() && static_cast<Byte>(url[i]) <= ' ') ++i;
  char scheme[16];
  std::size_t n = 0;
  for (; i < url.size(); ++i) {
    const Byte c = static_cast<Byte>(url[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    if (!(alpha(c) || (n > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) || n == sizeof scheme) {
      return Scheme::other;
    }
    scheme[n++] = static_cast<char>(ascii_lower(c));
  }
  if (i >= url.size()) return Scheme::other;
  rest = i + 1;
  const Span name(scheme, n);
  if (name == "javascript" || name == "vbscript" || name == "livescript" || name == "mocha" ||
      name == "ecmascript") {
    return Scheme::script;
  }
  if (name != "data") return Scheme::other;
  // data: with a type that a browser renders as a document or runs.
  char type[24];
  std::size_t m = 0;
  for (std::size_t k = rest; k < url.size() && m < sizeof type; ++k) {
    const Byte c = static_cast<Byte>(url[k]);
    if (c <= ' ') continue;
    if (c == ';' || c == ',') break;
    type[m++] = static_cast<char>(ascii_lower(c));
  }
  const Span mime(type, m);
  for (const Span markup : {Span("text/html"), Span("application/xhtml"), Span("image/svg"), Span("text/xml"),
                            Span("application/xml"), Span("text/javascript"), Span("application/javascript"),
                            Span("application/x-javascript"), Span("text/ecmascript"),
                            Span("application/ecmascript"), Span("text/vbscript"), Span("text/xsl")}) {
    if (mime.starts_with(markup)) return Scheme::markup;
  }
  return Scheme::other;
}

bool js_identifier_byte(Byte c) {
  return alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80 || c == '\\';
}

// Whether code, as a browser's script engine reads it, does something: calls
// (name(, )(, name`...`), assigns (x=, x.y=, x[0]=, x+=), defines an arrow
// function or substitutes into a template string. Words alone do nothing:
// "the good parts".
bool runs_script(Span code) {
  enum class Last : uint8_t { none, name, closer, other };
  Last last = Last::none;
  std::size_t i = 0;
  const std::size_t n = code.size();
  auto at = [&](std::size_t k) { return k < n ? static_cast<Byte>(code[k]) : Byte{0}; };
  while (i < n) {
    const Byte c = at(i);
    if (html_space(c) || c == '\v' || c == 0xA0) {
      ++i;
      continue;
    }
    if ((c == '/' && at(i + 1) == '/') || (c == '<' && at(i + 1) == '!' && at(i + 2) == '-' && at(i + 3) == '-')) {
      while (i < n && code[i] != '\n' && code[i] != '\r') ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      const std::size_t close = code.find("*/", i + 2);
      i = close == Span::npos ? n : close + 2;
      continue;
    }
    if (c == '\'' || c == '"') {
      for (++i; i < n && static_cast<Byte>(code[i]) != c; ++i) {
        if (code[i] == '\\') ++i;
      }
      ++i;
      last = Last::closer;
      continue;
    }
    if (c == '`') {
      if (last == Last::name || last == Last::closer) return true;  // a tagged template calls its tag
      for (++i; i < n && code[i] != '`'; ++i) {
        if (code[i] == '\\') {
          ++i;
        } else if (code[i] == '$' && at(i + 1) == '{') {
          return true;
        }
      }
      ++i;
      last = Last::closer;
      continue;
    }
    if (js_identifier_byte(c)) {
      while (i < n && js_identifier_byte(at(i))) i += at(i) == '\\' ? 2 : 1;
      last = Last::name;
      continue;
    }
    // A call: the parenthesis right after the name or bracket (prose puts
    // a blank before its parentheses).
    if (c == '(' && (last == Last::name || last == Last::closer) && i > 0 && !html_space(at(i - 1))) return true;
    if (c == '=') {
      if (at(i + 1) == '>') return true;
      if (at(i + 1) != '=' && (last == Last::name || last == Last::closer)) return true;
    }
    if ((c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == '&' || c == '|' || c == '^') &&
        at(i + 1) == '=' && last != Last::other) {
      return true;
    }
    last = (c == ')' || c == ']') ? Last::closer : Last::other;
    ++i;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The tokenizer

enum class State : uint8_t {
  data,
  tag_open,
  end_tag_open,
  tag_name,
  before_attribute_name,
  attribute_name,
  after_attribute_name,
  before_attribute_value,
  value_double,
  value_single,
  value_unquoted,
  after_value_quoted,
  self_closing,
  markup_declaration,
  bogus_comment,
};

class Tokenizer {
 public:
  Tokenizer(Span value, DetectorScratch& scratch) : v_(value), scratch_(scratch) {}

  // True when the value, read from state on, opens something that runs
  // code. In an attribute state the tag is one of the page's own.
  // runs_code from inside a value quoted with quote, for a value without
  // '<', '=' or '>': no tag opens, no attribute takes a value and none ends,
  // so all that can run is a script address in the quoted value, which
  // ends at the first quote (or with the value). The same answer, without
  // a pass over the rest of the value.
  bool quoted_runs_code(char quote) {
    end_tag_ = false;
    tag_.clear();
    attribute_.clear();
    const std::size_t end = v_.find(quote);
    return attribute_done(true, 0, end == Span::npos ? v_.size() : end);
  }

  bool runs_code(State state) {
    state_ = state;
    end_tag_ = false;
    tag_.clear();
    attribute_.clear();
    value_start_ = 0;
    for (i_ = 0; i_ < v_.size(); ++i_) {
      if (step(static_cast<Byte>(v_[i_]))) return true;
    }
    // What the value leaves open, the page's text goes on with.
    switch (state_) {
      case State::tag_name: return tag_named();
      case State::attribute_name:
      case State::after_attribute_name: return attribute_done(false, 0, 0);
      case State::value_double:
      case State::value_single:
      case State::value_unquoted: return attribute_done(true, value_start_, v_.size());
      default: return false;
    }
  }

 private:
  bool tag_named() {
    return !end_tag_ && listed(kCodeElements, tag_.view());
  }

  void start_attribute(Byte c) {
    attribute_.clear();
    attribute_.add(c);
    state_ = State::attribute_name;
  }

  bool attribute_done(bool has_value, std::size_t from, std::size_t to) {
    const Span name = attribute_.view();
    attribute_.clear();
    if (end_tag_ || !has_value) return false;
    const Span raw = v_.substr(from, to - from);
    const std::size_t length = decode_references(raw, scratch_.buffer);
    const Span value(scratch_.buffer, length);
    if (value.find_first_not_of(" \t\n\f\r") == Span::npos) return false;
    if (name.size() > 2 && name.starts_with("on") && listed(kEvents, name.substr(2))) return true;
    if (name == "srcdoc") return true;
    const Span tag = tag_.view();
    if ((tag == "base" || tag == "link") && name == "href") return true;
    if (tag == "meta" && name == "http-equiv") return true;
    if (name == "style" && css_runs_script(value)) return true;
    if (name == "attributename") {
      char lower[32];
      std::size_t n = 0;
      for (const char c : value.substr(0, sizeof lower)) lower[n++] = static_cast<char>(ascii_lower(static_cast<Byte>(c)));
      const Span target(lower, n);
      if (target == "href" || target == "xlink:href" || (target.starts_with("on") && listed(kEvents, target.substr(2)))) {
        return true;
      }
    }
    return holds_script_address(value);
  }

  // A script address at the start of the value or of one of its parts
  // (a refresh's "0;url=...", a list of SVG animation values).
  static bool holds_script_address(Span value) {
    std::size_t rest = 0;
    if (url_scheme(value, rest) != Scheme::other) return true;
    // Internet Explorer took a backtick for a quote around a value.
    if (value.starts_with('`') && url_scheme(value.substr(1), rest) != Scheme::other) return true;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      if (c == ';' || c == ',' || c == '=' || c == '(') {
        if (url_scheme(value.substr(i + 1), rest) != Scheme::other) return true;
      }
    }
    return false;
  }

  // CSS that runs script in some browser: expression() and behavior: (old
  // Internet Explorer), -moz-binding (old Firefox), a script address in
  // url(). Comments and escapes are dropped first, as the CSS parser drops
  // them.
  bool css_runs_script(Span css) {
    char folded[256];
    std::size_t n = 0;
    for (std::size_t i = 0; i < css.size() && n < sizeof folded; ++i) {
      const Byte c = static_cast<Byte>(css[i]);
      if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
        const std::size_t close = css.find("*/", i + 2);
        if (close == Span::npos) break;
        i = close + 1;
        continue;
      }
      if (c == '\\') {
        // \XX hex escapes (up to six digits and one blank) stand for their
        // character; any other escaped byte for itself.
        uint32_t code = 0;
        std::size_t k = i + 1;
        while (k < css.size() && k - i <= 6 && hex_value(static_cast<Byte>(css[k])) >= 0) {
          code = code * 16 + static_cast<uint32_t>(hex_value(static_cast<Byte>(css[k])));
          ++k;
        }
        if (k > i + 1) {
          if (k < css.size() && html_space(static_cast<Byte>(css[k]))) ++k;
          folded[n++] = code < 0x80 ? static_cast<char>(ascii_lower(static_cast<Byte>(code))) : kOther;
          i = k - 1;
        } else if (k < css.size()) {
          folded[n++] = static_cast<char>(ascii_lower(static_cast<Byte>(css[k])));
          i = k;
        }
        continue;
      }
      if (html_space(c)) continue;
      folded[n++] = static_cast<char>(ascii_lower(c));
    }
    const Span text(folded, n);
    if (text.find("expression(") != Span::npos || text.find("behavior:") != Span::npos ||
        text.find("behaviour:") != Span::npos || text.find("-moz-binding") != Span::npos) {
      return true;
    }
    for (std::size_t at = text.find("url("); at != Span::npos; at = text.find("url(", at + 4)) {
      Span inside = text.substr(at + 4);
      if (!inside.empty() && (inside[0] == '\'' || inside[0] == '"')) inside.remove_prefix(1);
      std::size_t rest = 0;
      if (url_scheme(inside, rest) != Scheme::other) return true;
    }
    return false;
  }

  bool emit_tag() {
    state_ = State::data;
    return false;
  }

  bool step(Byte c) {
    switch (state_) {
      case State::data:
        if (c == '<') state_ = State::tag_open;
        return false;
      case State::tag_open:
        if (alpha(c)) {
          end_tag_ = false;
          tag_.clear();
          tag_.add(c);
          state_ = State::tag_name;
        } else if (c == '/') {
          state_ = State::end_tag_open;
        } else if (c == '!') {
          state_ = State::markup_declaration;
        } else if (c == '?') {
          state_ = State::bogus_comment;
        } else {
          state_ = State::data;
          return step(c);
        }
        return false;
      case State::end_tag_open:
        if (alpha(c)) {
          end_tag_ = true;
          tag_.clear();
          tag_.add(c);
          state_ = State::tag_name;
        } else {
          state_ = c == '>' ? State::data : State::bogus_comment;
        }
        return false;
      case State::tag_name:
        if (html_space(c)) {
          state_ = State::before_attribute_name;
          return tag_named();
        }
        if (c == '/') {
          state_ = State::self_closing;
          return tag_named();
        }
        if (c == '>') {
          if (tag_named()) return true;
          return emit_tag();
        }
        tag_.add(c == 0 ? 0x80 : c);
        return false;
      case State::before_attribute_name:
        if (html_space(c)) return false;
        if (c == '/') {
          state_ = State::self_closing;
          return false;
        }
        if (c == '>') return emit_tag();
        start_attribute(c);
        return false;
      case State::attribute_name:
        if (html_space(c)) {
          state_ = State::after_attribute_name;
        } else if (c == '/') {
          state_ = State::self_closing;
          return attribute_done(false, 0, 0);
        } else if (c == '>') {
          attribute_done(false, 0, 0);
          return emit_tag();
        } else if (c == '=') {
          state_ = State::before_attribute_value;
        } else {
          attribute_.add(c);
        }
        return false;
      case State::after_attribute_name:
        if (html_space(c)) return false;
        if (c == '/') {
          state_ = State::self_closing;
          return attribute_done(false, 0, 0);
        }
        if (c == '=') {
          state_ = State::before_attribute_value;
          return false;
        }
        if (c == '>') {
          attribute_done(false, 0, 0);
          return emit_tag();
        }
        attribute_done(false, 0, 0);
        start_attribute(c);
        return false;
      case State::before_attribute_value:
        if (html_space(c)) return false;
        if (c == '"' || c == '\'') {
          state_ = c == '"' ? State::value_double : State::value_single;
          value_start_ = i_ + 1;
          return false;
        }
        if (c == '>') {
          attribute_done(false, 0, 0);
          return emit_tag();
        }
        state_ = State::value_unquoted;
        value_start_ = i_;
        return false;
      case State::value_double:
      case State::value_single:
        if (c == (state_ == State::value_double ? '"' : '\'')) {
          state_ = State::after_value_quoted;
          return attribute_done(true, value_start_, i_);
        }
        return false;
      case State::value_unquoted:
        if (html_space(c)) {
          state_ = State::before_attribute_name;
          return attribute_done(true, value_start_, i_);
        }
        if (c == '>') {
          if (attribute_done(true, value_start_, i_)) return true;
          return emit_tag();
        }
        return false;
      case State::after_value_quoted:
        if (html_space(c)) {
          state_ = State::before_attribute_name;
        } else if (c == '/') {
          state_ = State::self_closing;
        } else if (c == '>') {
          return emit_tag();
        } else {
          state_ = State::before_attribute_name;
          return step(c);
        }
        return false;
      case State::self_closing:
        if (c == '>') return emit_tag();
        state_ = State::before_attribute_name;
        return step(c);
      case State::markup_declaration:
        // <!-- to its end (-->, --!>, or the abrupt <!--> and <!--->);
        // anything else after <! to the next '>'.
        if (c == '-' && i_ + 1 < v_.size() && v_[i_ + 1] == '-') {
          std::size_t k = i_ + 2;
          if (k < v_.size() && v_[k] == '>') {
            i_ = k;
          } else if (k + 1 < v_.size() && v_[k] == '-' && v_[k + 1] == '>') {
            i_ = k + 1;
          } else {
            std::size_t close = v_.find("--", k);
            while (close != Span::npos) {
              const std::size_t after = close + 2;
              if (after < v_.size() && v_[after] == '>') {
                i_ = after;
                break;
              }
              if (after + 1 < v_.size() && v_[after] == '!' && v_[after + 1] == '>') {
                i_ = after + 1;
                break;
              }
              close = v_.find("--", close + 1);
            }
            if (close == Span::npos) i_ = v_.size();
          }
          state_ = State::data;
          return false;
        }
        state_ = State::bogus_comment;
        return step(c);
      case State::bogus_comment:
        if (c == '>') state_ = State::data;
        return false;
    }
    return false;
  }

  Span v_;
  DetectorScratch& scratch_;
  State state_ = State::data;
  std::size_t i_ = 0;
  bool end_tag_ = false;
  Name<16> tag_;
  Name<32> attribute_;
  std::size_t value_start_ = 0;
};

// The whole value as a URL attribute's value (or a location a script
// assigns): a script address whose code does something, or a data address
// with a document or a script.
bool script_address(Span value, DetectorScratch& scratch) {
  const std::size_t length = decode_references(value, scratch.buffer);
  const Span url(scratch.buffer, length);
  std::size_t rest = 0;
  const Scheme scheme = url_scheme(url, rest);
  if (scheme == Scheme::markup) return true;
  if (scheme != Scheme::script) return false;
  // The browser decodes %XX in a script address before it runs the code.
  char* code = scratch.buffer;
  std::size_t n = 0;
  for (std::size_t i = rest; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && hex_value(static_cast<Byte>(url[i + 1])) >= 0 &&
        hex_value(static_cast<Byte>(url[i + 2])) >= 0) {
      code[n++] = static_cast<char>(hex_value(static_cast<Byte>(url[i + 1])) * 16 +
                                    hex_value(static_cast<Byte>(url[i + 2])));
      i += 2;
    } else {
      code[n++] = url[i];
    }
  }
  return runs_script(Span(code, n));
}

// The value inside a string of a script (var q = 'VALUE';): its first
// quote of that kind ends the string (also after a backslash, which only
// escapes it where the page escapes backslashes too). What follows is
// script when it goes on from a string at once (an operator, ';', ',', a
// closing bracket, '.' or '[') and does something.
bool script_breakout(Span value, char quote) {
  const std::size_t close = value.find(quote);
  if (close == Span::npos) return false;
  Span rest = value.substr(close + 1);
  while (!rest.empty() && (html_space(static_cast<Byte>(rest[0])) || rest[0] == '\v')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  const char first = rest[0];
  if (std::strchr(";,+-*/%&|^)]}.[?:=<>!", first) == nullptr) return false;
  return runs_script(rest);
}

// The value inside a template string of a script (`Hello ${...}`): a
// substitution in it runs its code.
bool template_substitution(Span value) {
  // Each byte is read once: a substitution ends at its first '}', and the
  // next one is looked for after it.
  for (std::size_t at = value.find("${"); at != Span::npos;) {
    const std::size_t close = value.find('}', at + 2);
    if (runs_script(value.substr(at + 2, close == Span::npos ? Span::npos : close - at - 2))) return true;
    if (close == Span::npos) break;
    at = value.find("${", close + 1);
  }
  return false;
}

}  // namespace

DetectorVerdict html_detect(Span value, DetectorScratch& scratch) {
  const uint32_t classes = byte_classes(value);
  Tokenizer tokenizer(value, scratch);
  if ((classes & kLess) != 0 && tokenizer.runs_code(State::data)) return DetectorVerdict::refuse;
  // Prose with quotes and no markup signs needs no reading past the quote.
  const bool tagless = (classes & (kLess | kEquals | kGreater)) == 0;
  const auto quoted = [&](char quote, State state) {
    return tagless ? tokenizer.quoted_runs_code(quote) : tokenizer.runs_code(state);
  };
  if ((classes & kDoubleQuote) != 0 && quoted('"', State::value_double)) return DetectorVerdict::refuse;
  if ((classes & kSingleQuote) != 0 && quoted('\'', State::value_single)) return DetectorVerdict::refuse;
  if ((classes & (kBlank | kNewline | kGreater)) != 0 && (classes & kEquals) != 0 &&
      tokenizer.runs_code(State::value_unquoted)) {
    return DetectorVerdict::refuse;
  }
  if ((classes & (kColon | kAmpersand)) != 0 && script_address(value, scratch)) return DetectorVerdict::refuse;
  if ((classes & kSingleQuote) != 0 && script_breakout(value, '\'')) return DetectorVerdict::refuse;
  if ((classes & kDoubleQuote) != 0 && script_breakout(value, '"')) return DetectorVerdict::refuse;
  if ((classes & kBacktick) != 0 && script_breakout(value, '`')) return DetectorVerdict::refuse;
  if ((classes & (kDollar | kOpenBrace)) == (kDollar | kOpenBrace) && template_substitution(value)) {
    return DetectorVerdict::refuse;
  }
  return DetectorVerdict::pass;
}

}  // namespace bastivo
