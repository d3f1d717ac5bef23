// application/x-www-form-urlencoded: name=value pairs parted by '&', each
// part split at its first '=' (a part without one is a name with no value),
// handed on as sent. The name is kept on the names stack while its value is
// read.
#include "checks/body_parser_internal.h"

namespace bastivo::body {

namespace {

// The pair read so far ends: its name (when it has one) and its value
// (when it has one) are handed on.
void end_pair(BodyParser& p, const BodySink& sink) {
  if (!p.in_value) {
    // A part without '=': all name.
    if (!push_token(p)) return;
  }
  const Span name = top_name(p);
  const Span value = token(p);
  if (!name.empty() && !hand_on(p, sink, Place::names, name, name, true)) return;
  if (!value.empty() && !hand_on(p, sink, Place::body, name, value, true)) return;
  p.token = 0;
  pop_name(p);
  p.in_value = false;
}

}  // namespace

void form_feed(BodyParser& p, Span bytes, const BodySink& sink) {
  for (const char c : bytes) {
    if (!p.started && !blank(static_cast<unsigned char>(c))) {
      // A form's bytes never start a JSON or XML document: a browser sends
      // these bytes percent-encoded. An application that looks at the bytes
      // rather than at the Content-Type would read something else.
      if (c == '{' || c == '[' || c == '<') {
        ambiguous(p, "the form body's bytes are JSON or XML");
        return;
      }
      p.started = true;
    }
    if (c == '&') {
      end_pair(p, sink);
    } else if (c == '=' && !p.in_value) {
      if (!push_token(p)) return;
      p.in_value = true;
    } else if (!put(p, c)) {
      return;
    }
    if (p.status != BodyStatus::reading) return;
  }
}

void form_finish(BodyParser& p, const BodySink& sink) {
  if (p.started) end_pair(p, sink);
}

}  // namespace bastivo::body
