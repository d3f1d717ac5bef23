// The files of a real backend, Python's http.server with CGI, reached only
// through the rules and password files that guard them: the real program in
// front of it, each request sent as raw bytes in a spelling the backend
// serves the file under, the exact answer and the attack log line asserted,
// and the backend's own log showing that nothing refused reached it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/base64.h"
#include "tests/support/process.h"
#include "tests/support/shipped_filters.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

const char k401[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"user\"\r\n\r\n401 Authentication required";
const char k403[] = "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied";

// http.server with --cgi in a directory of its own, holding a backup, a key
// store, a database, a dot file, a private page and a CGI script that
// prints the path info it was run with.
class PythonBackend {
 public:
  PythonBackend() {
    site_.write("index.html", "home page\n");
    site_.write("backup.bak", "BACKUP OF THE SITE\n");
    site_.write("keys/server.p12", "KEY STORE\n");
    site_.write("data.sqlite3", "SQLITE DATABASE\n");
    site_.write(".gitignore", "GIT IGNORE\n");
    site_.write("private/page.html", "PRIVATE PAGE\n");
    site_.write("cgi-bin/secret.py",
                "#!/usr/bin/python3\nimport os\n"
                "print('Content-Type: text/plain')\nprint()\n"
                "print('secret script, path info ' + os.environ.get('PATH_INFO', '(none)'))\n");
    // The server runs scripts as nobody when it runs as root.
    for (const char* dir : {"", "/keys", "/private", "/cgi-bin"}) ::chmod((site_.path() + dir).c_str(), 0755);
    ::chmod(site_.file("cgi-bin/secret.py").c_str(), 0755);
    port_ = free_port();
    const int error = process_.start({"python3", "-m", "http.server", "--cgi", "--bind", "127.0.0.1", "--directory",
                                      site_.path(), std::to_string(port_)},
                                     "", log_.file("stderr.txt"));
    EXPECT_EQ(error, 0) << "python3 could not be started";
    EXPECT_TRUE(wait_for_port(port_, 10s)) << "http.server did not listen";
  }

  uint16_t port() const { return port_; }
  // What the server wrote of the requests it served (one line each).
  std::string log() const { return read_file(log_.file("stderr.txt")).value_or(""); }

 private:
  TempDir site_{"bastivo-site"};
  TempDir log_{"bastivo-site-log"};
  uint16_t port_ = 0;
  ChildProcess process_;
};

// One request on its own connection, everything the firewall sent until it
// closed.
std::string exchange(uint16_t port, const std::string& request) {
  RawClient client(port);
  if (!client.send_all(request)) return "";
  return client.read_until_close(10s).data;
}

std::string get(const std::string& target, const std::string& extra_lines = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extra_lines + "\r\n";
}

class ServedFileTest : public ::testing::Test {
 protected:
  void start(FirewallOptions options) {
    options.backend_port = backend_.port();
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  // The backend serves path (its plain spelling) when the firewall lets it,
  // so the refusals below are of files that are really there.
  void expect_served(const std::string& target, const std::string& content) {
    const std::string answer = exchange(firewall_->port(), get(target));
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << target << "\n" << answer;
    EXPECT_NE(answer.find("\r\n\r\n" + content), std::string::npos) << target << "\n" << answer;
  }

  // Refused with 403 and logged with reason; the backend never heard of it.
  void expect_refused(const std::string& target, const std::string& reason) {
    EXPECT_EQ(exchange(firewall_->port(), get(target)), k403) << target;
    const std::string line = "\"GET " + target + " HTTP/1.1 \" 403 " + reason + "\n";
    EXPECT_TRUE(firewall_->wait_for_attack_log(line)) << line << firewall_->attack_log();
  }

  PythonBackend backend_;
  std::unique_ptr<Firewall> firewall_;
};

// Per-directory passwords guard their whole directory: a script with path
// info, a trailing slash, a directory below, a path parameter, an encoded
// slash, dot segments. With the right credentials the script runs with its
// path info; with wrong ones each try is logged.
TEST_F(ServedFileTest, ADirectoryPasswordGuardsEverythingBelowIt) {
  const CommandResult line = run_command({"htpasswd", "-nbB", "alice", "wonder land"});
  ASSERT_EQ(line.status, 0) << "htpasswd -B is needed";
  FirewallOptions options;
  options.files = {{"auth/site/cgi-bin/.htpasswd", line.out}, {"auth/site/private/.htpasswd", line.out}};
  start(options);
  const std::string alice = "Authorization: Basic " + base64("alice:wonder land") + "\r\n";
  const std::string mallory = "Authorization: Basic " + base64("alice:guess") + "\r\n";

  for (const char* target : {"/cgi-bin/secret.py", "/cgi-bin/secret.py/x", "/cgi-bin/secret.py/", "/cgi-bin/sub/page",
                             "/cgi-bin%2fsecret.py/x", "/cgi-bin/./secret.py/x", "/x/../cgi-bin/secret.py/x",
                             "/private/index.php/x", "/private;x/page.html", "/private/page.html"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(exchange(firewall_->port(), get(target)), k401);
    EXPECT_EQ(exchange(firewall_->port(), get(target, mallory)), k401);
    const std::string logged = "\"GET " + std::string(target) + " HTTP/1.1 \" 401 AUTH_FAILED\n";
    EXPECT_TRUE(firewall_->wait_for_attack_log(logged)) << logged << firewall_->attack_log();
  }
  EXPECT_EQ(backend_.log().find("GET /"), std::string::npos) << backend_.log();

  // The right password reaches the script, which sees its path info.
  const std::string answer = exchange(firewall_->port(), get("/cgi-bin/secret.py/x", alice));
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 Script output follows\r\n", 0), 0u) << answer;
  // The script ends its own head with bare line feeds.
  EXPECT_NE(answer.find("text/plain\n\nsecret script, path info /x\n"), std::string::npos) << answer;
  EXPECT_TRUE(firewall_->wait_for_access_log("127.0.0.1 - alice [")) << firewall_->access_log();
  EXPECT_TRUE(firewall_->wait_for_access_log("\"GET /cgi-bin/secret.py/x HTTP/1.1 \" 200\n"));
  // Outside the guarded directories nobody is asked.
  expect_served("/index.html", "home page\n");
}

// File types refuse the file however the target spells its name: an
// encoded digit, a fragment (cut off by the backend), a path parameter on a
// directory; at Normal, where no rule looks for the fragment itself.
TEST_F(ServedFileTest, FileTypesRefuseEverySpellingOfTheFileAtNormal) {
  FirewallOptions options;
  options.static_filters = shipped_filters({1, 2, 5, 6});
  start(options);
  expect_served("/index.html", "home page\n");
  expect_refused("/backup.bak", "FILE_TYPE");
  expect_refused("/keys/server.p%312", "FILE_TYPE");
  expect_refused("/data.sqlite%33", "FILE_TYPE");
  expect_refused("/backup.bak#x", "FILE_TYPE");
  expect_refused("/backup.bak/.", "FILE_TYPE");
  expect_refused("/keys;x/server.p12", "FILE_TYPE");
  EXPECT_EQ(backend_.log().find("GET /backup"), std::string::npos) << backend_.log();
  EXPECT_EQ(backend_.log().find("GET /keys"), std::string::npos) << backend_.log();
  EXPECT_EQ(backend_.log().find("GET /data"), std::string::npos) << backend_.log();
}

// The keyword rules: format strings that only decoding shows, and a dot file
// named by an absolute-form target, at High, where the rules for both are in
// force.
TEST_F(ServedFileTest, EncodedFormatStringsAndAbsoluteTargetsAreRefusedAtHigh) {
  FirewallOptions options;
  options.static_filters = shipped_filters({1, 2, 3, 4, 5, 6, 7});
  start(options);
  expect_served("/index.html", "home page\n");
  expect_refused("/search?q=%25.9999999%39d", "BASIC:format_string");
  expect_refused("/cgi-bin/login?user=%1%24n", "BASIC:format_string");
  expect_refused("/.gitignore", "BASIC:probe_vcs_secrets");
  expect_refused("http://x/.gitignore", "BASIC:probe_vcs_secrets");
  expect_refused("http://x/backup.bak", "FILE_TYPE");
  EXPECT_EQ(backend_.log().find("gitignore"), std::string::npos) << backend_.log();
  EXPECT_EQ(backend_.log().find("/search"), std::string::npos) << backend_.log();
}

}  // namespace
}  // namespace bastivo::test
