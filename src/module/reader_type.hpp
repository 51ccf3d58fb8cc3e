// The FastBinaryReader class object.
#pragma once

#include "binding/py_error.hpp"
#include "binding/ref.hpp"

namespace tolvern::module {

// The class, created on the first call in the process and the same object on every later one.
binding::PyResult<binding::Ref> reader_class();

}  // namespace tolvern::module
