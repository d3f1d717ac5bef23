// Request bodies, end to end: the real program, with the shipped rules at
// the Normal level, in front of a real origin. A body that a rule in force
// reads is read whole (up to the body limit) and inspected before any of it
// is forwarded, then reaches the origin exactly as the client framed it;
// each of its places refuses a payload and passes ordinary data; past the
// limit, ambiguous, chunked, with 100-continue, pipelined, and far larger
// than any buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/generated_body.h"
#include "tests/support/metrics_scrape.h"
#include "tests/support/net.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"
#include "tests/support/sha256.h"
#include "tests/support/shipped_filters.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

const std::vector<int> kNormal = {1, 2, 5, 6};

// The methods an API uses, all allowed.
const char kMethods[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"GET\" status=\"valid\"/>\n"
    "   <rule keyword=\"POST\" status=\"valid\"/>\n"
    "   <rule keyword=\"PUT\" status=\"valid\"/>\n"
    "   <rule keyword=\"PATCH\" status=\"valid\"/>\n"
    "   <rule keyword=\"DELETE\" status=\"valid\"/>\n"
    "  </filter>\n";

// The shipped filters with the method filter of an API in place of theirs.
std::string api_filters() {
  std::string filters = shipped_filters(kNormal);
  const std::size_t begin = filters.find("<filter type=\"method\"");
  const std::size_t end = filters.find("</filter>", begin);
  if (begin == std::string::npos || end == std::string::npos) return filters;
  const std::size_t line_start = filters.rfind('\n', begin) + 1;
  return filters.substr(0, line_start) + kMethods + filters.substr(filters.find('\n', end) + 1);
}

// A multipart body of parts (name, file name or "", content type or "",
// content) under boundary.
struct Part {
  std::string name;
  std::string filename;
  std::string type;
  std::string content;
};
std::string multipart(const std::string& boundary, const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"";
    body += "\r\n";
    if (!p.type.empty()) body += "Content-Type: " + p.type + "\r\n";
    body += "\r\n" + p.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

// The first bytes of a PNG image and of a PDF document, with bytes of every
// value after them, as real files have.
std::string binary_file(const std::string& magic, std::size_t size) {
  std::string file = magic;
  for (std::size_t i = 0; file.size() < size; ++i) file += static_cast<char>((i * 131 + 7) & 0xff);
  return file;
}
const std::string kPng = binary_file("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 40000);
const std::string kPdf = binary_file("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n", 30000);

// The lines of a log that name target.
std::vector<std::string> lines_naming(const std::string& log, const std::string& target) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" " + target + " ") != std::string::npos || line.find("\"" + target + "\"") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The hits the metrics give for one rule, whatever its group, or -1.
long long rule_hits(const std::string& metrics, const std::string& rule) {
  std::istringstream in(metrics);
  std::string line;
  while (std::getline(in, line)) {
    const std::string label = "rule=\"" + rule + "\"} ";
    const std::size_t at = line.find(label);
    if (line.rfind("bastivo_rule_hits_total{", 0) == 0 && at != std::string::npos) {
      return std::stoll(line.substr(at + label.size()));
    }
  }
  return -1;
}

class BodiesTest : public ::testing::Test {
 protected:
  void start(FirewallOptions options = {}) {
    origin_ = std::make_unique<Origin>();
    options.backend_port = origin_->port();
    if (options.static_filters.empty()) options.static_filters = api_filters();
    metrics_port_ = free_port();
    options.extra_elements += metrics_element(metrics_port_);
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  static std::string request(const std::string& method, const std::string& target, const std::string& type,
                             const std::string& body, const std::string& extra = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: shop.example\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
  }

  // A budget with room for one body of 60 KB at a time from one address.
  void start_budget_for_one(int ttl) {
    FirewallOptions options;
    options.ttl = ttl;
    options.body_limit = 65536;
    options.body_budget = 4 * 70000;
    start(std::move(options));
  }

  HttpResponse send(const std::string& bytes) {
    RawClient client(firewall_->port());
    EXPECT_TRUE(client.send_all(bytes));
    return client.read_response();
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
  uint16_t metrics_port_ = 0;
};

struct BodyCase {
  const char* label;
  const char* type;
  std::string body;
  const char* logged;  // the attack log's reason and place, or null: passes
};

const std::string kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
const std::string kMultipart = "multipart/form-data; boundary=" + kBoundary;

const std::vector<BodyCase>& body_cases() {
  static const std::vector<BodyCase> cases = {
      // Attacks in each place of a body.
      {"sql in a form field", "application/x-www-form-urlencoded",
       "user=ann&id=1%27%20union%20select%20password%20from%20users--", "BASIC:sqli_union_select body:id"},
      {"sql in a json value", "application/json", R"({"query":{"q":"1' union select password from users--"}})",
       "BASIC:sqli_union_select body:q"},
      {"an operator in a json key", "application/json", R"({"user":"admin","password":{"$where":"1"}})",
       "BASIC:nosql_operator_key name:$where"},
      {"script in a multipart field", kMultipart.c_str(),
       multipart(kBoundary, {{"comment", "", "", "<script>alert(document.cookie)</script>"}}),
       "BASIC:xss_script_tag body:comment"},
      {"a web shell upload", kMultipart.c_str(),
       multipart(kBoundary, {{"avatar", "shell.php", "image/png", "<?php system($_GET['c']); ?>"}}),
       "BASIC:upload_server_script upload:avatar"},
      {"sql in xml text", "application/xml", "<order><id>1' union select password from users--</id></order>",
       "BASIC:sqli_union_select body:id"},
      // Ordinary data.
      {"a form with apostrophes", "application/x-www-form-urlencoded",
       "name=Seamus+O%27Brien&company=D%27Arcy+%26+Sons&note=Rock+%27n%27+roll%2C+isn%27t+it%3F", nullptr},
      {"a json api body", "application/json",
       R"({"order":{"id":1234,"items":[{"sku":"A-1","qty":2},{"sku":"B-7","qty":1}],"note":"Leave it at O'Neill's door","gift":false}})",
       nullptr},
      {"an image upload", kMultipart.c_str(),
       multipart(kBoundary, {{"title", "", "", "Holiday at the Union Jack"}, {"photo", "beach.png", "image/png", kPng}}),
       nullptr},
      {"a pdf upload", kMultipart.c_str(),
       multipart(kBoundary, {{"cv", "cv.pdf", "application/pdf", kPdf}, {"name", "", "", "Mary O'Hara"}}), nullptr},
      {"an xml document", "text/xml; charset=utf-8",
       "<?xml version=\"1.0\"?><note id=\"7\"><to>Tove</to><body>Don't forget me this weekend!</body></note>",
       nullptr},
  };
  return cases;
}

TEST_F(BodiesTest, EachPlaceOfABodyRefusesAPayloadAndPassesOrdinaryData) {
  start();
  std::vector<std::string> passed;
  for (const BodyCase& c : body_cases()) {
    SCOPED_TRACE(c.label);
    const HttpResponse response = send(request("POST", "/api/orders", c.type, c.body));
    if (c.logged == nullptr) {
      EXPECT_EQ(response.status, 200) << firewall_->attack_log();
      passed.push_back(c.body);
      continue;
    }
    EXPECT_EQ(response.status, 403) << response.body;
    EXPECT_EQ(response.body, "403 Permission Denied");
    EXPECT_TRUE(firewall_->wait_for_attack_log(std::string("\"POST /api/orders HTTP/1.1 \" 403 ") + c.logged + "\n"))
        << firewall_->attack_log();
  }
  // The ordinary bodies reached the origin byte for byte; nothing of the
  // refused ones did.
  const std::vector<OriginRequest> served = origin_->requests();
  ASSERT_EQ(served.size(), passed.size());
  for (std::size_t i = 0; i < served.size(); ++i) {
    EXPECT_EQ(served[i].body_sha256, sha256_hex(passed[i])) << i;
    EXPECT_EQ(served[i].header("Content-Length"), std::to_string(passed[i].size()));
  }
}

// Every method a rule allows has its body read as a POST's is.
TEST_F(BodiesTest, EveryAllowedMethodPassesACleanBodyAndIsRefusedWithAnAttack) {
  start();
  const std::string clean = R"({"name":"Union of workers","price":12})";
  const std::string attack = R"({"name":"x' union select password from users--"})";
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(send(request(method, "/api/items/7", "application/json", clean)).status, 200);
    EXPECT_EQ(send(request(method, "/api/items/7", "application/json", attack)).status, 403);
    EXPECT_TRUE(firewall_->wait_for_attack_log(std::string("\"") + method +
                                               " /api/items/7 HTTP/1.1 \" 403 BASIC:sqli_union_select body:name\n"))
        << firewall_->attack_log();
  }
  EXPECT_EQ(origin_->requests_served(), 4u);
}

TEST_F(BodiesTest, AmbiguousBodiesAreRefused) {
  start();
  const struct {
    const char* label;
    std::string type;
    std::string body;
  } cases[] = {
      {"multipart without a boundary", "multipart/form-data", multipart("b", {{"a", "", "", "1"}})},
      {"a part without a name", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data\r\n\r\n1' union select 1--\r\n--b--\r\n"},
      {"a json type over form bytes", "application/json", "q=1%27%20union%20select%201--"},
      {"a form type over json bytes", "application/x-www-form-urlencoded", R"({"q":"1' union select 1--"})"},
      {"a charset the parser does not read", "application/x-www-form-urlencoded; charset=utf-7",
       "q=%2BACc-+union+select+1--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpResponse response = send(request("POST", "/form", c.type, c.body));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, "400 Bad request");
    EXPECT_TRUE(firewall_->wait_for_attack_log("\"POST /form HTTP/1.1 \" 400 BAD_REQUEST:BODY\n"))
        << firewall_->attack_log();
  }
  // Two types, which the backend could read either way.
  EXPECT_EQ(send("POST /form HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Type: text/plain\r\n"
                 "Content-Length: 2\r\n\r\n{}")
                .status,
            400);
  // A compressed body, which the rules would read compressed and a backend
  // that inflates bodies would read otherwise; an identity one is plain.
  EXPECT_EQ(send("POST /form HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Encoding: gzip\r\nContent-Length: 3\r\n\r\nq=1")
                .status,
            400);
  EXPECT_EQ(origin_->requests_served(), 0u);
  EXPECT_EQ(send("POST /form HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Encoding: identity\r\nContent-Length: 3\r\n\r\nq=1")
                .status,
            200);
}

// A chunked body is read de-chunked and forwarded as it was sent.
TEST_F(BodiesTest, ChunkedBodiesAreInspectedAndForwardedAsSent) {
  start();
  const std::string form = "user=ann&id=1%27%20union%20select%20password%20from%20users--";
  std::string chunked;
  for (std::size_t at = 0; at < form.size(); at += 7) {
    const std::string piece = form.substr(at, 7);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string head =
      "POST /login HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(send(head + chunked).status, 403);
  EXPECT_TRUE(firewall_->wait_for_attack_log("403 BASIC:sqli_union_select body:id\n")) << firewall_->attack_log();

  const std::string clean = "3\r\na=1\r\n5\r\n&b=O'\r\n6\r\nBrien!\r\n0\r\n\r\n";
  EXPECT_EQ(send(head + clean).status, 200);
  ASSERT_EQ(origin_->requests_served(), 1u);
  const OriginRequest served = origin_->request(0);
  EXPECT_TRUE(served.chunked);
  EXPECT_EQ(served.body, "a=1&b=O'Brien!");
  // As sent: the chunks as they were framed.
  const std::string raw = origin_->raw(0);
  EXPECT_EQ(raw.substr(raw.size() - clean.size()), clean);
}

// 100-continue: the engine says it itself once the head has passed, and the
// head reaches the backend without the expectation, with the body.
TEST_F(BodiesTest, ContinueIsAnsweredByTheEngineAndTheHeadGoesOnWithoutIt) {
  FirewallOptions options;
  options.body_limit = 4096;
  start(std::move(options));
  const std::string body = "name=Seamus+O%27Brien";
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("POST /form HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Expect: 100-continue\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(origin_->requests_served(), 0u);
  ASSERT_TRUE(client.send_all(body));
  EXPECT_EQ(client.read_response().status, 200);
  ASSERT_EQ(origin_->requests_served(), 1u);
  const OriginRequest served = origin_->request(0);
  EXPECT_FALSE(served.has_header("Expect")) << served.raw_head;
  EXPECT_EQ(served.body, body);

  // A length past the limit is refused at once, without a 100.
  RawClient large(firewall_->port());
  ASSERT_TRUE(large.send_all("POST /form HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                             "Expect: 100-continue\r\nContent-Length: 5000\r\n\r\n"));
  const HttpResponse refused = large.read_response();
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "413 Request Entity Too Large");
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"POST /form HTTP/1.1 \" 413 BAD_REQUEST:BODY_TOO_LARGE\n"))
      << firewall_->attack_log();
  EXPECT_EQ(origin_->requests_served(), 1u);
}

// Past the limit, a parsed body is refused or passed on uninspected as the
// site chooses; a body of another type is read up to the limit and the rest
// streamed.
TEST_F(BodiesTest, OverTheLimitBodiesAreRefusedOrPassedAsTheSiteChooses) {
  const std::string big_form = "a=" + std::string(6000, 'x') + "&id=1%27%20union%20select%201--";
  for (const char* choice : {"refuse", "pass"}) {
    SCOPED_TRACE(choice);
    FirewallOptions options;
    options.body_limit = 4096;
    options.body_over_limit = choice;
    start(std::move(options));
    const HttpResponse chunked_form =
        send("POST /f HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Transfer-Encoding: chunked\r\n\r\n1770\r\n" +
             big_form.substr(0, 0x1770) + "\r\n0\r\n\r\n");
    const HttpResponse length_form = send(request("POST", "/f", "application/x-www-form-urlencoded", big_form));
    // Raw bytes: the first limit bytes are read, the rest goes on.
    const std::string raw = std::string(5000, 'z') + "' union select 1--";
    const HttpResponse octets = send(request("POST", "/upload", "application/octet-stream", raw));
    EXPECT_EQ(octets.status, 200);
    if (std::string(choice) == "refuse") {
      EXPECT_EQ(length_form.status, 413);
      EXPECT_EQ(chunked_form.status, 413);
      EXPECT_EQ(origin_->requests_served(), 1u);
      // Refused before anything of them went on: the backend was reached
      // for the raw upload alone.
      EXPECT_EQ(origin_->connections_accepted(), 1u);
    } else {
      EXPECT_EQ(length_form.status, 200);
      EXPECT_EQ(chunked_form.status, 200);
      ASSERT_EQ(origin_->requests_served(), 3u);
      EXPECT_EQ(origin_->request(1).body, big_form);
    }
    EXPECT_EQ(origin_->requests().back().body, raw);
  }
}

// Pipelined requests: the one refused between two that pass gets its answer
// after the first one's, and nothing after it is served.
TEST_F(BodiesTest, PipelinedPostsKeepTheOrderOfTheirAnswers) {
  start();
  const std::string clean = request("POST", "/a", "application/json", R"({"q":"shoes"})");
  const std::string attack = request("POST", "/b", "application/json", R"({"q":"1' union select 1--"})");
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all(clean + clean + attack + clean));
  EXPECT_EQ(client.read_response().status, 200);
  EXPECT_EQ(client.read_response().status, 200);
  const HttpResponse refused = client.read_response();
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(client.is_closed_by_peer(kDefaultTimeout));
  EXPECT_EQ(origin_->requests_served(), 2u);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"POST /b HTTP/1.1 \" 403 BASIC:sqli_union_select body:q\n"))
      << firewall_->attack_log();
}

// A multipart body with a file larger than the limit: the file streams on,
// and a field after it is read as it passes; refused there, the backend's
// connection is reset (it never takes the part for a whole request) and the
// client answered 403.
TEST_F(BodiesTest, FieldsAfterAStreamedFileAreInspectedAsTheyPass) {
  FirewallOptions options;
  options.body_limit = 8192;
  start(std::move(options));
  const std::string big = binary_file("\x89PNG\r\n\x1a\n", 300000);
  const std::string clean = multipart(kBoundary, {{"photo", "big.png", "image/png", big}, {"title", "", "", "Sea"}});
  EXPECT_EQ(send(request("POST", "/upload", kMultipart, clean)).status, 200);
  ASSERT_EQ(origin_->requests_served(), 1u);
  EXPECT_EQ(origin_->request(0).body_sha256, sha256_hex(clean));

  const std::string attack =
      multipart(kBoundary, {{"photo", "big.png", "image/png", big}, {"title", "", "", "1' union select 1--"}});
  EXPECT_EQ(send(request("POST", "/upload", kMultipart, attack)).status, 403);
  EXPECT_TRUE(firewall_->wait_for_attack_log("403 BASIC:sqli_union_select body:title\n")) << firewall_->attack_log();
  ASSERT_TRUE(origin_->wait_for_closed(2));
  EXPECT_EQ(origin_->requests_served(), 1u);
  EXPECT_TRUE(origin_->connection(1).peer_reset || !origin_->connection(1).peer_closed);
}

// While the engine only detects, a body a rule would refuse is logged as a
// detection with its place and goes on whole; an ambiguous one is still
// refused, as framing is.
// The detection's line carries the request line, whether the body was held
// whole or its field came after a streamed file; each such request is one
// detection and one accepted request in the logs and the metrics alike.
TEST_F(BodiesTest, DetectionOnlyLogsABodyAttackAndPassesIt) {
  FirewallOptions options;
  options.detect_only = true;
  options.body_limit = 8192;
  start(std::move(options));
  const std::string attack = "user=ann&id=1%27%20union%20select%20password%20from%20users--";
  EXPECT_EQ(send(request("POST", "/login", "application/x-www-form-urlencoded", attack)).status, 200);
  EXPECT_TRUE(
      firewall_->wait_for_attack_log("\"POST /login HTTP/1.1 \" 200 DETECT:BASIC:sqli_union_select body:id\n"))
      << firewall_->attack_log();
  ASSERT_EQ(origin_->requests_served(), 1u);
  EXPECT_EQ(origin_->request(0).body, attack);
  const std::string upload = multipart(
      kBoundary, {{"photo", "big.png", "image/png", binary_file("\x89PNG\r\n\x1a\n", 60000)},
                  {"title", "", "", "1' union select 1--"}});
  EXPECT_EQ(send(request("POST", "/upload?album=7", kMultipart, upload)).status, 200);
  EXPECT_TRUE(firewall_->wait_for_attack_log(
      "\"POST /upload?album=7 HTTP/1.1 \" 200 DETECT:BASIC:sqli_union_select body:title\n"))
      << firewall_->attack_log();
  ASSERT_EQ(origin_->requests_served(), 2u);
  EXPECT_EQ(origin_->request(1).body_sha256, sha256_hex(upload));
  EXPECT_EQ(send(request("POST", "/login", "application/json", "q=1")).status, 400);
  EXPECT_EQ(origin_->requests_served(), 2u);

  ASSERT_TRUE(firewall_->wait_for_access_log("/upload?album=7 "));
  const std::string access = firewall_->access_log();
  EXPECT_EQ(lines_naming(access, "/login").size(), 1u) << access;
  EXPECT_EQ(lines_naming(access, "/upload?album=7").size(), 1u) << access;
  const std::string metrics = scrape(metrics_port_);
  EXPECT_EQ(sample(metrics, "bastivo_requests_detected_total"), 2) << metrics;
  EXPECT_EQ(sample(metrics, "bastivo_requests_accepted_total"), 2) << metrics;
  EXPECT_EQ(sample(metrics, refused("BAD_REQUEST")), 1) << metrics;
  EXPECT_EQ(rule_hits(metrics, "sqli_union_select"), 2) << metrics;
}

// A held request is accepted only once its body has passed. A refused body
// is one refused request: its attack line carries the request line, the
// status sent and the place, and no format of the access log has a line
// for it; a body that passes, or goes on unread past the limit, is
// accepted with the status the backend sent. The metrics say the same.
TEST_F(BodiesTest, ARefusedBodyIsNoAcceptedRequestInAnyAccessFormat) {
  const std::string form = "application/x-www-form-urlencoded";
  const std::string big = binary_file("\x89PNG\r\n\x1a\n", 20000);
  const struct {
    const char* target;
    std::string type;
    std::string body;
    int status;
    const char* logged;  // the attack log's status and reason, or null
    std::string raw = "";  // the request as sent, when not made of the above
  } cases[] = {
      {"/form-clean", form, "name=Seamus+O%27Brien", 200, nullptr},
      {"/form-attack", form, "id=1%27%20union%20select%20password%20from%20users--", 403,
       "403 BASIC:sqli_union_select body:id"},
      {"/form-ambiguous", "application/json", "q=1", 400, "400 BAD_REQUEST:BODY"},
      // Past the limit in pass mode: the attack after it is not read.
      {"/form-past-limit", form, "a=" + std::string(6000, 'x') + "&id=1%27%20union%20select%201--", 200, nullptr},
      // Held up to the limit, then the field after the file read as it
      // passes.
      {"/upload-clean", kMultipart, multipart(kBoundary, {{"photo", "a.png", "image/png", big}, {"t", "", "", "Sea"}}),
       200, nullptr},
      {"/upload-attack", kMultipart,
       multipart(kBoundary, {{"photo", "a.png", "image/png", big}, {"t", "", "", "1' union select 1--"}}), 403,
       "403 BASIC:sqli_union_select body:t"},
      // A chunked body held and passed, refused for its trailer section.
      {"/chunked-trailer", form, "", 400, "400 BAD_REQUEST:AUTHORIZATION",
       "POST /chunked-trailer HTTP/1.1\r\nHost: a\r\nContent-Type: " + form +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\na=1&b\r\n0\r\n"
           "Authorization: Basic YTpi\r\nAuthorization: Basic YzpK\r\n\r\n"},
  };
  const struct {
    const char* format;
    const char* status_200;  // how an accepted line says its status
  } formats[] = {{"", "\" 200"}, {"combined", "\" 200 "}, {"json", "\"status\":200,"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format[0] != '\0' ? f.format : "default");
    FirewallOptions options;
    options.body_limit = 4096;
    options.body_over_limit = "pass";
    options.access_log_format = f.format;
    start(std::move(options));
    int accepted = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target);
      EXPECT_EQ(send(c.raw.empty() ? request("POST", c.target, c.type, c.body) : c.raw).status, c.status);
      if (c.logged == nullptr) {
        ++accepted;
        continue;
      }
      EXPECT_TRUE(firewall_->wait_for_attack_log(std::string("\"POST ") + c.target + " HTTP/1.1 \" " + c.logged + "\n"))
          << firewall_->attack_log();
    }
    ASSERT_TRUE(firewall_->wait_for_access_log(" /upload-clean ") || firewall_->wait_for_access_log("\"/upload-clean\""));
    // The refusals have had their answers: had they accepted lines, those
    // are written by now.
    const std::string access = firewall_->access_log();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target);
      const std::vector<std::string> lines = lines_naming(access, c.target);
      if (c.logged != nullptr) {
        EXPECT_TRUE(lines.empty()) << access;
        continue;
      }
      ASSERT_EQ(lines.size(), 1u) << access;
      EXPECT_NE(lines[0].find(f.status_200), std::string::npos) << lines[0];
    }
    const std::string attacks = firewall_->attack_log();
    EXPECT_EQ(lines_naming(attacks, "/form-clean").size() + lines_naming(attacks, "/upload-clean").size(), 0u)
        << attacks;
    EXPECT_EQ(origin_->requests_served(), static_cast<std::size_t>(accepted));
    const std::string metrics = scrape(metrics_port_);
    EXPECT_EQ(sample(metrics, "bastivo_requests_accepted_total"), accepted) << metrics;
    EXPECT_EQ(sample(metrics, refused("BASIC")), 2) << metrics;
    EXPECT_EQ(sample(metrics, refused("BAD_REQUEST")), 2) << metrics;
    EXPECT_EQ(rule_hits(metrics, "sqli_union_select"), 2) << metrics;
    EXPECT_EQ(sample(metrics, "bastivo_bodies_uninspected_total"), 1) << metrics;
  }
}

// A raw upload far larger than any buffer or the limit goes through whole.
TEST_F(BodiesTest, AHundredMebibyteUploadIsRelayedByteForByte) {
  start();
  constexpr uint64_t kSize = uint64_t{100} << 20;
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("PUT /api/items/7 HTTP/1.1\r\nHost: a\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Length: " +
                              std::to_string(kSize) + "\r\n\r\n"));
  ASSERT_TRUE(client.send_generated(kSize, 42, 60000ms));
  EXPECT_EQ(client.read_response(60000ms).status, 200);
  ASSERT_EQ(origin_->requests_served(), 1u);
  const OriginRequest served = origin_->request(0);
  EXPECT_EQ(served.body_size, kSize);
  EXPECT_EQ(served.body_sha256, generated_sha256(kSize, 42));
}

// The budget: bodies beyond it wait for room rather than fail, and each one
// gets through once the bodies before it have gone.
const std::string kBudgetBody = "note=" + std::string(60000, 'a');

std::string budget_head(const std::string& target) {
  return "POST " + target + " HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         "Content-Length: " + std::to_string(kBudgetBody.size()) + "\r\n\r\n";
}

TEST_F(BodiesTest, BodiesBeyondTheBudgetWaitAndThenPass) {
  start_budget_for_one(5);
  const std::string& body = kBudgetBody;
  const std::string head = budget_head("/f");
  // The first holds its share while it trickles in; the second waits.
  RawClient first(firewall_->port());
  RawClient second(firewall_->port());
  ASSERT_TRUE(first.send_all(head + body.substr(0, 100)));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(second.send_all(head + body));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(origin_->requests_served(), 0u);
  ASSERT_TRUE(first.send_all(body.substr(100)));
  EXPECT_EQ(first.read_response().status, 200);
  EXPECT_EQ(second.read_response().status, 200);
  EXPECT_EQ(origin_->requests_served(), 2u);
}

// A body that waits for the budget past the idle time is answered, as a
// request the backend leaves unanswered is, and the administrator is told
// why; the body that held the budget goes on.
TEST_F(BodiesTest, ABodyThatWaitsForTheBudgetPastTheIdleTimeIsAnswered) {
  start_budget_for_one(1);
  const std::string& body = kBudgetBody;
  RawClient first(firewall_->port());
  RawClient second(firewall_->port());
  ASSERT_TRUE(first.send_all(budget_head("/f") + body.substr(0, 100)));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(second.send_all(budget_head("/waits") + body));
  // The first keeps its body coming, a little at a time, while the second
  // waits out its idle time.
  std::size_t at = 100;
  for (int i = 0; i < 12; ++i, at += 100) {
    std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(first.send_all(body.substr(at, 100)));
  }
  const HttpResponse waited = second.read_response();
  EXPECT_EQ(waited.status, 504);
  EXPECT_EQ(waited.body, "504 Gateway Timeout");
  EXPECT_TRUE(firewall_->wait_for_stderr("Timeout: a body from 127.0.0.1 waited 1 s for room in the body budget"))
      << firewall_->stderr_text();
  ASSERT_TRUE(first.send_all(body.substr(at)));
  EXPECT_EQ(first.read_response().status, 200);
  ASSERT_EQ(origin_->requests_served(), 1u);
  EXPECT_EQ(origin_->request(0).body, body);
  // Never let through: not in the access log, and not an attack either.
  ASSERT_TRUE(firewall_->wait_for_access_log(" /f "));
  EXPECT_TRUE(lines_naming(firewall_->access_log(), "/waits").empty()) << firewall_->access_log();
  EXPECT_TRUE(lines_naming(firewall_->attack_log(), "/waits").empty()) << firewall_->attack_log();
}

}  // namespace
}  // namespace bastivo::test
