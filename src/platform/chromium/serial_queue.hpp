// Worker threads that run queued jobs one at a time: SerialQueue in the
// order they were queued, FairQueue in turns across lanes. Each worker
// carries the name it is given (at most 15 bytes), as tools show it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace plat::chromium {

// One worker that takes one job from each lane in turn, each lane's jobs in
// their order, so that a lane with a long queue delays another lane by at
// most one job of its own per turn: the lane whose job runs takes its next
// turn only once that job is done, behind every lane that came meanwhile.
class FairQueue {
 public:
  explicit FairQueue(const char* name = "fair-queue") : name_(name), worker_([this] { run(); }) {}
  ~FairQueue() { stop(); }
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  void push(const std::string& lane, std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    auto& jobs = lanes_[lane];
    if (jobs.empty() && running_ != lane) turns_.push_back(lane);
    jobs.push_back(std::move(job));
    cv_.notify_one();
  }

  // Forgets the jobs of `lane` not started yet; they are destroyed unrun.
  void drop(const std::string& lane) {
    std::deque<std::function<void()>> gone;
    {
      std::lock_guard lock(mu_);
      auto it = lanes_.find(lane);
      if (it == lanes_.end()) return;
      gone.swap(it->second);
      lanes_.erase(it);
      turns_.erase(std::remove(turns_.begin(), turns_.end(), lane), turns_.end());
      if (running_ == lane) running_.reset();
    }
  }

  // Runs what is queued, then ends the worker. Not from the worker itself.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_one();
    }
    if (!worker_.joinable()) return;
    if (worker_.get_id() != std::this_thread::get_id()) worker_.join();
    else worker_.detach();
  }

  bool on_worker() const { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), name_);
    for (;;) {
      std::function<void()> job;
      std::string lane;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
        if (turns_.empty()) return;
        lane = std::move(turns_.front());
        turns_.pop_front();
        auto it = lanes_.find(lane);
        job = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) lanes_.erase(it);
        running_ = lane;  // out of the turns while its job runs
      }
      job();
      job = nullptr;  // what it held goes before the next job starts
      std::lock_guard lock(mu_);
      // Back in the turns, unless dropped meanwhile (and so already queued
      // again, if anything came for it since).
      if (running_ && *running_ == lane && lanes_.contains(lane)) turns_.push_back(lane);
      running_.reset();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<std::function<void()>>> lanes_;  // only lanes with jobs
  std::deque<std::string> turns_;  // each lane of lanes_ once, the next to run first
  std::optional<std::string> running_;  // the lane whose job runs, out of turns_ till it is done
  bool stopping_ = false;
  const char* name_;
  std::thread worker_;  // last: starts once the rest is built
};

// FairQueue's worker with a single lane: jobs run in the order they were queued.
class SerialQueue {
 public:
  explicit SerialQueue(const char* name = "serial-queue") : queue_(name) {}
  void push(std::function<void()> job) { queue_.push({}, std::move(job)); }
  // Runs what is queued, then ends the worker. Not from the worker itself.
  void stop() { queue_.stop(); }
  bool on_worker() const { return queue_.on_worker(); }

 private:
  FairQueue queue_;
};

}  // namespace plat::chromium
