// The one owner of a buffer that an object exports: every way out of a scope
// releases the export (which, for a bytearray, also lets it be resized again).
#pragma once

#include <Python.h>

namespace tolvern::binding {

class BufferExport {
 public:
  // Asks `object` for its buffer as `flags` describe; when it refuses, the
  // exporter's exception is set and nothing is held.
  BufferExport(PyObject* object, int flags) noexcept : held_(PyObject_GetBuffer(object, &view_, flags) == 0) {}
  BufferExport(const BufferExport&) = delete;
  BufferExport& operator=(const BufferExport&) = delete;
  ~BufferExport() {
    if (held_) PyBuffer_Release(&view_);
  }

  bool held() const noexcept { return held_; }
  const Py_buffer& view() const noexcept { return view_; }

 private:
  Py_buffer view_{};
  bool held_;
};

}  // namespace tolvern::binding
