// The module's six functions over whole buffers, in the order they are added.
#pragma once

#include <Python.h>

#include <span>

namespace tolvern::bulk {

std::span<PyMethodDef> functions();

}  // namespace tolvern::bulk
