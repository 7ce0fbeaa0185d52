// A process-wide value written at most once and read without a lock.
#pragma once

#include <atomic>
#include <utility>

template <class T>
class SetOnce {
 public:
  // The first call stores `value` and returns true; later calls change nothing.
  bool set(T value) {
    int unset = kUnset;
    if (!state_.compare_exchange_strong(unset, kWriting, std::memory_order_acquire)) return false;
    value_ = std::move(value);
    state_.store(kSet, std::memory_order_release);  // publishes value_
    return true;
  }

  // The value once set; null while unset (or still being written).
  const T* get() const { return state_.load(std::memory_order_acquire) == kSet ? &value_ : nullptr; }
  bool is_set() const { return get() != nullptr; }

  // Back to unset, for a test that starts the program again in one process;
  // nothing may read or write the cell meanwhile.
  void forget() {
    value_ = T{};
    state_.store(kUnset, std::memory_order_release);
  }

 private:
  static constexpr int kUnset = 0, kWriting = 1, kSet = 2;
  std::atomic<int> state_{kUnset};
  T value_{};
};
