// The Layout class object.
#pragma once

#include "binding/py_error.hpp"
#include "binding/ref.hpp"

namespace tolvern::module::layout {

// The class of the calling interpreter, made on the first call there and the
// same object on every later one, until that interpreter finishes.
binding::PyResult<binding::Ref> layout_class();

}  // namespace tolvern::module::layout
