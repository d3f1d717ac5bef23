// Basic authentication against real password files in a temporary base
// directory, through check_basic_auth with a real connection record, and the
// password schemes against hashes made by the htpasswd tool and libxcrypt.
#include "engine/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/site_config.h"
#include "engine/connection.h"
#include "engine/engine_internal.h"
#include "engine/log_message.h"
#include "engine/password_scheme.h"
#include "engine/test_hooks.h"
#include "tests/support/base64.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using namespace std::string_literals;
using test::base64;

constexpr const char* k401 =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"user\"\r\n\r\n401 Authentication required";

std::string basic(std::string_view user, std::string_view password) {
  return "Basic " + base64(std::string(user) + ":" + std::string(password));
}

// Output of a shell command, or nothing when it could not run or failed.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The secret htpasswd writes for user "u" and the password (given without
// single quotes), with the scheme option, or nothing without the tool.
std::optional<std::string> htpasswd_secret(const std::string& option, const std::string& password) {
  const auto out = run("htpasswd " + option + " u '" + password + "' 2>/dev/null");
  if (!out || out->rfind("u:", 0) != 0) return std::nullopt;
  std::string secret = out->substr(2);
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  return secret;
}

// A fresh secret of libxcrypt's scheme prefix ("$y$", "$2b$") for password.
std::string xcrypt_secret(const char* prefix, const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  crypt_data data{};
  const char* out = crypt_r(password.c_str(), setting, &data);
  return out != nullptr && out[0] != '*' ? std::string(out) : std::string();
}

// ---------------------------------------------------------------------------
// password_matches

struct Vector {
  const char* secret;
  std::string right;
  std::string wrong;
};

// Fixed vectors: the SHA-crypt ones are the algorithm's published examples,
// "$2a$" a classic bcrypt vector, "$apr1$" made by "openssl passwd -apr1"
// (an implementation other than ours), "$2y$", "$apr1$" and "{SHA}" by
// htpasswd, "$y$" and "$2b$" by libxcrypt.
const std::vector<Vector> kVectors = {
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", "U*V"},
    {"$2y$05$m4nEoj2zybuncSOPam3uiOeC/tWZ4qg2NUiFEFo3oPVLdW4uGwmse", "pässword", "password"},
    {"$2b$05$abcdefghijklmnopqrstuuMxi3bWALGdTeGt9zhrmZ3/uFZtXpAPC", "bee pw", "bee pW"},
    {"$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5", "Hello world!", "Hello world"},
    {"$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1",
     "Hello world!", "hello world!"},
    {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1$0UxoHASLn0DrD5O1HxEygQE7H4umbK3Yu1KT9RPJhB7", "yes pw", "yes pw "},
    {"$apr1$abcdefgh$h9FWgUz3n9YxylKLlR5SQ/", "secret", "secreT"},
    {"$apr1$ab$eIePjsejfBGR8ITtu2z0U1", "x", ""},
    {"$apr1$Zz9./Q1r$LeLEmOtP6rvr2t8CobRG5.", "a much longer password than sixteen bytes, surely",
     "a much longer password than sixteen bytes, surely!"},
    {"$apr1$abcdefgh$L.PT565ESX4Tp2bqNs7Ie.", "", "x"},
    {"$apr1$rlt.ZK48$5EI9KfqUTBkr39kXAi6O81", "pässword", "pässwor"},
    {"{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", "password", "passwore"},
    {"{SHA}I7dElEdfX4dJgLdnbVEeI9iG2mQ=", "pässword", "password"},
    // Plain text, as the original file format has it.
    {"open sesame", "open sesame", "open sesam"},
    {"", "", " "},
};

TEST(PasswordMatchesTest, KnownAnswerVectors) {
  password_cache_clear();
  for (const Vector& v : kVectors) {
    EXPECT_TRUE(password_matches(v.right, v.secret)) << v.secret;
    EXPECT_FALSE(password_matches(v.wrong, v.secret)) << v.secret;
  }
}

TEST(PasswordMatchesTest, HashesMadeByHtpasswd) {
  if (!htpasswd_secret("-nbp", "probe")) GTEST_SKIP() << "htpasswd (apache2-utils) is not installed";
  // -B bcrypt, -m apr1, -s {SHA}, -2 SHA-256 crypt, -5 SHA-512 crypt, -p plain.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"-nbB", "$2y$"}, {"-nbm", "$apr1$"}, {"-nbs", "{SHA}"}, {"-nb2", "$5$"}, {"-nb5", "$6$"}, {"-nbp", ""}};
  for (const std::string password : {"correct horse:battery", "ünïcødé", "x"}) {
    for (const auto& [option, prefix] : kinds) {
      const auto secret = htpasswd_secret(option, password);
      ASSERT_TRUE(secret) << option;
      ASSERT_EQ(secret->rfind(prefix, 0), 0u) << *secret;
      EXPECT_TRUE(password_matches(password, *secret)) << *secret;
      EXPECT_FALSE(password_matches(password + "y", *secret)) << *secret;
      EXPECT_FALSE(password_matches(password.substr(1), *secret)) << *secret;
    }
  }
}

TEST(PasswordMatchesTest, HashesMadeByLibxcrypt) {
  for (const char* prefix : {"$y$", "$2b$", "$6$"}) {
    const std::string secret = xcrypt_secret(prefix, "pass phrase");
    ASSERT_EQ(secret.rfind(prefix, 0), 0u) << prefix;
    EXPECT_TRUE(password_matches("pass phrase", secret)) << secret;
    EXPECT_FALSE(password_matches("pass phrasE", secret)) << secret;
  }
}

TEST(PasswordMatchesTest, NulByteNeverCutsThePassword) {
  // crypt_r reads up to the first NUL: "Hello world!\0junk" must not pass as
  // "Hello world!".
  EXPECT_FALSE(password_matches("Hello world!\0junk"s, "$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5"));
  EXPECT_FALSE(password_matches("secret\0"s, "$apr1$abcdefgh$h9FWgUz3n9YxylKLlR5SQ/"));
  EXPECT_FALSE(password_matches("password\0"s, "{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g="));
  EXPECT_FALSE(password_matches("a\0b"s, "a"));
  EXPECT_TRUE(password_matches("a\0b"s, "a\0b"s));
}

TEST(PasswordMatchesTest, MalformedHashIsNotPlainText) {
  // A secret that claims a scheme is never compared as text.
  for (const char* secret : {"$2y$05$short", "$6$", "$y$nonsense", "$apr1$", "{SHA}"}) {
    EXPECT_FALSE(password_matches(secret, secret)) << secret;
  }
}

TEST(PasswordCacheTest, RemembersSuccessesOnlyAndNeverAStaleSecret) {
  password_cache_clear();
  const char* kOld = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";  // "U*U"
  EXPECT_FALSE(password_matches("wrong", kOld));
  EXPECT_FALSE(password_matches("wrong", kOld));
  EXPECT_EQ(password_cache_hits(), 0u) << "a failure was remembered";

  EXPECT_TRUE(password_matches("U*U", kOld));
  EXPECT_EQ(password_cache_hits(), 0u);
  EXPECT_TRUE(password_matches("U*U", kOld));
  EXPECT_TRUE(password_matches("U*U", kOld));
  EXPECT_EQ(password_cache_hits(), 2u);

  // The file was edited: the user's secret is now a hash of another password.
  // The old password must fail although it was just verified.
  const std::string edited = xcrypt_secret("$2b$", "new password");
  ASSERT_FALSE(edited.empty());
  EXPECT_FALSE(password_matches("U*U", edited));
  EXPECT_TRUE(password_matches("new password", edited));
  EXPECT_FALSE(password_matches("U*U", edited));
  EXPECT_EQ(password_cache_hits(), 2u);

  // A wrong password against a secret with a remembered success still fails.
  EXPECT_FALSE(password_matches("U*u", kOld));

  // Bounded: after many other successes the first is verified afresh and
  // still accepted.
  for (int i = 0; i < 40; ++i) {
    const std::string password = "p" + std::to_string(i);
    ASSERT_TRUE(password_matches(password, xcrypt_secret("$5$", password)));
  }
  const uint64_t before = password_cache_hits();
  EXPECT_TRUE(password_matches("U*U", kOld));
  EXPECT_EQ(password_cache_hits(), before);
}

// ---------------------------------------------------------------------------
// check_basic_auth

class BasicAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new engine second for every test, so that no test sees another's
    // remembered tree state.
    static int64_t clock = 1'800'000'000;
    clock += 10;
    set_engine_now(clock);
    set_engine_site_auth(false);
    password_cache_clear();
    SiteConfig& config = site_config();
    saved_base_ = config.base_dir;
    saved_auth_ = config.auth_file;
    config.base_dir = base_.path();
    config.auth_file.clear();
  }

  void TearDown() override {
    drop_connection();
    set_engine_site_auth(false);
    SiteConfig& config = site_config();
    config.base_dir = saved_base_;
    config.auth_file = saved_auth_;
  }

  void site_wide(const std::string& content) {
    ASSERT_TRUE(base_.write("auth/users", content));
    site_config().auth_file = base_.file("auth/users");
    set_engine_site_auth(true);
  }

  // Runs the check on a fresh connection with the Authorization value (none
  // when absent) and answers a refusal as the engine does. Returns the kind
  // of the check's verdict.
  VerdictKind check(std::string_view path, std::optional<std::string> authorization = std::nullopt) {
    drop_connection();
    c_ = std::make_unique<Connection>();
    std::strcpy(c_->user, "stale");
    header_ = authorization.value_or("");
    c_->request.head.lines.authorization = authorization ? Span(header_) : Span();
    path_ = path;
    verdict_ = check_basic_auth(*c_, path_);
    if (verdict_.kind == VerdictKind::refused) apply_verdict(*c_, verdict_, Judged::head);
    return verdict_.kind;
  }

  // The bytes queued for the client.
  std::string response() const {
    return std::string(c_->answer.buf + c_->answer.sent, static_cast<size_t>(c_->answer.fill - c_->answer.sent));
  }

  // Expects the 401 answer and the end of the connection; only credentials
  // that were sent and failed are an event for the attack log.
  void expect_refused(VerdictKind result, const std::string& what) {
    EXPECT_EQ(result, VerdictKind::refused) << what;
    EXPECT_EQ(verdict_.status, 401) << what;
    EXPECT_STREQ(verdict_.reason, c_->request.head.lines.authorization.empty() ? "" : "AUTH_FAILED") << what;
    EXPECT_EQ(response(), k401) << what;
    EXPECT_EQ(c_->phase, Phase::lingering) << what;
  }

  void expect_accepted(VerdictKind result, const char* user, const std::string& what) {
    EXPECT_EQ(result, VerdictKind::passed) << what;
    EXPECT_STREQ(c_->user, user) << what;
    EXPECT_EQ(response(), "") << what;
    EXPECT_EQ(c_->phase, Phase::open) << what;
  }

  // The error response put the record on the engine's deadline list.
  void drop_connection() {
    if (c_ && list_linked(c_->timer.link)) list_unlink(c_->timer.link);
    c_.reset();
  }

  test::TempDir base_{"bastivo-auth"};
  std::unique_ptr<Connection> c_;
  Verdict verdict_;
  std::string header_;
  std::string path_;
  std::string saved_base_;
  std::string saved_auth_;
};

TEST_F(BasicAuthTest, SiteWideFileWithEverySchemeAndPlainText) {
  std::string file;
  for (size_t i = 0; i < kVectors.size(); ++i) {
    file += "user" + std::to_string(i) + ":" + kVectors[i].secret + "\n";
  }
  site_wide(file);
  for (size_t i = 0; i < kVectors.size(); ++i) {
    const std::string user = "user" + std::to_string(i);
    expect_accepted(check("/index.html", basic(user, kVectors[i].right)), user.c_str(), kVectors[i].secret);
    expect_refused(check("/index.html", basic(user, kVectors[i].wrong)), kVectors[i].secret);
  }
  expect_refused(check("/index.html", basic("nobody", "x")), "unknown user");
}

TEST_F(BasicAuthTest, HeaderFaultsAreRefused) {
  site_wide("alice:secret\n");
  expect_accepted(check("/", basic("alice", "secret")), "alice", "good");
  const std::vector<std::optional<std::string>> faults = {
      std::nullopt,                        // no header
      "basic " + base64("alice:secret"),   // scheme case
      "BASIC " + base64("alice:secret"),   //
      "Basic" + base64("alice:secret"),    // no blank
      "Digest " + base64("alice:secret"),  //
      "Basic ",                            // exactly the six bytes
      "Basic ====",                        // nothing decodes
      "Basic " + base64("alicesecret"),    // no colon
      "Basic " + base64("Alice:secret"),   // names are case-sensitive
      "Basic " + base64("alice:secret "),  //
  };
  for (const auto& header : faults) expect_refused(check("/", header), header.value_or("(none)"));
}

TEST_F(BasicAuthTest, BytesOutsideTheAlphabetAreSkipped) {
  site_wide("alice:secret\n");
  std::string encoded = base64("alice:secret");  // YWxpY2U6c2VjcmV0
  encoded.insert(4, " \t.");
  encoded.insert(10, "=-");
  expect_accepted(check("/", "Basic  " + encoded + "=="), "alice", encoded);
}

TEST_F(BasicAuthTest, MissingSiteWideFileRefusesEverything) {
  site_config().auth_file = base_.file("auth/absent");
  set_engine_site_auth(true);
  expect_refused(check("/", basic("alice", "secret")), "missing file");
  site_config().auth_file.clear();
  expect_refused(check("/", basic("alice", "secret")), "no file named");
  // A per-directory file does not stand in for the site-wide one.
  ASSERT_TRUE(base_.write("auth/site/.htpasswd", "alice:secret\n"));
  expect_refused(check("/", basic("alice", "secret")), "tree present");
}

TEST_F(BasicAuthTest, LinesOfThePasswordFile) {
  const std::string long_password(600, 'p');
  std::string file = "# comment line without a colon\n\n";
  file += "bob:pw  \t\r\n";  // trailing white space is not part of it
  file += "carol:first\n";
  file += "carol:second\n";  // only the first line of a name counts
  file += "dave:" + long_password.substr(0, 506) + "\n";
  file += std::string(511, 'x') + "mallory:pw\n";  // the tail of a long line is no line
  file += "erin:with:colon\n";
  site_wide(file);
  expect_accepted(check("/", basic("bob", "pw")), "bob", "trailing blanks");
  expect_refused(check("/", basic("bob", "pw  ")), "blanks presented");
  expect_accepted(check("/", basic("carol", "first")), "carol", "first line");
  expect_refused(check("/", basic("carol", "second")), "second line");
  // The decoded text is cut to 511 bytes: "dave:" and 506 bytes of password.
  expect_accepted(check("/", basic("dave", long_password)), "dave", "cut password");
  expect_refused(check("/", basic("mallory", "pw")), "tail of a long line");
  expect_accepted(check("/", basic("erin", "with:colon")), "erin", "colon in password");
  expect_refused(check("/", basic("erin", "with")), "first colon splits");
}

TEST_F(BasicAuthTest, DecodedTextIsCutBeforeTheColonSearch) {
  const std::string name(511, 'n');
  site_wide(name.substr(0, 500) + ":x\n");
  // The colon would be byte 512 of the decoded text: cut away, so no colon.
  expect_refused(check("/", basic(name, "x")), "colon past 511 bytes");
}

TEST_F(BasicAuthTest, UserNameIsCutTo31Bytes) {
  const std::string name = "a-rather-long-user-name-of-forty-bytes!!";
  ASSERT_EQ(name.size(), 40u);
  site_wide(name + ":pw\n");
  expect_accepted(check("/", basic(name, "pw")), name.substr(0, 31).c_str(), "long name");
}

TEST_F(BasicAuthTest, EditsApplyToTheNextRequest) {
  site_wide("frank:" + xcrypt_secret("$2b$", "old") + "\n");
  expect_accepted(check("/", basic("frank", "old")), "frank", "before");
  expect_accepted(check("/", basic("frank", "old")), "frank", "again");
  site_wide("frank:" + xcrypt_secret("$2b$", "new") + "\n");
  expect_refused(check("/", basic("frank", "old")), "old password after the edit");
  expect_accepted(check("/", basic("frank", "new")), "frank", "new password");
  site_wide("other:x\n");
  expect_refused(check("/", basic("frank", "new")), "user removed");
}

// ---------------------------------------------------------------------------
// Per-directory files

class BasicAuthDirectoryTest : public BasicAuthTest {
 protected:
  void SetUp() override {
    BasicAuthTest::SetUp();
    ASSERT_TRUE(base_.write("auth/site/cgi-bin/.htpasswd", "cgi:c\n"));
    ASSERT_TRUE(base_.write("auth/site/private/.htpasswd", "priv:p\n"));
    ASSERT_TRUE(base_.write("auth/site/a/b/.htpasswd", "ab:x\n"));
    // Decoys where a mapping that leaves the tree would look.
    for (const char* decoy : {".htpasswd", "auth/.htpasswd", "etc/.htpasswd", "private/.htpasswd", "a/.htpasswd"}) {
      ASSERT_TRUE(base_.write(decoy, "outside:o\n"));
    }
  }

  // Expects path to be guarded by the file holding guard's user: "" for a
  // path no file guards, "refused" for a path that cannot be mapped.
  void expect_guard(const std::string& path, const std::string& guard) {
    const std::string what = path + " -> " + guard;
    if (guard.empty()) {
      expect_accepted(check(path), "", what + " (no header)");
    } else {
      expect_refused(check(path), what + " (no header)");
    }
    const std::pair<const char*, const char*> users[] = {
        {"root", "r"}, {"cgi", "c"}, {"priv", "p"}, {"ab", "x"}, {"outside", "o"}};
    for (const auto& [user, password] : users) {
      const VerdictKind result = check(path, basic(user, password));
      if (guard.empty()) {
        expect_accepted(result, "", what + " as " + user);
      } else if (guard == user) {
        expect_accepted(result, user, what + " as " + user);
      } else {
        expect_refused(result, what + " as " + user);
      }
    }
  }
};

// Which file guards a path.
struct Mapping {
  const char* path;
  const char* guard;
};

// A directory's file guards everything below it, whatever names the path
// gives after it and however it spells the way there: the deepest
// directory along the path (decoded once, normalised) that holds a file
// decides, and the path never leaves the tree.
TEST_F(BasicAuthDirectoryTest, TheDeepestFileAlongThePathGuardsIt) {
  const std::vector<Mapping> cases = {
      {"/index.html", ""},
      {"/", ""},
      {"", ""},
      // A script with path info, a trailing slash, a subdirectory.
      {"/cgi-bin/secret.py", "cgi"},
      {"/cgi-bin/secret.py/x", "cgi"},
      {"/cgi-bin/secret.py/", "cgi"},
      {"/cgi-bin/sub/page", "cgi"},
      {"/cgi-bin", "cgi"},  // the directory itself
      {"/private/index.php/x", "priv"},
      {"/private/page.html", "priv"},
      {"/private/", "priv"},
      {"/a/b/c", "ab"},
      {"/a/b/c/d/e.html", "ab"},
      {"/a/c", ""},  // no file in a/, nor above it
      {"/privateer/x", ""},
      {"/public/x", ""},
      // Case is the backend's: another directory.
      {"/Private/x", ""},
      {"/CGI-BIN/secret.py", ""},
      // Path parameters, raw or encoded, and "..;" for "..".
      {"/private;x/page.html", "priv"},
      {"/private%3bx/page.html", "priv"},
      {"/;x/private/y", "priv"},
      {"/a/b;p/c", "ab"},
      {"/public/..;/private/x", "priv"},
      {"/private/..;/x", ""},
      // Encoded slashes and letters.
      {"/cgi-bin%2fsecret.py", "cgi"},
      {"/a%2fb/c", "ab"},
      {"/a%2Fb%2F..%2Fb/c", "ab"},
      {"/private%2fx", "priv"},
      {"/%70rivate/x", "priv"},
      // Dot segments and repeated slashes, never above the tree's root.
      {"/../../etc/passwd", ""},
      {"/../private/x", "priv"},
      {"/%2e%2e/%2e%2e/private/x", "priv"},
      {"/%2E%2e/private/x", "priv"},
      {"/private/%2e%2e/private/x", "priv"},
      {"/private/../../../private/x", "priv"},
      {"/private/sub/..", "priv"},
      {"/private/..", ""},
      {"/private/.", "priv"},
      {"//private//x", "priv"},
      {"/./private/x", "priv"},
      // A backslash is a byte of a name on Linux backends.
      {"/..%5c..%5cprivate/x", ""},
      {"/private%5cx", ""},
      // Decoded once, as the backend decodes: "%2e%2e" is a name there.
      {"/%252e%252e/private/x", ""},
      {"/private/%252e%252e/x", "priv"},
      // The query and the fragment are no part of the path.
      {"/private/x?q=/a/b/c", "priv"},
      {"/x?q=/private/y", ""},
      {"/private/x?%00", "priv"},
      {"/private/x#/y", "priv"},
      {"/%zz/private/%2/x", ""},  // broken escapes stay as they are
      // A NUL byte is never part of a name.
      {"/private%00/x", "refused"},
      {"/%00", "refused"},
      {"/private/x%00.html", "refused"},
  };
  for (const Mapping& m : cases) expect_guard(m.path, m.guard);
  // A name longer than a file's can be is no directory: the one above it
  // decides.
  expect_guard("/private/" + std::string(300, 'n') + "/x", "priv");
  expect_guard("/" + std::string(300, 'n') + "/x", "");
}

// A file at the tree's root guards the whole site; a deeper one takes over
// below its directory.
TEST_F(BasicAuthDirectoryTest, AFileAtTheRootGuardsTheWholeSite) {
  ASSERT_TRUE(base_.write("auth/site/.htpasswd", "root:r\n"));
  const std::vector<Mapping> cases = {
      {"/", "root"},
      {"", "root"},
      {"/index.html", "root"},
      {"/a/c", "root"},
      {"/Private/x", "root"},
      {"/%252e%252e/private/x", "root"},
      {"/../../etc/passwd", "root"},
      {"/private/x", "priv"},
      {"/cgi-bin/secret.py/x", "cgi"},
      {"/a/b/c", "ab"},
  };
  for (const Mapping& m : cases) expect_guard(m.path, m.guard);
}

TEST_F(BasicAuthDirectoryTest, FileThatCannotBeOpenedKeepsTheDirectoryClosed) {
  // A link to itself fails to open (ELOOP) although a name is there; only a
  // missing file leaves a directory open.
  ASSERT_TRUE(base_.make_dir("auth/site/loop"));
  ASSERT_EQ(symlink(".htpasswd", base_.file("auth/site/loop/.htpasswd").c_str()), 0);
  expect_refused(check("/loop/x"), "unopenable file");
  ASSERT_TRUE(base_.make_dir("auth/site/dangling"));
  ASSERT_EQ(symlink("absent", base_.file("auth/site/dangling/.htpasswd").c_str()), 0);
  expect_accepted(check("/dangling/x"), "", "missing file");
}

TEST_F(BasicAuthTest, WithoutTheTreeEveryRequestPasses) {
  ASSERT_TRUE(base_.write(".htpasswd", "outside:o\n"));
  ASSERT_TRUE(base_.write("auth/.htpasswd", "outside:o\n"));
  for (const char* path : {"/", "/private/x", "/../x", "/%2e%2e/x", "/private%00/x", ""}) {
    expect_accepted(check(path), "", path);
  }
  // The tree appears: within the same engine second it is not looked at
  // again, from the next second on it counts.
  ASSERT_TRUE(base_.write("auth/site/private/.htpasswd", "priv:p\n"));
  expect_accepted(check("/private/x"), "", "same second");
  set_engine_now(engine_now() + 1);
  expect_refused(check("/private/x"), "next second");
  expect_accepted(check("/private/x", basic("priv", "p")), "priv", "next second");
  expect_accepted(check("/x"), "", "unprotected root");
}

}  // namespace
}  // namespace bastivo
