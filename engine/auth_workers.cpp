#include "engine/auth_workers.h"

#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace bastivo {

namespace {

// A bcrypt of cost 12 takes a quarter of a second of one core; a few
// workers keep several clients moving without taking the machine.
constexpr unsigned kWorkers = 4;

struct HashJob {
  uint64_t connection = 0;
  IpAddress address;  // as counted (ip_client_key)
  std::string password;
  std::string secret;
  unsigned char key[kPasswordKeySize] = {};

  void wipe() { OPENSSL_cleanse(password.data(), password.size()); }
};

// What one address has under way and waiting; loop thread only.
struct AddressLoad {
  int running = 0;
  std::deque<HashJob> waiting;
};

struct Pool {
  std::mutex lock;
  std::condition_variable work;
  std::deque<HashJob> jobs;
  std::vector<std::pair<HashVerdict, IpAddress>> done;  // with the job's address
  int event = -1;
  std::vector<std::thread> threads;
  bool stopping = false;
  std::unordered_map<IpAddress, AddressLoad, IpAddressHash> load;  // loop thread only

  ~Pool() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
    for (HashJob& job : jobs) job.wipe();
    if (event >= 0) close(event);
  }

  void run() {
    std::unique_lock guard(lock);
    for (;;) {
      work.wait(guard, [this] { return stopping || !jobs.empty(); });
      if (stopping) return;
      HashJob job = std::move(jobs.front());
      jobs.pop_front();
      guard.unlock();
      HashVerdict verdict;
      verdict.connection = job.connection;
      verdict.ok = password_verify_slow(job.password, job.secret);
      std::memcpy(verdict.key, job.key, kPasswordKeySize);
      job.wipe();
      guard.lock();
      done.emplace_back(verdict, job.address);
      const uint64_t one = 1;
      (void)!write(event, &one, sizeof one);
    }
  }

  void start(HashJob job) {
    ++load[job.address].running;
    {
      std::lock_guard guard(lock);
      jobs.push_back(std::move(job));
    }
    work.notify_one();
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

int auth_workers_start() {
  Pool& p = pool();
  std::lock_guard guard(p.lock);
  if (p.event >= 0) return p.event;
  p.event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (p.event < 0) return -1;
  try {
    for (unsigned i = 0; i < kWorkers; ++i) p.threads.emplace_back([&p] { p.run(); });
  } catch (const std::system_error&) {
    if (p.threads.empty()) {
      close(p.event);
      p.event = -1;
    }
  }
  return p.event;
}

bool auth_submit(uint64_t connection, const IpAddress& client, Span password, Span secret, const unsigned char* key) {
  const IpAddress address = ip_client_key(client);
  Pool& p = pool();
  AddressLoad& load = p.load[address];
  if (load.running >= kHashesPerAddress && load.waiting.size() >= kHashQueuePerAddress) return false;
  HashJob job;
  job.connection = connection;
  job.address = address;
  job.password.assign(password);
  job.secret.assign(secret);
  std::memcpy(job.key, key, kPasswordKeySize);
  if (load.running < kHashesPerAddress) {
    p.start(std::move(job));
  } else {
    load.waiting.push_back(std::move(job));
  }
  return true;
}

void auth_collect(std::vector<HashVerdict>& out) {
  Pool& p = pool();
  std::vector<std::pair<HashVerdict, IpAddress>> ready;
  {
    std::lock_guard guard(p.lock);
    uint64_t count = 0;
    (void)!read(p.event, &count, sizeof count);
    ready.swap(p.done);
  }
  for (auto& [verdict, address] : ready) {
    out.push_back(verdict);
    auto at = p.load.find(address);
    if (at == p.load.end()) continue;
    AddressLoad& load = at->second;
    --load.running;
    if (!load.waiting.empty()) {
      HashJob next = std::move(load.waiting.front());
      load.waiting.pop_front();
      p.start(std::move(next));
    } else if (load.running == 0) {
      p.load.erase(at);
    }
  }
}

}  // namespace bastivo
