// The module's six functions over whole buffers, in the order they are added.
#pragma once

#include <Python.h>

#include <span>

namespace tolvern::module {

std::span<PyMethodDef> module_functions();

}  // namespace tolvern::module
