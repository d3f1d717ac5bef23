// The Basic credentials path of check_basic_auth and password_matches.
//
// Each input is used three ways:
//  1. as the Authorization value of a request, with site-wide authentication
//     on, against a password file holding every scheme. The verdict is
//     checked against this file's own reading of the header (base64 with
//     bytes outside the alphabet skipped, at most 511 bytes, user before the
//     first colon) and the passwords the file was made from;
//  2. as a request path with site-wide authentication off: whatever the
//     path, the password file looked up stays inside the per-directory
//     tree, so the credentials that only files outside it accept never pass;
//  3. split into a password (the first byte gives its length) and a stored
//     secret for password_matches, checked against plain comparison, SHA-1
//     and crypt_r directly.
#include <crypt.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/site_config.h"
#include "engine/basic_auth.h"
#include "engine/connection.h"
#include "engine/engine_internal.h"
#include "engine/log_message.h"
#include "engine/password_scheme.h"
#include "engine/test_hooks.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;

constexpr std::string_view k401 =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"user\"\r\n\r\n401 Authentication required";

// One line of the site-wide password file, and the password it accepts.
struct User {
  std::string name;
  std::string secret;    // as written after the colon
  std::string password;  // what it was made from
};

std::string sha1_secret(std::string_view password) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
  unsigned char encoded[32];
  const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return "{SHA}" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

std::string crypt_secret(const char* setting, const char* password) {
  crypt_data data{};
  const char* out = crypt_r(password, setting, &data);
  if (out == nullptr || out[0] == '*') {
    std::fprintf(stderr, "crypt_r refused %s\n", setting);
    std::abort();
  }
  return out;
}

std::string base64(std::string_view text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Setup {
  fuzz::ScratchDir dir{"bastivo-fuzz-auth"};
  std::vector<User> users;  // in file order; the first line of a name decides
  std::string escaped_header;

  Setup() {
    users = {
        {"alice", "secret", "secret"},
        {"bob", sha1_secret("bob pw"), "bob pw"},
        {"carol", "$apr1$abcdefgh$h9FWgUz3n9YxylKLlR5SQ/", "secret"},
        {"dave", crypt_secret("$5$rounds=1000$saltsaltsalt$", "dave pw"), "dave pw"},
        {"erin", crypt_secret("$2b$04$abcdefghijklmnopqrstuu", "erin pw"), "erin pw"},
        {"alice", "second line never read", "second line never read"},
        {"gina", "", ""},
        {"", "nameless", "nameless"},
        {"a user name much longer than thirty-one bytes", "long", "long"},
        {"colon", "pass:word", "pass:word"},
    };
    std::string file = "# a line without the separator\n\n";
    for (const User& user : users) file += user.name + ":" + user.secret + "\n";
    // Trailing white space is not part of a password.
    users.push_back({"frank", "pw", "pw"});
    file += "frank:pw \t\r\n";
    const std::string users_file = dir.file("users");
    fuzz::write_input(users_file, file.data(), file.size());

    // The per-directory tree: one protected directory inside it, and files
    // outside it that accept the "escaped" user.
    const std::string base = dir.file("base");
    for (const char* sub : {"", "/auth", "/auth/site", "/auth/site/p"}) {
      if (::mkdir((base + sub).c_str(), 0755) != 0) {
        std::perror("mkdir");
        std::abort();
      }
    }
    const std::string inner = "inner:pw\n";
    fuzz::write_input(base + "/auth/site/p/.htpasswd", inner.data(), inner.size());
    const std::string outer = "escaped:x\n";
    for (const char* name : {"/.htpasswd", "/auth/.htpasswd"}) {
      fuzz::write_input(base + name, outer.data(), outer.size());
    }
    escaped_header = "Basic " + base64("escaped:x");

    SiteConfig& config = site_config();
    config_init(&config, base.c_str());
    config.auth_file = users_file;
    set_engine_now(1'800'000'000);
  }
};

Setup& setup() {
  // Destroyed at exit, which removes the scratch directory.
  static Setup s;
  return s;
}

// This file's reading of the header: the verdict and the accepted name.
struct Expected {
  bool accept = false;
  std::string user;
};

Expected expected_verdict(std::string_view header) {
  Expected e;
  if (header.size() <= 6 || header.substr(0, 6) != "Basic ") return e;
  std::string decoded;
  uint32_t bits = 0;
  int count = 0;
  for (char ch : header.substr(6)) {
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", ch);
    if (ch == '\0' || at == nullptr) continue;
    bits = (bits << 6) | static_cast<uint32_t>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    count += 6;
    if (count >= 8) {
      count -= 8;
      decoded.push_back(static_cast<char>((bits >> count) & 0xff));
      if (decoded.size() == 511) break;
    }
  }
  const std::size_t colon = decoded.find(':');
  if (decoded.empty() || colon == std::string::npos) return e;
  const std::string user = decoded.substr(0, colon);
  const std::string password = decoded.substr(colon + 1);
  for (const User& u : setup().users) {
    if (u.name != user) continue;
    e.accept = u.password == password;
    e.user = user.substr(0, 31);
    return e;
  }
  return e;
}

std::unique_ptr<Connection> fresh_connection() {
  auto c = std::make_unique<Connection>();
  c->timer.link.owner = c.get();
  std::strcpy(c->user, "stale");
  return c;
}

// The refusal put the record on the engine's deadline list.
void drop(std::unique_ptr<Connection>& c) {
  if (list_linked(c->timer.link)) list_unlink(c->timer.link);
  c.reset();
}

std::string_view queued(const Connection& c) {
  return std::string_view(c.answer.buf + c.answer.sent, static_cast<std::size_t>(c.answer.fill - c.answer.sent));
}

// The check's verdict, a refusal answered as the engine answers it.
Verdict check(Connection& c, std::string_view path) {
  const Verdict verdict = check_basic_auth(c, path);
  FUZZ_CHECK(verdict.kind == VerdictKind::passed || verdict.kind == VerdictKind::refused);
  if (verdict.kind == VerdictKind::refused) {
    FUZZ_CHECK(verdict.status == 401);
    // Only credentials that were sent and failed are logged.
    const bool credentials = !c.request.head.lines.authorization.empty();
    FUZZ_CHECK(std::string_view(verdict.reason) == (credentials ? "AUTH_FAILED" : ""));
    apply_verdict(c, verdict, Judged::head);
  }
  return verdict;
}

void check_header(std::string_view header) {
  set_engine_site_auth(true);
  auto c = fresh_connection();
  c->request.head.lines.authorization = header;
  const Verdict result = check(*c, "/index.html");
  const Expected expected = expected_verdict(header);
  if (expected.accept) {
    FUZZ_CHECK(result.kind == VerdictKind::passed);
    FUZZ_CHECK(std::string_view(c->user) == expected.user);
    FUZZ_CHECK(queued(*c).empty() && c->phase == Phase::open);
  } else {
    FUZZ_CHECK(result.kind == VerdictKind::refused);
    FUZZ_CHECK(queued(*c) == k401 && c->phase == Phase::lingering);
  }
  drop(c);
}

void check_path(std::string_view path) {
  set_engine_site_auth(false);
  auto c = fresh_connection();
  c->request.head.lines.authorization = setup().escaped_header;
  const Verdict result = check(*c, path);
  // Only a password file outside the tree knows this user.
  if (result.kind == VerdictKind::passed) FUZZ_CHECK(c->user[0] == '\0');
  if (result.kind == VerdictKind::refused) FUZZ_CHECK(queued(*c) == k401);
  drop(c);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether crypt_r would take long for this secret: a cost or round count
// is the administrator's choice, not the client's, so a slow verification is
// not a finding, and the runs stay fast.
bool expensive(std::string_view secret) {
  if (starts_with(secret, "$2")) {
    if (secret.size() < 7) return false;
    const char a = secret[4];
    const char b = secret[5];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    return (a - '0') * 10 + (b - '0') > 4;
  }
  if (starts_with(secret, "$5$") || starts_with(secret, "$6$")) {
    // Without a round count the default of 5000 applies.
    std::string_view rest = secret.substr(3);
    if (!starts_with(rest, "rounds=")) return true;
    rest.remove_prefix(7);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 4) return true;
    return std::stoi(std::string(rest.substr(0, digits))) > 1000;
  }
  if (starts_with(secret, "$y$")) {
    return !(secret.size() >= 6 && secret[3] == 'j' && secret[4] >= '.' && secret[4] <= '6' && secret[5] == 'T');
  }
  return false;
}

bool crypt_scheme(std::string_view secret) {
  for (const char* prefix : {"$2y$", "$2b$", "$2a$", "$5$", "$6$", "$y$"}) {
    if (starts_with(secret, prefix)) return true;
  }
  return false;
}

void check_password(std::string_view password, std::string_view secret) {
  if (expensive(secret)) return;
  const bool result = password_matches(password, secret);
  // Asked again (now maybe from the cache of verified pairs): the same.
  FUZZ_CHECK(password_matches(password, secret) == result);

  if (crypt_scheme(secret)) {
    bool direct = false;
    if (password.find('\0') == std::string_view::npos && secret.find('\0') == std::string_view::npos &&
        password.size() <= 511 && secret.size() <= 511) {
      static crypt_data* const data = new crypt_data;
      const std::string phrase(password);
      const std::string setting(secret);
      const char* out = crypt_r(phrase.c_str(), setting.c_str(), data);
      direct = out != nullptr && out[0] != '*' && secret == out;
    }
    FUZZ_CHECK(result == direct);
  } else if (starts_with(secret, "$apr1$")) {
    // No second implementation here; at least a secret longer than any
    // "$apr1$" result never matches.
    if (secret.size() > 6 + 8 + 1 + 22) FUZZ_CHECK(!result);
  } else if (starts_with(secret, "{SHA}")) {
    FUZZ_CHECK(result == (secret == sha1_secret(password)));
  } else {
    FUZZ_CHECK(result == (password == secret));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const std::string_view input(bytes.get(), size);

  check_header(input);
  check_path(input);
  if (size > 0) {
    const std::size_t split =
        static_cast<unsigned char>(input[0]) < size ? static_cast<unsigned char>(input[0]) : size - 1;
    check_password(input.substr(1, split), input.substr(1 + split));
  }
  return 0;
}
