// A bytes object that native code writes into while it is being made: made at
// a reserved size, grown and finally shrunk to the output with _PyBytes_Resize,
// so the result is never copied.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "binding/boundary.hpp"
#include "binding/py_error.hpp"
#include "binding/ref.hpp"
#include "core/wildcard.hpp"

namespace tolvern::binding {

class BytesOutput final : public core::OutputBuffer {
  static constexpr std::size_t kMost = PY_SSIZE_T_MAX;

 public:
  // A bytes object of `reserve` bytes, not yet filled.
  static PyResult<BytesOutput> make(std::size_t reserve) {
    if (reserve > kMost) {
      PyErr_NoMemory();
      return current_error();
    }
    auto bytes = new_ref(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(reserve)));
    if (!bytes) return failure_of(bytes);
    return BytesOutput(std::move(*bytes));
  }

  // Grows by at least doubling. Throws std::bad_alloc when the interpreter has no memory for it.
  void grow(std::size_t, std::size_t needed) override {
    if (needed > capacity) resize(std::max(needed, capacity > kMost / 2 ? needed : 2 * capacity));
  }

  // The bytes object cut to the first `size` bytes written.
  PyResult<Ref> finish(std::size_t size) {
    if (size != capacity) {
      PyObject* bytes = bytes_.release();
      if (_PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(size)) < 0) return current_error();  // bytes is gone
      bytes_ = Ref::steal(bytes);
    }
    return std::move(bytes_);
  }

 private:
  explicit BytesOutput(Ref bytes) noexcept : bytes_(std::move(bytes)) { point_at_bytes(); }

  void point_at_bytes() noexcept {
    data = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes_.get()));
    capacity = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes_.get()));
  }

  void resize(std::size_t size) {
    if (size > kMost) throw std::bad_alloc();
    PyObject* bytes = bytes_.release();
    if (_PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(size)) < 0) {  // bytes is gone, MemoryError set
      PyErr_Clear();
      throw std::bad_alloc();
    }
    bytes_ = Ref::steal(bytes);
    point_at_bytes();
  }

  Ref bytes_;
};

}  // namespace tolvern::binding
