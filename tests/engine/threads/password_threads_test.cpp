// Password verification from several threads at once: every scheme, the
// per-thread cache of verified pairs and the library's one-time start, with
// threads that race to be first. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/password_scheme.h"

namespace bastivo {
namespace {

struct Pair {
  const char* secret;
  const char* right;
  const char* wrong;
};

// One of each scheme; the bcrypt and SHA-crypt ones are published vectors,
// "$apr1$" and "{SHA}" are made by htpasswd, "$y$" by libxcrypt.
const Pair kPairs[] = {
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", "U*V"},
    {"$2b$05$abcdefghijklmnopqrstuuMxi3bWALGdTeGt9zhrmZ3/uFZtXpAPC", "bee pw", "bee pW"},
    {"$apr1$abcdefgh$h9FWgUz3n9YxylKLlR5SQ/", "secret", "secreT"},
    {"{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", "password", "passwore"},
    {"$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5", "Hello world!", "Hello world"},
    {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1$0UxoHASLn0DrD5O1HxEygQE7H4umbK3Yu1KT9RPJhB7", "yes pw", "yes pw "},
    {"open sesame", "open sesame", "open sesam"},
};

TEST(PasswordThreadsTest, EverySchemeAnswersTheSameFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  std::atomic<int> ready{0};
  std::atomic<int> wrong_answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All threads start together, so that the first verification of each
      // scheme (and the library's start) happens in several at once.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < std::size(kPairs); ++i) {
          // Each thread walks the schemes from another start.
          const Pair& p = kPairs[(i + static_cast<std::size_t>(t)) % std::size(kPairs)];
          if (!password_matches(p.right, p.secret)) wrong_answers.fetch_add(1);
          if (password_matches(p.wrong, p.secret)) wrong_answers.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong_answers.load(), 0);
}

}  // namespace
}  // namespace bastivo
