// The claim every call holds on a reader: shared by several readers of its
// state, or exclusive to one call. Overlapping calls are refused, never waited for.
#pragma once

#include <atomic>
#include <cstdint>

#include "binding/py_error.hpp"

namespace tolvern::binding {

// 0: free; n > 0: n shared uses; -1: one exclusive use.
using ClaimCounter = std::atomic<std::int64_t>;

enum class Use { shared, exclusive };

// Whether calls of other threads can run at the same time as this one: only
// in a free-threaded build, without the interpreter lock.
#ifdef Py_GIL_DISABLED
inline constexpr bool kThreadsRunAtOnce = true;
#else
inline constexpr bool kThreadsRunAtOnce = false;
#endif

// Holds one use of a counter until it goes out of scope.
class Claim {
 public:
  Claim() = default;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() {
    if (counter_ == nullptr) return;
    if (use_ == Use::exclusive) {
      counter_->store(0, std::memory_order_release);
    } else if constexpr (kThreadsRunAtOnce) {
      counter_->fetch_sub(1, std::memory_order_release);
    } else {
      counter_->store(counter_->load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    }
  }

  // Takes the use, or returns false (and holds nothing) when the counter refuses it.
  template <Use use>
  bool take(ClaimCounter& counter) {
    if constexpr (!kThreadsRunAtOnce) {
      // The interpreter lock lets no other thread in between the load and the
      // store (no Python code runs there), so they need not be one locked
      // instruction: a call already using the reader, further up this
      // thread's stack or in a thread that got the lock while it ran Python
      // code, has stored its claim before.
      const std::int64_t seen = counter.load(std::memory_order_relaxed);
      if (use == Use::exclusive ? seen != 0 : seen == -1) return false;
      counter.store(use == Use::exclusive ? -1 : seen + 1, std::memory_order_relaxed);
    } else if constexpr (use == Use::exclusive) {
      std::int64_t expected = 0;
      if (!counter.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return false;
      }
    } else {
      std::int64_t seen = counter.load(std::memory_order_relaxed);
      do {
        if (seen == -1) return false;
      } while (!counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
    }
    counter_ = &counter;
    use_ = use;
    return true;
  }

  // The error of a refused claim.
  template <Use use>
  [[gnu::cold, gnu::noinline]] static PyError refused() {
    return PyError(PyExc_RuntimeError, use == Use::exclusive ? "Already borrowed" : "Already mutably borrowed");
  }

 private:
  ClaimCounter* counter_ = nullptr;
  Use use_ = Use::shared;
};

}  // namespace tolvern::binding
