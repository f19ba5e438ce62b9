/*
 * Coalesces save requests per path and carries them out on one writer thread. A request files or
 * refreshes a job in the pending map and wakes the thread, which takes a due job out, produces and
 * writes its content with the mutex released, and puts the job back if that failed. A flush raises
 * the round counter, which makes older jobs due at once, and waits until none is left.
 */
#include "usage/files/deferred_saves.hpp"

#include <algorithm>

#include "base/executor.hpp"

namespace zandrel::usage::files {
namespace {

constexpr std::chrono::milliseconds kLongestPause{60000};

}  // namespace

// The thread is the last member declared, so the mutex, map and flags that run() uses exist before
// it starts.
DeferredSaves::DeferredSaves(const FileReads& reads, Timing timing)
    : reads_(reads), timing_(timing), thread_([this] { run(); }) {}

DeferredSaves::~DeferredSaves() {
  flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DeferredSaves::request(const std::filesystem::path& path, Produce produce, Done done) {
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto [it, inserted] = pending_.try_emplace(path);
    Job& job = it->second;
    // An existing job keeps its round, so a flush already waiting for it still sees it as older.
    if (inserted) job.round = round_;
    if (inserted || job.pause.count() > 0) job.first = now;  // a failed job is tried again soon
    job.produce = std::move(produce);
    job.done = std::move(done);
    // With 100 ms quiet and 1000 ms longest, repeated requests from 0 to 950 ms make the job due
    // at 1000, not 1050.
    job.due = std::min(now + timing_.quiet, job.first + timing_.longest);
  }
  wake_.notify_all();
}

void DeferredSaves::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t round = ++round_;
  wake_.notify_all();
  settled_.wait(lock, [&] { return flushed(round); });
}

std::uint64_t DeferredSaves::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// Everything requested before `round` began was written, or failed once since.
bool DeferredSaves::flushed(std::uint64_t round) const {
  // A job being written is not in pending_, so busy_ has to cover it.
  if (busy_) return false;
  return std::ranges::all_of(pending_, [&](const auto& entry) { return entry.second.round >= round; });
}

std::map<std::filesystem::path, DeferredSaves::Job>::iterator DeferredSaves::due_job(
    std::chrono::steady_clock::time_point now) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second.round < round_ || it->second.due <= now) return it;
  }
  return pending_.end();
}

std::optional<std::chrono::steady_clock::time_point> DeferredSaves::next_due() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& [path, job] : pending_) {
    if (!next || job.due < *next) next = job.due;
  }
  return next;
}

void DeferredSaves::run() {
  set_thread_name("zn-saves");
  std::unique_lock lock(mutex_);
  while (true) {
    auto it = due_job(std::chrono::steady_clock::now());
    if (it == pending_.end()) {
      settled_.notify_all();
      if (stopping_) return;
      if (auto next = next_due()) {
        wake_.wait_until(lock, *next);
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    const std::filesystem::path path = it->first;
    Job job = std::move(it->second);
    pending_.erase(it);
    // Taken before the write: if a flush moves the round from 3 to 4 meanwhile, a failed job put
    // back with 3 is tried again before that flush ends.
    const std::uint64_t round = round_;
    busy_ = true;
    lock.unlock();

    Result<std::optional<FileIdentity>> outcome = std::optional<FileIdentity>{};
    bool wrote = false;
    try {
      auto content = job.produce();
      if (!content) {
        outcome = fail(std::move(content.error()));
      } else if (*content) {
        outcome = write_identified_text(reads_, path, **content);
        wrote = outcome.has_value();
      }
      if (job.done) job.done(outcome);
    } catch (const std::exception& e) {
      outcome = fail(std::string(e.what()));
    } catch (...) {
      outcome = fail(std::string("unknown failure while saving"));
    }

    lock.lock();
    busy_ = false;
    if (wrote) ++writes_;
    if (!outcome && !pending_.contains(path)) {
      // Kept for another try unless a newer request already stands in for it.
      job.round = round;
      // A first failure gives max(1000, min(0, 60000)) = 1000 ms, then 2000, 4000 and so on to
      // 32000 and 60000.
      job.pause = std::max(timing_.first_retry, std::min(job.pause * 2, std::max(timing_.first_retry, kLongestPause)));
      job.due = std::chrono::steady_clock::now() + job.pause;
      pending_.emplace(path, std::move(job));
    }
  }
}

}  // namespace zandrel::usage::files
