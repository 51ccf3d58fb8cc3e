// The claim every call holds on a reader: shared by several readers of its
// state, or exclusive to one call. Overlapping calls are refused, never waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "binding/error.hpp"

namespace tolvern::binding {

// 0: free; n > 0: n shared uses; -1: one exclusive use.
using ClaimCounter = std::atomic<std::int64_t>;

class Claim {
 public:
  static PyResult<Claim> shared(ClaimCounter& counter) {
    std::int64_t seen = counter.load(std::memory_order_relaxed);
    do {
      if (seen == -1) [[unlikely]] return error(PyExc_RuntimeError, "Already mutably borrowed");
    } while (!counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return Claim(&counter, false);
  }

  static PyResult<Claim> exclusive(ClaimCounter& counter) {
    std::int64_t expected = 0;
    if (!counter.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed))
        [[unlikely]] {
      return error(PyExc_RuntimeError, "Already borrowed");
    }
    return Claim(&counter, true);
  }

  Claim(Claim&& other) noexcept
      : counter_(std::exchange(other.counter_, nullptr)), exclusive_(other.exclusive_) {}
  Claim& operator=(Claim&&) = delete;
  Claim(const Claim&) = delete;
  ~Claim() {
    if (counter_ == nullptr) return;
    if (exclusive_) {
      counter_->store(0, std::memory_order_release);
    } else {
      counter_->fetch_sub(1, std::memory_order_release);
    }
  }

 private:
  Claim(ClaimCounter* counter, bool exclusive) : counter_(counter), exclusive_(exclusive) {}
  ClaimCounter* counter_;
  bool exclusive_;
};

}  // namespace tolvern::binding
