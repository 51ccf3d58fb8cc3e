// The FastBinaryReader class object.
#pragma once

#include "binding/py_error.hpp"
#include "binding/ref.hpp"

namespace tolvern::module {

// The class of the calling interpreter, created on the first call there and the
// same object on every later one, until that interpreter finishes.
binding::PyResult<binding::Ref> reader_class();

}  // namespace tolvern::module
