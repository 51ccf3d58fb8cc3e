// A callable's signature, read at compile time from its documentation string:
// the text signature line that the interpreter shows as __text_signature__
// is the one place where a parameter's name and default are written.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvern::binding {

// No callable has more parameters; the binder's fixed array of arguments has this size.
constexpr std::size_t kMaxParameters = 2;

struct Signature {
  std::string_view owner;  // "FastBinaryReader" for its methods and constructor; empty for functions
  std::string_view name;   // "read_bytes"; "__new__" for the constructor
  const char* doc;         // "read_bytes($self, count)\n--\n\nRead `count` bytes ..."
  std::array<std::string_view, kMaxParameters> parameters{};
  std::size_t total = 0;
  std::size_t required = 0;  // counted from the first parameter; the rest default to None

  // The name used in binding errors: "FastBinaryReader.read_bytes()", "read_name_id_at()".
  std::string display() const {
    return (owner.empty() ? std::string() : std::string(owner) + ".") + std::string(name) + "()";
  }
};

namespace detail {

constexpr std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Parses "name($self, a, b=None)" at the start of `doc`. Anything it cannot
// read, or a parameter past kMaxParameters, stops the compilation: a throw is
// not a constant expression.
constexpr Signature parse(std::string_view owner, std::string_view name, const char* doc) {
  const std::string_view text(doc);
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    throw "a documentation string must begin with its text signature";
  }
  Signature s{owner, name.empty() ? text.substr(0, open) : name, doc};
  std::string_view list = text.substr(open + 1, close - open - 1);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item == "$self") continue;
    if (s.total == kMaxParameters) throw "more parameters than kMaxParameters";
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (s.required != s.total) throw "a required parameter after an optional one";
      ++s.required;
    } else if (item.substr(equals) != "=None") {
      throw "the only default is None";
    }
    s.parameters[s.total++] = item.substr(0, equals);
  }
  return s;
}

}  // namespace detail

// A module function, documented as "name(params)\n--\n\n...".
consteval Signature function_signature(const char* doc) { return detail::parse({}, {}, doc); }
// A method of `owner`, documented as "name($self, params)\n--\n\n...".
consteval Signature method_signature(std::string_view owner, const char* doc) {
  return detail::parse(owner, {}, doc);
}
// The constructor of `owner`, documented as "Owner(params)\n--\n\n...", shown as "Owner.__new__()".
consteval Signature constructor_signature(std::string_view owner, const char* doc) {
  return detail::parse(owner, "__new__", doc);
}

// The callable's name as a C string, for the interpreter's method tables.
template <const Signature& s>
inline constexpr auto name_of = [] {
  std::array<char, s.name.size() + 1> text{};
  for (std::size_t i = 0; i < s.name.size(); ++i) text[i] = s.name[i];
  return text;
}();

}  // namespace tolvern::binding
