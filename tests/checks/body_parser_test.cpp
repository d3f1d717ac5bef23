// The body parsers: what each hands on of ordinary and of hostile bodies,
// what it calls ambiguous, and that a body read in pieces, split at every
// byte, gives exactly what the whole body gives.
#include "checks/body_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bastivo {
namespace {

// The result becomes the prefix of each recorded string. A place outside these three turns into
// "?", so a value handed on from there fails the comparison with the expected list.
const char* place_name(Place place) {
  switch (place) {
    case Place::body: return "body";
    case Place::names: return "name";
    case Place::uploads: return "upload";
    default: return "?";
  }
}

// What a parse gave: each value as "place:name=value" (with "%" after the
// place for a form-encoded one), and how it ended.
struct Outcome {
  std::vector<std::string> values;
  BodyStatus status = BodyStatus::reading;
  // Compares the values and the status together. The checks in parse_every_way rely on this: even
  // when a body ends ambiguous, the values handed on before that point must be the same for every
  // way of cutting it.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest uses this operator to print an Outcome when a comparison fails. The status appears as
// its enumerator's number, followed by one value per line.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "status " << static_cast<int>(o.status) << " [";
  for (const std::string& v : o.values) out << "\n  " << v;
  return out << "]";
}

// The context behind the sink: it turns each value it is given into one string. The strings are
// copies, so the outcome stays valid after parse returns and its scratch buffer is gone.
struct Collector {
  std::vector<std::string> values;
  // The default is the largest size_t, a count no test reaches, so by default every value is
  // accepted.
  std::size_t stop_after = static_cast<std::size_t>(-1);

  // Static, because the sink stores a plain function pointer with a separate context. The context
  // must be the Collector whose address went into the sink, since the cast cannot check it.
  static bool take(void* context, const BodyValue& v) {
    auto* self = static_cast<Collector*>(context);
    self->values.push_back(std::string(place_name(v.place)) + (v.form_encoded ? "%" : "") + ":" + std::string(v.name) +
                           "=" + std::string(v.value));
    // The value is stored before the count is compared, so a refused value still shows in the
    // outcome. With stop_after 2 the first call sees 1 < 2 and goes on; the second sees 2 < 2 and
    // refuses.
    return self->values.size() < self->stop_after;
  }
};

// Parses body in the pieces that the cut points make.
Outcome parse(const std::string& content_type, const std::string& body, const std::vector<std::size_t>& cuts,
              uint64_t limit = 131072, std::size_t stop_after = static_cast<std::size_t>(-1)) {
  // The buffer holds the limit plus kScratchBeyondLimit, so that the limit and not the memory
  // decides when a parse is over. The parser is given a pointer into it, so the vector must not be
  // resized or destroyed before finish.
  std::vector<char> scratch(limit + kScratchBeyondLimit);
  BodyParser parser;
  body_parser_begin(parser, content_type, limit, scratch.data(), scratch.size());
  Collector collector;
  collector.stop_after = stop_after;
  const BodySink sink{&Collector::take, &collector};
  std::size_t from = 0;
  // Cuts are offsets from the start of the body, in ascending order and not past its end;
  // otherwise cut - from would wrap around or substr would throw. Cuts {2, 5} in an 8-byte body
  // feed bytes 0-1, then 2-4, and the call after the loop feeds 5-7.
  for (const std::size_t cut : cuts) {
    body_parser_feed(parser, std::string_view(body).substr(from, cut - from), sink);
    from = cut;
  }
  // Feeds the rest, which is the whole body when there are no cuts and an empty piece when the
  // last cut is at the end.
  body_parser_feed(parser, std::string_view(body).substr(from), sink);
  // The status that feed returns is not looked at, and pieces keep coming after a parse has ended.
  // The outcome therefore depends on the parser holding on to its final status until finish
  // reports it, and on its handing on nothing more in between.
  const BodyStatus status = body_parser_finish(parser, sink);
  return {collector.values, status};
}

// The whole body at once, and the same outcome in two pieces cut at every
// byte and in pieces of one byte each.
Outcome parse_every_way(const std::string& content_type, const std::string& body, uint64_t limit = 131072) {
  const Outcome whole = parse(content_type, body, {}, limit);
  // Runs from 0 to the size inclusive, so an empty first piece and an empty last piece are tried
  // too. A failed cut does not end the loop, so one run shows every offset that goes wrong.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    EXPECT_EQ(parse(content_type, body, {cut}, limit), whole) << "cut at " << cut;
  }
  std::vector<std::size_t> every;
  // A 3-byte body gets cuts 1 and 2, and so three pieces of one byte. Bodies of zero or one byte
  // get no cuts and are parsed whole again.
  for (std::size_t cut = 1; cut < body.size(); ++cut) every.push_back(cut);
  EXPECT_EQ(parse(content_type, body, every, limit), whole) << "byte by byte";
  return whole;
}

// One row of the tables below. A row that leaves out the status expects the body to be read to its
// end.
struct Case {
  const char* label;
  std::string content_type;
  std::string body;
  std::vector<std::string> values;
  BodyStatus status = BodyStatus::done;
};

// GoogleTest finds this by argument lookup and prints the label for a parameter. Without it the
// struct would be shown as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

// The one fixture that the form, JSON, XML, multipart and raw tables are instantiated on, so a new
// row in any of them gets the same checks, including the cuts at every byte.
class BodyCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(BodyCaseTest, ValuesAndEnd) {
  const Case& c = GetParam();
  const Outcome got = parse_every_way(c.content_type, c.body);
  EXPECT_EQ(got.status, c.status) << got;
  // Values are compared only for a body read to its end. A body may hand on values before it
  // proves ambiguous, and the rows leave them out: trailing_comma lists none although its key and
  // string come before the fault.
  if (c.status == BodyStatus::done) {
    EXPECT_EQ(got.values, c.values);
  }
}

constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr BodyStatus kAmbiguous = BodyStatus::ambiguous;

// Form values are handed on still encoded, with %27 and + untouched, and the "%" after the place
// records that. A name is reported as a value of its own and then again as the name of its value.
// An empty value yields the name alone, a missing name yields the value alone, and the gap in "&&"
// yields nothing. Only the first "=" splits, so q=a=b gives the value a=b. A body that opens like
// JSON or XML is ambiguous under this content type, even after leading spaces.
const Case kFormCases[] = {
    {"pairs", kForm, "user=o%27brien&remember=1",
     {"name%:user=user", "body%:user=o%27brien", "name%:remember=remember", "body%:remember=1"}},
    {"sent_as_encoded", kForm, "id=1%27%20union+select%20password",
     {"name%:id=id", "body%:id=1%27%20union+select%20password"}},
    {"a_name_alone", kForm, "debug", {"name%:debug=debug"}},
    {"a_value_without_name", kForm, "=x", {"body%:=x"}},
    {"empty_parts_and_values", kForm, "a=1&&b=&", {"name%:a=a", "body%:a=1", "name%:b=b"}},
    {"equals_in_a_value", kForm, "q=a=b", {"name%:q=q", "body%:q=a=b"}},
    {"brackets_in_names", kForm, "user[name]=Ann&tags[]=x",
     {"name%:user[name]=user[name]", "body%:user[name]=Ann", "name%:tags[]=tags[]", "body%:tags[]=x"}},
    {"utf8_charset", "application/x-www-form-urlencoded; charset=UTF-8", "a=%E2%82%AC", {"name%:a=a", "body%:a=%E2%82%AC"}},
    {"empty_body", kForm, "", {}},
    {"json_bytes", kForm, "{\"id\":\"1' or '1'='1\"}", {}, kAmbiguous},
    {"xml_bytes", kForm, "  <a>1</a>", {}, kAmbiguous},
    {"array_bytes", kForm, "[1]", {}, kAmbiguous},
    {"utf7_charset", "application/x-www-form-urlencoded; charset=utf-7", "a=%2B", {}, kAmbiguous},
    {"two_charsets", "application/x-www-form-urlencoded; charset=utf-8; charset=utf-16", "a=1", {}, kAmbiguous},
};
// The label becomes the end of the test's name, as in Form/BodyCaseTest.ValuesAndEnd/pairs.
// GoogleTest accepts only letters, digits and underscores there and no duplicates within one
// instantiation. Different tables may share a label, as they do with empty_body, because their
// prefixes differ.
INSTANTIATE_TEST_SUITE_P(Form, BodyCaseTest, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.label); });

constexpr char kJson[] = "application/json";

const Case kJsonCases[] = {
    {"object_with_nesting", kJson,
     R"({"user":"o'brien","tags":["a","b"],"n":{"k":"v"},"after":"z","count":3})",
     {"name:user=user", "body:user=o'brien", "name:tags=tags", "body:tags=a", "body:tags=b", "name:n=n", "name:k=k",
      "body:k=v", "name:after=after", "body:after=z", "name:count=count"}},
    {"escapes_undone", "application/json; charset=utf-8",
     R"({"q":"\u003cscript\u003e \"x\" \ud83d\ude00\n\/\\"})",
     {"name:q=q", "body:q=<script> \"x\" \xF0\x9F\x98\x80\n/\\"}},
    {"escaped_key", kJson, R"({"\u0024where":"1"})", {"name:$where=$where", "body:$where=1"}},
    {"lone_surrogate_kept", kJson, R"(["\ud800x"])", {"body:=\xED\xA0\x80x"}},
    {"numbers_and_literals", kJson, " [1, -0.5e+3, 0, 2E9, true, false, null, \"s\", {}, []] ",
     {"body:=s"}},
    {"string_at_the_top", "application/problem+json", R"("abc")", {"body:=abc"}},
    {"number_at_the_top", kJson, "42", {}},
    {"byte_order_mark", kJson, "\xEF\xBB\xBF{\"a\":\"b\"}", {"name:a=a", "body:a=b"}},
    {"empty_body", kJson, "", {}},
    {"array_under_a_key_after_an_object", kJson, R"({"a":[{"b":"1"},"2"]})",
     {"name:a=a", "name:b=b", "body:b=1", "body:a=2"}},
    {"form_bytes", kJson, "id=1&name=x", {}, kAmbiguous},
    {"trailing_comma", kJson, R"({"a":"1",})", {}, kAmbiguous},
    {"bare_key", kJson, "{a:1}", {}, kAmbiguous},
    {"single_quotes", kJson, "['x']", {}, kAmbiguous},
    {"missing_comma", kJson, "[1 2]", {}, kAmbiguous},
    {"missing_colon", kJson, R"({"a" 1})", {}, kAmbiguous},
    {"leading_zero", kJson, "[01]", {}, kAmbiguous},
    {"bad_escape", kJson, R"(["\x41"])", {}, kAmbiguous},
    {"raw_control_byte", kJson, "[\"a\tb\"]", {}, kAmbiguous},
    {"mismatched_bracket", kJson, "[1}", {}, kAmbiguous},
    {"two_values", kJson, "{} {}", {}, kAmbiguous},
    {"cut_short", kJson, R"({"a":"b")", {}, kAmbiguous},
    {"open_string", kJson, R"(["abc)", {}, kAmbiguous},
    {"half_literal", kJson, "[tru]", {}, kAmbiguous},
    {"utf16_bytes", kJson, std::string("\0{\0}", 4), {}, kAmbiguous},
    {"unread_charset", "application/json; charset=utf-16", "{}", {}, kAmbiguous},
};
INSTANTIATE_TEST_SUITE_P(Json, BodyCaseTest, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.label); });

constexpr char kXml[] = "application/xml";

// Text carries its element's name and an attribute value the attribute's; element names are not
// reported by themselves. A comment does not break a run of text, but a child element or
// processing instruction does, so x<!--c-->y<b>z</b>w gives xy, z, w. White space between elements
// yields no value. Known entities are decoded, while &xxe; and &#0; stay as written. A document
// type declaration is one value, and a ">" in its quotes does not end it. In x]]]> the last three
// bytes close the CDATA section, leaving x]. A charset in the content type must agree with the
// declaration's, though UTF8 and utf-8 count as equal.
const Case kXmlCases[] = {
    {"document", "text/xml; charset=utf-8",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<order id=\"7\" note='a &quot;b&quot;'>\n <name>O&apos;Brien &amp; "
     "Co</name>\n <note><![CDATA[<b>x]]]></note>\n <!-- c -->\n <e/>\n</order>\n",
     {"body:id=7", "body:note=a \"b\"", "body:name=O'Brien & Co", "body:note=<b>x]"}},
    {"mixed_text", kXml, "<a>x<!--c-->y<b>z</b>w</a>", {"body:a=xy", "body:b=z", "body:a=w"}},
    {"character_references", "application/soap+xml", "<a>&#60;&#x3c;&#x1F600;</a>", {"body:a=<<\xF0\x9F\x98\x80"}},
    {"unknown_entities_kept", kXml, "<a>&xxe; &amp &#0;</a>", {"body:a=&xxe; &amp &#0;"}},
    {"document_type_declaration", kXml,
     "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\"> <!ELEMENT r ANY>]><r>&xxe;</r>",
     {"body:!DOCTYPE= r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\"> <!ELEMENT r ANY>]", "body:r=&xxe;"}},
    {"quoted_bracket_in_declaration", kXml, "<!DOCTYPE r SYSTEM \"a>b\"><r/>", {"body:!DOCTYPE= r SYSTEM \"a>b\""}},
    {"processing_instruction_inside", kXml, "<a>x<?pi data?>y</a>", {"body:a=x", "body:a=y"}},
    {"byte_order_mark", kXml, "\xEF\xBB\xBF<a>1</a>", {"body:a=1"}},
    {"names_with_namespaces", kXml, "<s:Envelope xmlns:s=\"urn:x\"><s:Body>q</s:Body></s:Envelope>",
     {"body:xmlns:s=urn:x", "body:s:Body=q"}},
    {"empty_body", kXml, "", {}},
    {"json_bytes", kXml, R"({"a":1})", {}, kAmbiguous},
    {"mismatched_end_tag", kXml, "<a><b></a></b>", {}, kAmbiguous},
    {"text_after_the_root", kXml, "<a/>x", {}, kAmbiguous},
    {"second_root", kXml, "<a/><b/>", {}, kAmbiguous},
    {"unclosed_root", kXml, "<a><b/>", {}, kAmbiguous},
    {"less_than_in_attribute", kXml, "<a b=\"<\"/>", {}, kAmbiguous},
    {"unquoted_attribute", kXml, "<a b=c/>", {}, kAmbiguous},
    {"declaration_after_the_root", kXml, "<a/><!DOCTYPE a>", {}, kAmbiguous},
    {"utf16_declaration", kXml, "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", {}, kAmbiguous},
    {"utf16_bytes", kXml, "\xFF\xFE<\0a\0/\0>\0", {}, kAmbiguous},
    {"charsets_differ", "text/xml; charset=iso-8859-1", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", {},
     kAmbiguous},
    {"charsets_agree", "text/xml; charset=UTF8", "<?xml version='1.0' encoding='utf-8'?><a>1</a>", {"body:a=1"}},
    {"ebcdic_charset", "text/xml; charset=ibm037", "<a/>", {}, kAmbiguous},
};
INSTANTIATE_TEST_SUITE_P(Xml, BodyCaseTest, ::testing::ValuesIn(kXmlCases),
                         [](const auto& info) { return std::string(info.param.label); });

constexpr char kMultipart[] = "multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxk";

// Builds one part: delimiter line, headers, blank line, content. Several headers are passed in
// head joined by CRLF, without a final one. The boundary itself starts with four dashes, and the
// two that open a delimiter make six. The CRLF added after the content belongs to the next
// delimiter, which is why the rows expect "1" and not "1" with a line end.
std::string part(const std::string& head, const std::string& content) {
  return "------WebKitFormBoundary7MA4YWxk\r\n" + head + "\r\n\r\n" + content + "\r\n";
}
// The two dashes at the end make this the closing delimiter. It must stay above the table, whose
// rows copy it while they are initialised: objects in one source file are initialised in the order
// of their definitions.
const std::string kClose = "------WebKitFormBoundary7MA4YWxk--\r\n";

// A field gives its name and content. A file part gives its name, its file name as an upload, and
// its content type as a body value, but not its content. An empty file name still marks a file,
// only without an upload value, and an extended file name is passed on undecoded. The photo's
// content holds a boundary that lacks its last letter, so a partly matched delimiter has to be
// given back as content. Much of the rest is ambiguous: repeated names or dispositions, folded
// headers, escaped quotes, transfer encodings, a preamble, or a boundary of 71 bytes where the
// standard allows 70.
const Case kMultipartCases[] = {
    {"fields_and_files", kMultipart,
     part("Content-Disposition: form-data; name=\"title\"", "Smith's holiday") +
         part("Content-Disposition: form-data; name=\"photo\"; filename=\"beach.jpg\"\r\nContent-Type: image/jpeg",
              "\xFF\xD8\xFF\xE0 --not a delimiter\r\n--\r\n------WebKitFormBoundary7MA4YWx\r\r\n") +
         part("content-disposition: form-data; name=comment", "line one\r\nline two") + kClose + "epilogue",
     {"name:title=title", "body:title=Smith's holiday", "name:photo=photo", "upload:photo=beach.jpg",
      "body:photo=image/jpeg", "name:comment=comment", "body:comment=line one\r\nline two"}},
    {"extended_file_name", "multipart/form-data; boundary=\"b 1\"",
     "--b 1\r\nContent-Disposition: form-data; name=\"f\"; filename*=UTF-8''%E2%82%AC.php\r\n\r\n<?php\r\n--b 1--",
     {"name:f=f", "upload:f=UTF-8''%E2%82%AC.php"}},
    {"empty_file_name", kMultipart,
     part("Content-Disposition: form-data; name=\"doc\"; filename=\"\"\r\nContent-Type: application/octet-stream", "") +
         kClose,
     {"name:doc=doc", "body:doc=application/octet-stream"}},
    {"line_end_before_the_first_delimiter", kMultipart,
     "\r\n" + part("Content-Disposition: form-data; name=\"a\"", "1") + kClose, {"name:a=a", "body:a=1"}},
    {"padding_after_delimiters", "multipart/form-data; boundary=xyz",
     "--xyz \t\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--xyz--", {"name:a=a", "body:a=1"}},
    {"no_parts", kMultipart, kClose, {}},
    {"empty_body", kMultipart, "", {}},
    {"no_boundary", "multipart/form-data", part("Content-Disposition: form-data; name=\"a\"", "1") + kClose, {},
     kAmbiguous},
    {"boundary_with_a_bad_byte", "multipart/form-data; boundary=a;b=c\"", "--a\r\n", {}, kAmbiguous},
    {"boundary_too_long", "multipart/form-data; boundary=" + std::string(71, 'b'), "", {}, kAmbiguous},
    {"two_boundaries", "multipart/form-data; boundary=a; boundary=b", "--a--", {}, kAmbiguous},
    {"part_without_name", kMultipart, part("Content-Disposition: form-data", "1") + kClose, {}, kAmbiguous},
    {"part_with_empty_name", kMultipart, part("Content-Disposition: form-data; name=\"\"", "1") + kClose, {},
     kAmbiguous},
    {"part_without_disposition", kMultipart, part("Content-Type: text/plain", "1") + kClose, {}, kAmbiguous},
    {"part_without_head", kMultipart, "------WebKitFormBoundary7MA4YWxk\r\n\r\n1\r\n" + kClose, {}, kAmbiguous},
    {"attachment_disposition", kMultipart, part("Content-Disposition: attachment; name=\"a\"", "1") + kClose, {},
     kAmbiguous},
    {"name_given_twice", kMultipart, part("Content-Disposition: form-data; name=\"a\"; name=\"b\"", "1") + kClose,
     {}, kAmbiguous},
    {"disposition_given_twice", kMultipart,
     part("Content-Disposition: form-data; name=\"a\"\r\nContent-Disposition: form-data; name=\"b\"", "1") + kClose,
     {}, kAmbiguous},
    {"escaped_quote", kMultipart,
     part("Content-Disposition: form-data; name=\"a\\\"; filename=\\\"x.php\"", "1") + kClose, {}, kAmbiguous},
    {"unterminated_quote", kMultipart, part("Content-Disposition: form-data; name=\"a", "1") + kClose, {},
     kAmbiguous},
    {"folded_header", kMultipart,
     part("Content-Disposition: form-data;\r\n name=\"a\"", "1") + kClose, {}, kAmbiguous},
    {"header_without_colon", kMultipart,
     part("Content-Disposition: form-data; name=\"a\"\r\nnonsense", "1") + kClose, {}, kAmbiguous},
    {"bare_line_feed_in_head", kMultipart,
     "------WebKitFormBoundary7MA4YWxk\r\nContent-Disposition: form-data; name=\"a\"\n\r\n1\r\n" + kClose, {},
     kAmbiguous},
    {"transfer_encoding", kMultipart,
     part("Content-Disposition: form-data; name=\"a\"\r\nContent-Transfer-Encoding: base64", "J29yJzE=") + kClose,
     {}, kAmbiguous},
    {"nested_multipart", kMultipart,
     part("Content-Disposition: form-data; name=\"a\"\r\nContent-Type: multipart/mixed; boundary=x", "--x--") +
         kClose,
     {}, kAmbiguous},
    {"field_in_an_unread_charset", kMultipart,
     part("Content-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain; charset=utf-7", "+ACc-") + kClose,
     {}, kAmbiguous},
    {"preamble", kMultipart, "hello\r\n" + part("Content-Disposition: form-data; name=\"a\"", "1") + kClose, {},
     kAmbiguous},
    {"delimiter_line_runs_on", kMultipart,
     "------WebKitFormBoundary7MA4YWxkX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + kClose, {},
     kAmbiguous},
    {"no_closing_delimiter", kMultipart, part("Content-Disposition: form-data; name=\"a\"", "1"), {}, kAmbiguous},
};
INSTANTIATE_TEST_SUITE_P(Multipart, BodyCaseTest, ::testing::ValuesIn(kMultipartCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A raw body becomes a single value with an empty name, and an empty body gives none. Since
// text/json is not read as JSON, its cut-off object is plain data here and not ambiguous.
const Case kRawCases[] = {
    {"text", "text/plain", "1' union select 1", {"body:=1' union select 1"}},
    {"no_content_type", "", "abc", {"body:=abc"}},
    {"unknown_syntax_is_raw", "text/json", "{\"a\":", {"body:={\"a\":"}},
    {"bad_content_type", "form", "a=1", {"body:=a=1"}},
    {"empty", "application/octet-stream", "", {}},
};
INSTANTIATE_TEST_SUITE_P(Raw, BodyCaseTest, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The type is matched without regard to case, and parameters or spaces before the semicolon do not
// matter. A +json or +xml suffix is enough, but application/jsonp only begins like a JSON type and
// stays raw, as does a multipart type other than form-data.
TEST(BodySyntax, ContentTypesChooseTheParser) {
  const struct {
    const char* content_type;
    BodySyntax syntax;
  } cases[] = {
      {"application/x-www-form-urlencoded", BodySyntax::form},
      {"Application/X-WWW-Form-Urlencoded ; charset=UTF-8", BodySyntax::form},
      {"multipart/form-data; boundary=x", BodySyntax::multipart},
      {"application/json", BodySyntax::json},
      {"application/vnd.api+json", BodySyntax::json},
      {"text/xml", BodySyntax::xml},
      {"application/xml; charset=utf-8", BodySyntax::xml},
      {"application/atom+xml", BodySyntax::xml},
      {"text/plain", BodySyntax::raw},
      {"multipart/mixed; boundary=x", BodySyntax::raw},
      {"application/jsonp", BodySyntax::raw},
      {"", BodySyntax::raw},
      {"json", BodySyntax::raw},
  };
  for (const auto& c : cases) EXPECT_EQ(body_syntax_of(c.content_type), c.syntax) << c.content_type;
}

TEST(BodySyntax, CharsetsWhoseAsciiBytesStandForThemselvesAreRead) {
  // Names are accepted in either case and with or without some of their hyphens, as in UTF8 and
  // iso8859-15.
  for (const char* name : {"utf-8", "UTF8", "us-ascii", "ISO-8859-1", "iso8859-15", "latin1", "windows-1252",
                           "cp1251", "gbk", "GB18030", "big5", "Shift_JIS", "euc-jp", "koi8-r"}) {
    EXPECT_TRUE(charset_handled(name)) << name;
  }
  // Some of these lie just past a real family: ISO 8859 ends at part 16 and the Windows 125x pages
  // at 1258. Matching on the prefix alone would let iso-8859-17 and windows-1259 through. An empty
  // name is refused as well.
  for (const char* name : {"utf-7", "utf-16", "UTF-16LE", "utf-32", "ucs-2", "ibm037", "cp037", "ebcdic-cp-us",
                           "iso-2022-jp", "iso-8859-17", "windows-1259", "hz-gb-2312", "", "x"}) {
    EXPECT_FALSE(charset_handled(name)) << name;
  }
}

// Past the limit the values before it are still handed on and the parse
// ends over the limit; a multipart file's content does not count, its
// fields do; a raw body is read up to the limit and the rest passes unread.
TEST(BodyLimit, DataPastTheLimitEndsTheParse) {
  // The body has 2 + 90 + 3 + 20 = 115 bytes. With a limit of 100, the pair a is complete after 92
  // bytes and the limit falls five bytes into b's value. Neither b's name nor the part of its
  // value that was read is handed on.
  const std::string form = "a=" + std::string(90, 'x') + "&b=" + std::string(20, 'y');
  Outcome o = parse_every_way(kForm, form, 100);
  EXPECT_EQ(o.status, BodyStatus::over_limit);
  EXPECT_EQ(o.values, (std::vector<std::string>{"name%:a=a", "body%:a=" + std::string(90, 'x')}));
  // The limit is inclusive: a body of exactly that many bytes is read to its end.
  EXPECT_EQ(parse(kForm, form, {}, form.size()).status, BodyStatus::done);

  const std::string json = "{\"a\":\"" + std::string(200, 'z') + "\"}";
  EXPECT_EQ(parse(kJson, json, {}, json.size()).status, BodyStatus::done);
  // One byte less leaves out only the closing brace, after the string is already complete, and
  // that still counts as over the limit.
  EXPECT_EQ(parse(kJson, json, {}, json.size() - 1).status, BodyStatus::over_limit);

  // The file's 100000 bytes pass under a limit of 400, which only has to cover what surrounds
  // them. The part has no content type, so just the name and the file name are expected.
  const std::string upload =
      part("Content-Disposition: form-data; name=\"f\"; filename=\"big.bin\"", std::string(100000, 'q')) + kClose;
  o = parse(kMultipart, upload, {}, 400);
  EXPECT_EQ(o.status, BodyStatus::done);
  EXPECT_EQ(o.values, (std::vector<std::string>{"name:f=f", "upload:f=big.bin"}));
  // The same layout without a file name is a field, so its 1000 bytes count and exceed the limit
  // of 400.
  const std::string field = part("Content-Disposition: form-data; name=\"f\"", std::string(1000, 'q')) + kClose;
  EXPECT_EQ(parse(kMultipart, field, {}, 400).status, BodyStatus::over_limit);

  // A raw body longer than the limit still ends as done, unlike the form and JSON bodies above.
  // The two letters show where the value stops: 50 r and no s, wherever the body is cut.
  o = parse_every_way("text/plain", std::string(50, 'r') + std::string(50, 's'), 50);
  EXPECT_EQ(o.status, BodyStatus::done);
  EXPECT_EQ(o.values, (std::vector<std::string>{"body:=" + std::string(50, 'r')}));
}

// A scratch smaller than the limit ends values at its size: the parse is
// over the limit rather than reading past its memory.
TEST(BodyLimit, AScratchSmallerThanTheLimitIsTheLimit) {
  // The limit is 1 << 20, but the buffer has only 16 bytes for a body of 69, so the memory runs
  // out first. The status is taken from feed itself, which must report the end without waiting for
  // finish.
  std::vector<char> scratch(16);
  BodyParser parser;
  body_parser_begin(parser, kForm, 1 << 20, scratch.data(), scratch.size());
  EXPECT_EQ(body_parser_feed(parser, "name=" + std::string(64, 'v'), {}), BodyStatus::over_limit);
}

// A sink that refuses a value stops the parse at once, whatever follows.
TEST(BodySink, ARefusedValueStopsTheParse) {
  const std::string body = "a=1&b=2&c=3";
  // Names count as values for the sink, so a stop after two falls within the first pair: the name
  // a is accepted and its value 1 refused. That value is still listed because the collector stores
  // it before answering, while b and c do not show up.
  const Outcome o = parse(kForm, body, {}, 1000, 2);
  EXPECT_EQ(o.status, BodyStatus::stopped);
  EXPECT_EQ(o.values, (std::vector<std::string>{"name%:a=a", "body%:a=1"}));
}

// Deep nesting is bounded: one level past the most is ambiguous, the most
// is read.
TEST(BodyDepth, NestingPastTheMostIsAmbiguous) {
  // Exactly kBodyMaxDepth arrays around one string, the deepest body that is still read.
  const std::string deepest = std::string(kBodyMaxDepth, '[') + "\"v\"" + std::string(kBodyMaxDepth, ']');
  EXPECT_EQ(parse(kJson, deepest, {}).status, BodyStatus::done);
  // One more pair of brackets keeps the JSON well formed, so the depth alone makes it ambiguous.
  const std::string deeper = "[" + deepest + "]";
  EXPECT_EQ(parse(kJson, deeper, {}).status, BodyStatus::ambiguous);
  std::string xml;
  for (uint32_t i = 0; i < kBodyMaxDepth + 1; ++i) xml += "<a>";
  EXPECT_EQ(parse(kXml, xml, {}).status, BodyStatus::ambiguous);
}

}  // namespace
}  // namespace bastivo
