// The one owner of a buffer that an object exports: every way out of a scope
// releases the export (which, for a bytearray, also lets it be resized again).
#pragma once

#include <Python.h>

namespace tolvern::binding {

class BufferExport {
 public:
  BufferExport() noexcept = default;
  BufferExport(const BufferExport&) = delete;
  BufferExport& operator=(const BufferExport&) = delete;
  ~BufferExport() {
    if (held_) PyBuffer_Release(&view_);
  }

  // Asks `object` for its buffer as `flags` describe; false, with the
  // exporter's exception set, when it refuses.
  bool acquire(PyObject* object, int flags) noexcept {
    if (held_) PyBuffer_Release(&view_);
    held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
    return held_;
  }

  const Py_buffer& view() const noexcept { return view_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace tolvern::binding
