#include "binding/binder.hpp"

#include <string>

namespace tolvern::binding {
namespace {

std::unexpected<PyError> too_many_positional(const Signature& s, std::size_t given) {
  std::string message = std::string(s.display) + " takes ";
  if (s.required == s.total) {
    message += std::to_string(s.total);
  } else {
    message += "from " + std::to_string(s.required) + " to " + std::to_string(s.total);
  }
  message += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  return error(PyExc_TypeError, std::move(message));
}

std::unexpected<PyError> missing_required(const Signature& s, const Bound& bound) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.required; ++i) count += bound[i] == nullptr;
  std::string list;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < s.required; ++i) {
    if (bound[i] != nullptr) continue;
    ++listed;
    if (listed > 1) list += count == 2 ? " and " : (listed == count ? ", and " : ", ");
    list += std::string("'") + s.names[i] + "'";
  }
  return error(PyExc_TypeError, std::string(s.display) + " missing " + std::to_string(count) +
                                    (count == 1 ? " required positional argument: " : " required positional arguments: ") +
                                    list);
}

// Places one keyword argument; fails when its name is taken or unknown.
PyStatus place_keyword(const Signature& s, Bound& bound, PyObject* keyword, PyObject* value) {
  for (std::size_t i = 0; i < s.total; ++i) {
    if (PyUnicode_EqualToUTF8(keyword, s.names[i]) == 0) continue;
    if (bound[i] != nullptr) {
      return error(PyExc_TypeError,
                   std::string(s.display) + " got multiple values for argument '" + s.names[i] + "'");
    }
    bound[i] = value;
    return {};
  }
  return error(PyExc_TypeError, std::string(s.display) + " got an unexpected keyword argument '" +
                                    utf8_or(keyword, "<unprintable>") + "'");
}

PyStatus bind_positional(const Signature& s, Bound& bound, PyObject* const* args, std::size_t given) {
  if (given > s.total) return too_many_positional(s, given);
  for (std::size_t i = 0; i < given; ++i) bound[i] = args[i];
  return {};
}

PyResult<Bound> complete(const Signature& s, const Bound& bound) {
  for (std::size_t i = 0; i < s.required; ++i) {
    if (bound[i] == nullptr) return missing_required(s, bound);
  }
  return bound;
}

}  // namespace

PyResult<Bound> bind(const Signature& s, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  Bound bound{};
  auto given = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  if (auto placed = bind_positional(s, bound, args, given); !placed) return std::unexpected(std::move(placed.error()));
  if (kwnames != nullptr) {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
      auto placed = place_keyword(s, bound, PyTuple_GET_ITEM(kwnames, k), args[given + static_cast<std::size_t>(k)]);
      if (!placed) return std::unexpected(std::move(placed.error()));
    }
  }
  return complete(s, bound);
}

PyResult<Bound> bind(const Signature& s, PyObject* args, PyObject* kwargs) {
  Bound bound{};
  auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  if (auto placed = bind_positional(s, bound, &PyTuple_GET_ITEM(args, 0), given); !placed) {
    return std::unexpected(std::move(placed.error()));
  }
  if (kwargs != nullptr) {
    Py_ssize_t cursor = 0;
    PyObject* keyword = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &cursor, &keyword, &value)) {
      if (auto placed = place_keyword(s, bound, keyword, value); !placed) {
        return std::unexpected(std::move(placed.error()));
      }
    }
  }
  return complete(s, bound);
}

}  // namespace tolvern::binding
