// FastBinaryReader as Python sees it: construction, the claim each call holds,
// and the methods that turn the cursor's values into Python objects.
#include "reader/reader_type.hpp"

#include <Python.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "binding/binder.hpp"
#include "binding/claim.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "docs.hpp"
#include "reader/cursor.hpp"
#include "reader/text.hpp"

namespace tolvern::reader {
namespace {

using binding::Bound;
using binding::Claim;
using binding::PyResult;
using binding::PyStatus;
using binding::Ref;
using binding::Signature;
using binding::made;

// What one Python reader owns. It has no default constructor, so a reader's state comes into being
// only with its cursor and its choice of table already settled.
struct ReaderState {
  explicit ReaderState(Cursor cursor, std::optional<binding::StringList> names)
      : cursor(std::move(cursor)), names(std::move(names)) {}
  // Methods and the position property take a claim on this counter before they touch the cursor or
  // the names, so a new entry point has to do the same.
  binding::ClaimCounter claims{0};
  Cursor cursor;
  std::optional<binding::StringList> names;  // absent until a table is given; then only replaced
};

// The object header has to come first: the interpreter reaches the reference count and the type
// through a PyObject* to the same address that state_of casts back.
struct ReaderObject {
  PyObject_HEAD
  ReaderState state;  // constructed in place after the interpreter allocates the object
};

// Holds the reference that creating the class returned. It is set before reader_class() hands the
// class out, so it is not null by the time an instance can exist for is_reader to test.
std::atomic<PyTypeObject*> reader_type{nullptr};
// Zero-initialised as a static, which is the unlocked state of a PyMutex.
PyMutex reader_type_lock;

// ---------------------------------------------------------------- calls

bool is_reader(PyObject* self) { return PyObject_TypeCheck(self, reader_type.load(std::memory_order_relaxed)); }
// Casts without checking, so the caller must have passed is_reader first or, as in reader_new,
// know where the object came from.
ReaderState& state_of(PyObject* self) { return reinterpret_cast<ReaderObject*>(self)->state; }

// Kept out of line and marked cold so that building the message adds no code to the fast path of
// each method wrapper.
[[gnu::cold, gnu::noinline]] binding::PyError not_a_reader(PyObject* self) {
  return binding::PyError(PyExc_TypeError,
                          "'" + binding::type_name(self) + "' object is not an instance of 'FastBinaryReader'");
}

using binding::Use;

// A method without arguments: check the receiver, claim the reader, run `body`.
template <Use use, auto body>
PyObject* method_without_arguments(PyObject* self, PyObject*) noexcept {
  return binding::guarded([&]() -> PyResult<Ref> {
    // This has to precede state_of, which would otherwise read some other object's memory as a
    // claim counter.
    if (!is_reader(self)) [[unlikely]] return std::unexpected(not_a_reader(self));
    Claim claim;
    // `use` is shared for calls that only look at the reader, such as size, and exclusive for the
    // rest. The claim is a local of this lambda, so it lasts until `body` has also built its
    // Python result.
    if (!claim.take<use>(state_of(self).claims)) [[unlikely]] return std::unexpected(Claim::refused<use>());
    return body(state_of(self));
  });
}

// A method with arguments: bind them, check the receiver, claim the reader,
// then let `body` convert them and do its work.
template <const Signature& signature, auto body>
PyObject* method_with_arguments(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return binding::guarded([&]() -> PyResult<Ref> {
    // Binding comes first, so a call with both wrong arguments and a wrong receiver reports the
    // arguments.
    auto bound = binding::bind(signature, args, nargsf, kwnames);
    if (!bound) return std::unexpected(std::move(bound.error()));
    if (!is_reader(self)) return std::unexpected(not_a_reader(self));
    Claim claim;
    if (!claim.take<Use::exclusive>(state_of(self).claims)) return std::unexpected(Claim::refused<Use::exclusive>());
    // The body converts its arguments with the exclusive claim already held, unlike set_position,
    // which converts first. Python code run by such a conversion therefore meets a claimed reader.
    return body(state_of(self), *bound);
  });
}

// ---------------------------------------------------------------- results

template <class T>
PyObject* to_python(T value) {
  // Tested first so that a bool becomes True or False; the last branch would accept it as well and
  // give 1 or 0.
  if constexpr (std::is_same_v<T, bool>) {
    return PyBool_FromLong(value);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return PyFloat_FromDouble(static_cast<double>(value));  // exact widening of a float
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // Needs its own branch because the signed cast below would turn 2**64 - 1 into -1. Narrower
    // unsigned types fit in int64_t, so a uint32_t of 4294967295 keeps its value there.
    return PyLong_FromUInt64(value);
  } else {
    return PyLong_FromInt64(static_cast<std::int64_t>(value));
  }
}

// Joins the cursor's results to Python's: a failed read hands on its own error, and no object is
// made for it.
template <class T>
PyResult<Ref> python_value(Result<T>&& value) {
  if (!value) [[unlikely]] return std::unexpected(std::move(value.error()));
  return made(to_python(*value));
}

// An ASCII str of `length` chars written in place by `write`.
template <class Write>
PyResult<Ref> ascii_text(std::uint64_t length, Write write) {
  // Checked before the cast, which would make a larger length negative.
  if (length > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return binding::error(PyExc_MemoryError, "");
  // A maximum character of 127 selects the compact ASCII form, one byte per character. `write`
  // must fill exactly `length` bytes, all below 0x80, and nothing when the length is 0.
  auto text = made(PyUnicode_New(static_cast<Py_ssize_t>(length), 127));
  if (text) write(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text->get())));
  return text;
}

// Copies the text out of the reader's data into a new str. An absent string becomes None, so
// callers that must not pass None on, read_strings_array and read_name, test for it before they
// call.
PyResult<Ref> decoded(const StringBody& body) {
  const char* start = reinterpret_cast<const char*>(body.text.data());
  auto length = static_cast<Py_ssize_t>(body.text.size());
  switch (body.encoding) {
    case StringBody::Encoding::absent:
      return Ref::borrow(Py_None);
    case StringBody::Encoding::utf8:
      // ASCII, the common case, is its own text: one copy into a new str, no decoder.
      if (is_ascii(body.text)) {
        return ascii_text(body.text.size(), [&](char* out) { std::memcpy(out, start, body.text.size()); });
      }
      // With "replace", malformed bytes become U+FFFD instead of raising.
      return made(PyUnicode_DecodeUTF8(start, length, "replace"));
    case StringBody::Encoding::utf16le: {
      int byte_order = -1;  // little-endian, and a leading BOM is text, not a marker
      // The bytes FF FE 41 00 give two characters, U+FEFF and "A". With a byte order of 0 the
      // decoder would drop the first as a marker.
      return made(PyUnicode_DecodeUTF16(start, length, "replace", &byte_order));
    }
  }
  // Reached only if the encoding holds none of the values handled above, as each case returns.
  return binding::error(PyExc_SystemError, "unknown string encoding");
}

// ---------------------------------------------------------------- methods

template <class T>
PyResult<Ref> read_value(ReaderState& r) {
  return python_value(r.cursor.read<T>());
}
template <class T>
PyResult<Ref> peek_value(ReaderState& r) {
  return python_value(r.cursor.peek<T>());
}

// Reads a uint8_t and not a bool, since a C++ bool may hold only 0 or 1 while the data may hold
// any byte: 0 gives False, and 1, 2 or 0xFF give True.
PyResult<Ref> read_boolean(ReaderState& r) {
  auto byte = r.cursor.read<std::uint8_t>();
  if (!byte) [[unlikely]] return std::unexpected(std::move(byte.error()));
  // Picked by index rather than by a branch, which random data would mispredict.
  PyObject* const truth[] = {Py_False, Py_True};
  return Ref::borrow(truth[*byte != 0]);
}

PyResult<Ref> size(ReaderState& r) { return made(to_python(r.cursor.size())); }
PyResult<Ref> has_more(ReaderState& r) { return made(to_python(r.cursor.has_more())); }

PyResult<Ref> read_string(ReaderState& r) {
  auto body = r.cursor.read_string();
  if (!body) [[unlikely]] return std::unexpected(std::move(body.error()));
  return decoded(*body);
}

// Absent strings are left out, not added as None, so the list can be shorter than the stored
// count: a count of 3 with the second string absent gives two items. An error drops the partial
// list, and nothing here moves the position back.
PyResult<Ref> read_strings_array(ReaderState& r) {
  auto count = r.cursor.read_uint32();
  if (!count) return std::unexpected(std::move(count.error()));
  auto list = made(PyList_New(0));  // the count comes from the data, so nothing is reserved from it
  if (!list) return list;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto body = r.cursor.read_string();
    if (!body) return std::unexpected(std::move(body.error()));
    if (body->encoding == StringBody::Encoding::absent) continue;
    auto text = decoded(*body);
    if (!text) return text;
    // PyList_Append takes its own reference, so `text` still releases its one at the end of each
    // pass.
    if (PyList_Append(list->get(), text->get()) < 0) return binding::fetched();
  }
  return list;
}

PyResult<Ref> read_uuid_as_string(ReaderState& r) {
  auto bytes = r.cursor.take(kUuidBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // format_uuid checks no bounds: it writes two digits for each of the 16 bytes and 4 dashes, 36
  // characters, and the length given here must match that.
  return ascii_text(kUuidTextLength, [&](char* out) { format_uuid(bytes->data(), out); });
}

// The count of read_bytes, skip_bytes and read_bytes_as_hex.
constexpr const char* count_names[] = {"count"};
// The signatures that use this make the argument required, so bound[0] is present here.
PyResult<std::uint64_t> count_of(const Bound& bound) {
  return binding::argument("count", binding::to_u64, bound[0]);
}

PyResult<Ref> read_bytes(ReaderState& r, const Bound& bound) {
  auto count = count_of(bound);
  if (!count) return std::unexpected(std::move(count.error()));
  auto bytes = r.cursor.take(*count);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Copies the bytes, so the result does not depend on the reader afterwards.
  return made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes->data()),
                                        static_cast<Py_ssize_t>(bytes->size())));
}

// Unlike take, skip gives back nothing that is checked here, so the only error this body returns
// is that of the count.
PyResult<Ref> skip_bytes(ReaderState& r, const Bound& bound) {
  auto count = count_of(bound);
  if (!count) return std::unexpected(std::move(count.error()));
  r.cursor.skip(*count);
  return Ref::borrow(Py_None);
}

PyResult<Ref> read_bytes_as_hex(ReaderState& r, const Bound& bound) {
  auto count = count_of(bound);
  if (!count) return std::unexpected(std::move(count.error()));
  auto bytes = r.cursor.take(*count);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The length must equal what format_hex writes. It is computed from the bytes actually taken,
  // not from the requested count, so the data has already bounded it.
  return ascii_text(hex_text_length(bytes->size()), [&](char* out) { format_hex(*bytes, out); });
}

constexpr const char* names_names[] = {"names"};
// The list is converted in full before it is assigned, so a failed conversion leaves the old table
// in place. An empty list still counts as a table: read_name then reads ids and finds none of
// them.
PyResult<Ref> set_name_table(ReaderState& r, const Bound& bound) {
  auto names = binding::argument("names", binding::to_string_list, bound[0]);
  if (!names) return std::unexpected(std::move(names.error()));
  r.names = std::move(*names);
  return Ref::borrow(Py_None);
}

constexpr const char* default_names[] = {"default"};
// Has two formats: without a table a name is a stored string, with one it is a 32-bit id followed
// by another 32-bit int. With the names ['a', 'b'], the bytes 01 00 00 00 00 00 00 00 give id 1
// and so 'b', and use up all eight bytes.
PyResult<Ref> read_name(ReaderState& r, const Bound& bound) {
  // Converted before anything is read, so an unusable default leaves the position where it was.
  auto fallback = binding::argument("default", binding::to_optional_text, bound[0]);
  if (!fallback) return std::unexpected(std::move(fallback.error()));
  if (!r.names) {
    auto body = r.cursor.read_string();
    if (!body) return std::unexpected(std::move(body.error()));
    // Only an absent string falls through to the default; any other is returned, whatever its
    // text.
    if (body->encoding != StringBody::Encoding::absent) return decoded(*body);
    if (*fallback) return std::move(*fallback);
    return binding::error(PyExc_ValueError, "Name is None and no default provided");
  }
  auto id = r.cursor.read_uint32();
  if (!id) return std::unexpected(std::move(id.error()));
  Ref name;
  // The id comes from the data and may be anything up to 2**32 - 1, so it is compared with the
  // table's size before it is used as an index.
  if (*id < r.names->size()) {
    name = Ref::borrow((*r.names)[*id].get());
  } else if (*fallback) {
    name = std::move(*fallback);
  } else {
    // Returns before the int after the id is read, so the position then stands just behind the id.
    return binding::error(PyExc_ValueError, "Name with id " + std::to_string(*id) + " not found");
  }
  // Read only to move past the second half of the record; its value is ignored. If it cannot be
  // read, the call fails although the name was found.
  if (auto zero = r.cursor.read_int(); !zero) return std::unexpected(std::move(zero.error()));
  return name;
}

// The two numbers are how many parameters there are and how many of them are required. These
// objects have static storage because method_with_arguments takes its signature as a reference
// template argument.
constexpr Signature read_bytes_signature{"FastBinaryReader.read_bytes()", count_names, 1, 1};
constexpr Signature skip_bytes_signature{"FastBinaryReader.skip_bytes()", count_names, 1, 1};
constexpr Signature read_bytes_as_hex_signature{"FastBinaryReader.read_bytes_as_hex()", count_names, 1, 1};
constexpr Signature set_name_table_signature{"FastBinaryReader.set_name_table()", names_names, 1, 1};
// Nothing is required here, so bound[0] may be null when read_name converts it.
constexpr Signature read_name_signature{"FastBinaryReader.read_name()", default_names, 1, 0};

template <Use use, auto body>
constexpr PyMethodDef no_arguments(const char* name, const char* doc) {
  // With METH_NOARGS the interpreter itself rejects arguments and passes null as the second
  // parameter, which the wrapper leaves unnamed.
  return {name, method_without_arguments<use, body>, METH_NOARGS, doc};
}
template <const Signature& signature, auto body>
constexpr PyMethodDef with_arguments(const char* name, const char* doc) {
  // The flags must match the wrapper's real four-parameter form, as the casts hide it from the
  // compiler. Going through void (*)() avoids the warning about casting between unlike function
  // types.
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(method_with_arguments<signature, body>)),
          METH_FASTCALL | METH_KEYWORDS, doc};
}
constexpr auto X = Use::exclusive;  // most methods hold the reader exclusively

// Each entry makes its own wrapper from a body and a claim mode. The type refers to this table
// after it is made, so the table must be static, and the null entry ends it.
PyMethodDef methods[] = {
    no_arguments<Use::shared, size>("size", docs::size),
    no_arguments<Use::shared, has_more>("has_more", docs::has_more),
    no_arguments<X, read_value<std::int32_t>>("read_int", docs::read_int),
    no_arguments<X, read_value<std::uint32_t>>("read_uint32", docs::read_uint32),
    no_arguments<X, read_value<std::uint16_t>>("read_uint16", docs::read_uint16),
    no_arguments<X, read_value<std::uint64_t>>("read_uint64", docs::read_uint64),
    no_arguments<X, read_value<std::int64_t>>("read_int64", docs::read_int64),
    no_arguments<X, read_value<std::int16_t>>("read_short", docs::read_short),
    no_arguments<X, read_value<std::uint8_t>>("read_byte", docs::read_byte),
    no_arguments<X, read_value<std::uint8_t>>("read_unsigned_byte", docs::read_unsigned_byte),
    no_arguments<X, read_value<float>>("read_float", docs::read_float),
    no_arguments<X, read_value<double>>("read_double", docs::read_double),
    no_arguments<X, read_boolean>("read_boolean", docs::read_boolean),
    with_arguments<read_bytes_signature, read_bytes>("read_bytes", docs::read_bytes),
    with_arguments<skip_bytes_signature, skip_bytes>("skip_bytes", docs::skip_bytes),
    no_arguments<X, read_string>("read_string", docs::read_string),
    with_arguments<read_name_signature, read_name>("read_name", docs::read_name),
    no_arguments<X, peek_value<std::int32_t>>("peek_int", docs::peek_int),
    no_arguments<X, peek_value<std::uint8_t>>("peek_byte", docs::peek_byte),
    no_arguments<X, peek_value<std::uint16_t>>("peek_u16", docs::peek_u16),
    no_arguments<X, read_uuid_as_string>("read_uuid_as_string", docs::read_uuid_as_string),
    with_arguments<read_bytes_as_hex_signature, read_bytes_as_hex>("read_bytes_as_hex", docs::read_bytes_as_hex),
    no_arguments<X, read_strings_array>("read_strings_array", docs::read_strings_array),
    with_arguments<set_name_table_signature, set_name_table>("set_name_table", docs::set_name_table),
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- position

PyResult<Ref> position(ReaderState& r) { return made(to_python(r.cursor.position())); }

PyObject* get_position(PyObject* self, void*) noexcept {
  // The wrapper ignores its second parameter, so null will do and the getter shares the methods'
  // checks.
  return method_without_arguments<Use::shared, position>(self, nullptr);
}

int set_position(PyObject* self, PyObject* value, void*) noexcept {
  return binding::guarded_status([&]() -> PyStatus {
    if (!is_reader(self)) return std::unexpected(not_a_reader(self));
    // The interpreter calls the setter with a null value for `del reader.position`.
    if (value == nullptr) return binding::error(PyExc_AttributeError, "property has no deleter");
    // The value is converted before the reader is claimed, so its __index__ may use the reader.
    auto position = binding::argument("pos", binding::to_u64, value);
    if (!position) return std::unexpected(std::move(position.error()));
    Claim claim;
    if (!claim.take<Use::exclusive>(state_of(self).claims)) return std::unexpected(Claim::refused<Use::exclusive>());
    state_of(self).cursor.set_position(*position);
    return {};
  });
}

PyGetSetDef properties[] = {
    {"position", get_position, set_position, docs::position, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- lifetime

constexpr const char* constructor_names[] = {"data", "name_table"};
constexpr Signature constructor_signature{"FastBinaryReader.__new__()", constructor_names, 2, 1};

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  // Converts everything before allocating. Once the object exists, dropping it runs
  // reader_dealloc, which destroys the state, so no step that can fail may stand between the
  // allocation and the construction of that state.
  return binding::guarded([&]() -> PyResult<Ref> {
    auto bound = binding::bind(constructor_signature, args, kwargs);
    if (!bound) return std::unexpected(std::move(bound.error()));
    auto data = binding::argument("data", binding::to_bytes, (*bound)[0]);
    if (!data) return std::unexpected(std::move(data.error()));
    std::optional<binding::StringList> names;
    // Null means the argument was left out; it and None both give a reader without a table, which
    // reads names as strings.
    if (PyObject* table = (*bound)[1]; table != nullptr && table != Py_None) {
      auto converted = binding::argument("name_table", binding::to_string_list, table);
      if (!converted) return std::unexpected(std::move(converted.error()));
      names = std::move(*converted);
    }
    Cursor cursor(*data);
    auto self = made(type->tp_alloc(type, 0));
    if (!self) return self;
    // tp_alloc only zeroes the memory and runs no C++ constructor, so the state is built in place
    // here.
    new (&reinterpret_cast<ReaderObject*>(self->get())->state) ReaderState(std::move(cursor), std::move(names));
    return self;
  });
}

// The state goes first, while its memory is still valid. The type is fetched before tp_free, as
// `self` cannot be read afterwards, and released last because its tp_free is still needed.
void reader_dealloc(PyObject* self) noexcept {
  reinterpret_cast<ReaderObject*>(self)->state.~ReaderState();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types hold their type
}

PyType_Slot reader_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::reader)},
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {0, nullptr},
};

// The part before the last dot becomes __module__. The default flags omit Py_TPFLAGS_BASETYPE, so
// Python code cannot subclass the reader.
PyType_Spec reader_spec = {"builtins.FastBinaryReader", sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT, reader_slots};

}  // namespace

// Checks twice around the lock: once the class exists, callers take the lock-free path, and the
// lock is needed only while it may still have to be made.
PyResult<Ref> reader_class() {
  if (PyTypeObject* existing = reader_type.load(std::memory_order_acquire)) {
    return Ref::borrow(reinterpret_cast<PyObject*>(existing));
  }
  PyMutex_Lock(&reader_type_lock);
  // Looked up again because another thread may have stored the class while this one waited for the
  // lock.
  PyTypeObject* type = reader_type.load(std::memory_order_acquire);
  Ref failure;
  if (type == nullptr) {
    // Made once per process and never released: every import adds the same class.
    type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&reader_spec));
    if (type != nullptr) {
      // Stored only when complete; the release pairs with the acquire above, so a thread that sees
      // the pointer also sees the finished type.
      reader_type.store(type, std::memory_order_release);
    } else {
      // Takes the exception out of the thread's error indicator, which leaves it clear, and keeps
      // it as the cause of the RuntimeError below.
      failure = Ref::steal(PyErr_GetRaisedException());
    }
  }
  PyMutex_Unlock(&reader_type_lock);
  if (type != nullptr) return Ref::borrow(reinterpret_cast<PyObject*>(type));
  binding::PyError error(PyExc_RuntimeError, "An error occurred while initializing class FastBinaryReader");
  return std::unexpected(std::move(error).caused_by(std::move(failure)));
}

}  // namespace tolvern::reader
