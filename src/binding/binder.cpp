/*
 * Turns a call's arguments into one slot per parameter, for both the vectorcall and the
 * tuple-and-dict conventions. Each entry point starts with null slots, fills them by position,
 * then by keyword, and finally checks that the required ones are filled. The slots hold borrowed
 * pointers, so the caller's arguments must outlive the result. The first failing step ends the
 * binding, so a surplus or unknown argument is reported before a missing one.
 */
#include "binding/binder.hpp"

#include <string>

namespace tolvern::binding {
namespace {

using Bound = std::array<PyObject*, kMaxParameters>;

[[gnu::cold, gnu::noinline]] std::unexpected<PyError> too_many_positional(const Signature& s, std::size_t given) {
  std::string message = s.display() + " takes ";
  if (s.required == s.total) {
    message += std::to_string(s.total);
  } else {
    // With one required parameter of two and three given, the text reads "takes from 1 to 2
    // positional arguments but 3 were given".
    message += "from " + std::to_string(s.required) + " to " + std::to_string(s.total);
  }
  message += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  return error(PyExc_TypeError, std::move(message));
}

// With at most two parameters the list is 'a' or 'a' and 'b'.
static_assert(kMaxParameters <= 2, "list three or more missing names as 'a', 'b', and 'c'");

[[gnu::cold, gnu::noinline]] std::unexpected<PyError> missing_required(const Signature& s, const Bound& bound) {
  std::size_t count = 0;
  std::string list;
  // Required parameters come first in the signature, so the scan stops at s.required and optional
  // ones are never listed.
  for (std::size_t i = 0; i < s.required; ++i) {
    if (bound[i] != nullptr) continue;
    if (count++ > 0) list += " and ";
    list += "'" + std::string(s.parameters[i]) + "'";
  }
  return error(PyExc_TypeError, s.display() + " missing " + std::to_string(count) +
                                    (count == 1 ? " required positional argument: " : " required positional arguments: ") +
                                    list);
}

// Places one keyword argument; fails when its name is taken or unknown.
PyStatus place_keyword(const Signature& s, Bound& bound, PyObject* keyword, PyObject* value) {
  for (std::size_t i = 0; i < s.total; ++i) {
    const std::string_view name = s.parameters[i];
    if (PyUnicode_EqualToUTF8AndSize(keyword, name.data(), static_cast<Py_ssize_t>(name.size())) == 0) continue;
    // A filled slot means the parameter was already given, by position or by an earlier keyword.
    if (bound[i] != nullptr) {
      return error(PyExc_TypeError, s.display() + " got multiple values for argument '" + std::string(name) + "'");
    }
    bound[i] = value;
    return {};
  }
  return error(PyExc_TypeError, s.display() + " got an unexpected keyword argument '" + utf8_or(keyword, "") + "'");
}

PyStatus bind_positional(const Signature& s, Bound& bound, PyObject* const* args, std::size_t given) {
  // Must come before the copy: it keeps the loop within the slots the signature has.
  if (given > s.total) return too_many_positional(s, given);
  for (std::size_t i = 0; i < given; ++i) bound[i] = args[i];
  return {};
}

PyResult<Arguments> complete(const Signature& s, const Bound& bound) {
  for (std::size_t i = 0; i < s.required; ++i) {
    if (bound[i] == nullptr) return missing_required(s, bound);
  }
  return Arguments(s, bound);
}

}  // namespace

PyResult<Arguments> bind_any(const Signature& s, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  Bound bound{};
  // The raw count may carry the vectorcall offset flag in its top bit, which PyVectorcall_NARGS
  // removes.
  auto given = static_cast<std::size_t>(PyVectorcall_NARGS(static_cast<std::size_t>(nargsf)));
  if (auto placed = bind_positional(s, bound, args, given); !placed) return failure_of(placed);
  if (kwnames != nullptr) {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
      // Keyword values follow the positional ones in the same array: with two given by position,
      // the first keyword's value is args[2].
      auto placed = place_keyword(s, bound, PyTuple_GET_ITEM(kwnames, k), args[given + static_cast<std::size_t>(k)]);
      if (!placed) return failure_of(placed);
    }
  }
  return complete(s, bound);
}

PyResult<Arguments> bind(const Signature& s, PyObject* args, PyObject* kwargs) {
  Bound bound{};
  auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  if (auto placed = bind_positional(s, bound, &PyTuple_GET_ITEM(args, 0), given); !placed) return failure_of(placed);
  if (kwargs != nullptr) {
    Py_ssize_t cursor = 0;
    PyObject* keyword = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next lends its references and needs the dict unchanged during the walk; placing a
    // keyword only writes to the slots.
    while (PyDict_Next(kwargs, &cursor, &keyword, &value)) {
      if (auto placed = place_keyword(s, bound, keyword, value); !placed) return failure_of(placed);
    }
  }
  return complete(s, bound);
}

}  // namespace tolvern::binding
