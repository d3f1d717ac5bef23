#include "engine/auth_workers.h"

#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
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
  int loop = 0;  // the event loop that asked, which the verdict goes back to
  IpAddress address;  // as counted (ip_client_key)
  std::string password;
  std::string secret;
  unsigned char key[kPasswordKeySize] = {};

  void wipe() { OPENSSL_cleanse(password.data(), password.size()); }
};

// What one address has under way and waiting, whichever loops its
// connections are on: one address, one share of the pool.
struct AddressLoad {
  // Counts jobs from start until their verdict is collected, so those still queued or already
  // hashed are included.
  int running = 0;
  std::deque<HashJob> waiting;
};

struct Pool {
  std::mutex lock;
  std::condition_variable work;
  std::deque<HashJob> jobs;
  // Per loop: the verdicts it waits for (with the job's address) and the
  // eventfd that tells it they are there.
  std::vector<std::pair<HashVerdict, IpAddress>> done[kAuthLoops];
  int events[kAuthLoops];
  std::vector<std::thread> threads;
  bool started = false;
  bool stopping = false;
  std::unordered_map<IpAddress, AddressLoad, IpAddressHash> load;  // under lock

  Pool() { std::fill(std::begin(events), std::end(events), -1); }

  ~Pool() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
    for (HashJob& job : jobs) job.wipe();
    for (int event : events) {
      if (event >= 0) close(event);
    }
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
      done[job.loop].emplace_back(verdict, job.address);
      const uint64_t one = 1;
      (void)!write(events[job.loop], &one, sizeof one);
    }
  }

  // The caller holds lock.
  void start(HashJob job) {
    ++load[job.address].running;
    jobs.push_back(std::move(job));
    work.notify_one();
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

int auth_workers_start(int loop) {
  if (loop < 0 || loop >= kAuthLoops) return -1;
  Pool& p = pool();
  std::lock_guard guard(p.lock);
  if (!p.started) {
    p.started = true;
    try {
      for (unsigned i = 0; i < kWorkers; ++i) p.threads.emplace_back([&p] { p.run(); });
    } catch (const std::system_error&) {
    }
  }
  if (p.threads.empty()) return -1;
  if (p.events[loop] < 0) p.events[loop] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return p.events[loop];
}

bool auth_submit(int loop, uint64_t connection, const IpAddress& client, Span password, Span secret,
                 const unsigned char* key) {
  const IpAddress address = ip_client_key(client);
  Pool& p = pool();
  std::lock_guard guard(p.lock);
  AddressLoad& load = p.load[address];
  if (load.running >= kHashesPerAddress && load.waiting.size() >= kHashQueuePerAddress) return false;
  HashJob job;
  job.connection = connection;
  job.loop = loop;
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

void auth_collect(int loop, std::vector<HashVerdict>& out) {
  Pool& p = pool();
  std::vector<std::pair<HashVerdict, IpAddress>> ready;
  std::lock_guard guard(p.lock);
  uint64_t count = 0;
  (void)!read(p.events[loop], &count, sizeof count);
  ready.swap(p.done[loop]);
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
