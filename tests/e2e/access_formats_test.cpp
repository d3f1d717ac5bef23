// The access log in the Combined Log Format and in JSON, and the attack log
// in JSON, end to end: lines of a real run, written when their answers
// ended, read by GoAccess and by Python's json module.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

// GET, HEAD and POST, a limit and a file type rule to be refused by.
const char kRules[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"HEAD\" status=\"valid\"/>\n"
    "   <rule keyword=\"GET\" status=\"valid\"/>\n"
    "   <rule keyword=\"POST\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"buffer\">\n"
    "   <rule name=\"User-Agent\" status=\"valid\" length=\"100\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".cfg\" keyword=\"\\.cfg$\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"operator_key\" keyword=\"^\\$where$\" status=\"valid\" group=\"2\" view=\"decoded\" in=\"names\"/>\n"
    "  </filter>\n";

// The origin: 404 for /missing*, a body of the length the target asks for
// on /size/N, its default reply otherwise.
void handler(const OriginRequest& request, OriginReply& reply) {
  if (request.target.rfind("/missing", 0) == 0) {
    reply.status = 404;
    reply.reason = "Not Found";
    reply.body = "no such page\n";
  } else if (request.target.rfind("/size/", 0) == 0) {
    reply.body.assign(std::stoul(request.target.substr(6)), 'x');
  } else {
    reply.body = "origin: " + request.method + " " + request.target + "\n";
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AccessFormatsTest : public ::testing::Test {
 protected:
  void start(const char* access_format, const char* attack_format = nullptr, const char* zone = nullptr) {
    OriginOptions origin;
    origin.handler = handler;
    origin_ = std::make_unique<Origin>(std::move(origin));
    FirewallOptions options;
    options.backend_port = origin_->port();
    options.static_filters = kRules;
    options.ttl = 2;
    options.access_log_format = access_format;
    if (attack_format != nullptr) options.attack_log_format = attack_format;
    if (zone != nullptr) options.env.push_back(std::string("TZ=") + zone);
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  std::string exchange(const std::string& request) {
    RawClient client(firewall_->port());
    if (!client.send_all(request)) return "";
    return client.read_until_close(10s).data;
  }

  // Ordinary requests with Referer and User-Agent (blanks, a quote, a byte
  // outside ASCII), three on one kept connection, a backend 404, a POST, a
  // refusal and one the backend never answers.
  void send_traffic() {
    const std::string agent = "Mozilla/5.0 (X11; Linux x86_64) \"quoted\" caf\xc3\xa9";
    for (int i = 0; i < 3; ++i) {
      exchange("GET /page" + std::to_string(i) + "?q=a+b HTTP/1.1\r\nHost: shop\r\nReferer: http://shop/\r\nUser-Agent: " +
               agent + "\r\nConnection: close\r\n\r\n");
    }
    {
      RawClient kept(firewall_->port());
      ASSERT_TRUE(kept.send_all("GET /size/100 HTTP/1.1\r\nHost: shop\r\n\r\n"
                                "GET /missing HTTP/1.1\r\nHost: shop\r\n\r\n"
                                "GET /size/5000 HTTP/1.1\r\nHost: shop\r\nConnection: close\r\n\r\n"));
      kept.read_until_close(10s);
    }
    exchange("GET /missing/again HTTP/1.0\r\nHost: shop\r\n\r\n");
    exchange("POST /form HTTP/1.1\r\nHost: shop\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    exchange("GET /site.cfg HTTP/1.1\r\nHost: shop\r\n\r\n");
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

// The combined lines of a real run: their exact form, the status the client
// was sent (the backend's 404 as 404, the 502 of a backend that is gone),
// the body bytes; GoAccess reads them all without an error and counts the
// 404s.
TEST_F(AccessFormatsTest, CombinedIsWhatGoAccessReads) {
  start("combined");
  send_traffic();
  origin_.reset();
  EXPECT_NE(exchange("GET /gone HTTP/1.1\r\nHost: shop\r\n\r\n").find(" 502 "), std::string::npos);
  ASSERT_TRUE(firewall_->wait_for_access_log("/gone "));
  const std::string log = firewall_->access_log();
  const std::vector<std::string> lines = lines_of(log);
  ASSERT_EQ(lines.size(), 9u) << log;  // the refused request is not in it

  const std::regex combined(
      R"re(^127\.0\.0\.1 - - \[\d\d/[A-Z][a-z][a-z]/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "([A-Z]+) (\S+) (HTTP/1\.[01])" (\d{3}) (\d+|-) "([^"]*)" "([^"]*)"$)re");
  std::vector<std::string> statuses;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, combined)) << line;
    statuses.push_back(m[2].str() + " " + m[4].str() + " " + m[5].str());
  }
  // The status sent and the body bytes as the origin sent them.
  const std::vector<std::string> expected = {
      "/page0?q=a+b 200 " + std::to_string(std::string("origin: GET /page0?q=a+b\n").size()),
      "/page1?q=a+b 200 " + std::to_string(std::string("origin: GET /page1?q=a+b\n").size()),
      "/page2?q=a+b 200 " + std::to_string(std::string("origin: GET /page2?q=a+b\n").size()),
      "/size/100 200 100",
      "/missing 404 13",
      "/size/5000 200 5000",
      "/missing/again 404 13",
      "/form 200 " + std::to_string(std::string("origin: POST /form\n").size()),
      "/gone 502 15",
  };
  EXPECT_NE(lines[0].find("\"http://shop/\" \"Mozilla/5.0 (X11; Linux x86_64) \\x22quoted\\x22 caf\\xc3\\xa9\""),
            std::string::npos)
      << lines[0];
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), expected[i]), statuses.end()) << expected[i] << "\n" << log;
  }

  const std::string file = firewall_->access_log_files().back();
  const CommandResult report = run_command(
      {"goaccess", file, "--log-format=COMBINED", "--no-global-config", "-o", firewall_->base_dir() + "/report.json"},
      60s);
  ASSERT_EQ(report.status, 0) << report.out << report.err;
  const std::string json = read_file(firewall_->base_dir() + "/report.json");
  // Every line was read, none was refused as invalid, and the 404s are 404.
  const CommandResult checked = run_command(
      {"python3", "-c",
       "import json,sys\n"
       "r=json.load(open(sys.argv[1]))\n"
       "g=r['general']\n"
       "codes={str(i['data']).split()[0]: i['hits']['count'] for s in r['status_codes']['data']\n"
       "       for i in s.get('items', [])}\n"
       "print(g['total_requests'], g['failed_requests'], codes.get('404'), codes.get('502'), codes.get('200'))\n",
       firewall_->base_dir() + "/report.json"});
  const std::size_t codes = json.find("\"status_codes\"");
  ASSERT_EQ(checked.status, 0) << checked.err << json.substr(codes, 1500);
  EXPECT_EQ(checked.out, "9 0 2 1 6\n") << json.substr(codes, 1500);
}

// Each JSON line parses, and says what the combined one says and more: the
// duration, and for the attack log the reason, the rule and the place.
TEST_F(AccessFormatsTest, JsonLinesParse) {
  // Half an hour off the hour, so that the minutes of the offset show.
  start("json", "json", "Asia/Kolkata");
  send_traffic();
  ASSERT_TRUE(firewall_->wait_for_access_log("/form"));
  ASSERT_TRUE(firewall_->wait_for_attack_log("site.cfg"));
  // An agent too long for the buffer rule: refused for its header.
  exchange("GET /x HTTP/1.1\r\nHost: shop\r\nUser-Agent: " + std::string(150, 'a') + "\r\n\r\n");
  ASSERT_TRUE(firewall_->wait_for_attack_log("BUFFER_LIMIT"));
  // A parameter name: the place is the name, the rule the rule.
  exchange("GET /search?%24where=1 HTTP/1.1\r\nHost: shop\r\n\r\n");
  ASSERT_TRUE(firewall_->wait_for_attack_log("operator_key"));
  const std::string script =
      "import json,sys\n"
      "for path, kind in ((sys.argv[1], 'access'), (sys.argv[2], 'attack')):\n"
      "  for n, line in enumerate(open(path, encoding='ascii')):\n"
      "    o = json.loads(line)\n"
      "    if kind == 'access':\n"
      "      print(kind, o['method'], o['target'], o['status'], o['bytes'], o['duration_ms'] >= 0,\n"
      "            o['user_agent'] if o['target'] == '/page0?q=a+b' else '', o['referer'], o['time'][19:])\n"
      "    else:\n"
      "      print(kind, o['target'], o['status'], o['reason'], o['rule'], o['place'])\n";
  const std::string access = firewall_->access_log_files().back();
  const std::string attack = firewall_->attack_log_files().back();
  const CommandResult r = run_command({"python3", "-c", script, access, attack});
  ASSERT_EQ(r.status, 0) << r.err << read_file(access) << read_file(attack);
  const std::vector<std::string> out = lines_of(r.out);
  ASSERT_EQ(out.size(), 11u) << r.out;
  const std::string zone = "+05:30";
  EXPECT_EQ(out[0], "access GET /page0?q=a+b 200 25 True Mozilla/5.0 (X11; Linux x86_64) \"quoted\" caf\u00c3\u00a9 "
                    "http://shop/ " + zone);
  auto has = [&](const std::string& line) {
    return std::find(out.begin(), out.end(), line) != out.end();
  };
  EXPECT_TRUE(has("access GET /missing 404 13 True   " + zone)) << r.out;
  EXPECT_TRUE(has("access GET /size/5000 200 5000 True   " + zone)) << r.out;
  EXPECT_TRUE(has("attack /site.cfg 403 FILE_TYPE .cfg path")) << r.out;
  EXPECT_TRUE(has("attack /x 403 BUFFER_LIMIT User-Agent User-Agent")) << r.out;
  EXPECT_TRUE(has("attack /search?%24where=1 403 BASIC:operator_key name:%24where operator_key name:%24where"))
      << r.out;
}

// A line is written when its answer has ended: a request the backend is
// still answering has none yet; once the backend gives up it has the 504
// the client was sent.
TEST_F(AccessFormatsTest, WrittenWhenTheAnswerEnds) {
  start("combined");
  exchange("GET /first HTTP/1.1\r\nHost: shop\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(firewall_->wait_for_access_log("/first"));
  origin_->set_mode(AcceptMode::silent);
  RawClient waiting(firewall_->port());
  ASSERT_TRUE(waiting.send_all("GET /slow HTTP/1.1\r\nHost: shop\r\n\r\n"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(firewall_->access_log().find("/slow"), std::string::npos) << firewall_->access_log();
  EXPECT_NE(waiting.read_until_close(10s).data.find(" 504 "), std::string::npos);
  ASSERT_TRUE(firewall_->wait_for_access_log("/slow"));
  EXPECT_NE(firewall_->access_log().find("\"GET /slow HTTP/1.1\" 504 19 \"-\" \"-\""), std::string::npos)
      << firewall_->access_log();
}

}  // namespace
}  // namespace bastivo::test
