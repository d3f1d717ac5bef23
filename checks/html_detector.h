// Cross-site scripting, recognised by how a browser reads a value pasted
// into a page.
//
// The value is tokenized as the HTML standard tokenizes a page, starting in
// each place a value is put: text between tags, an attribute value in
// double quotes, in single quotes and without quotes (where a blank or '>'
// ends it), and a whole URL attribute (href, src, action). Tags and their
// attributes come out as a browser sees them: names in any case, '/' as a
// separator (<svg/onload=...>), attributes without blanks between them
// ("x"onerror=...), values with or without quotes; comments, <!...> and <?...>
// are skipped as the browser skips them. Attribute values are read with
// their character references decoded (&#106; &#x6A; &colon;), URLs as the
// URL parser reads them (leading blanks and control bytes dropped, tabs and
// line breaks removed anywhere).
//
// Refused: a value that opens an element that runs or loads code (script,
// iframe, object, embed, applet, base, style, link, meta refresh, portal),
// or an attribute that runs code on any element: an event handler
// (onerror=, onload=, ontoggle= and every other the browsers fire),
// srcdoc, a script address (javascript:, vbscript:, data: with HTML, SVG or
// script) in any attribute, and CSS that runs script (expression(),
// behavior:, -moz-binding). A whole value that is a script address is
// refused when what follows the scheme is code (a call, a tagged template,
// an assignment, an arrow, a template substitution), so that "javascript:
// the good parts" passes. A value inside a script's string is refused when
// its quote ends the string and script that does something goes on from it
// (';alert(1)//, "-prompt(1)-", '+alert`1`+'), and inside a template string
// when a substitution in it does something (${alert(1)}). Tags that run
// nothing pass (<b>, <a href="https:">, <div class=x>), and so does escaped
// text (&lt;script&gt;).
#pragma once

#include "checks/detector.h"

namespace bastivo {

DetectorVerdict html_detect(Span value, DetectorScratch& scratch);

}  // namespace bastivo
