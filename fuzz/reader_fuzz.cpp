// Fuzz target: a reader driven by a little program of reads taken from the input.
// Input: one byte n, then n bytes of buffer, then the program: each byte selects a
// read; some take an operand from the following bytes.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/cursor.hpp"
#include "core/text.hpp"
#include "oracles.hpp"

namespace {

using tolvern::core::ByteSpan;
using tolvern::core::Cursor;
using tolvern::core::StringBody;

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void read_and_check(Cursor& cursor, ByteSpan buffer, bool peek) {
  std::uint64_t before = cursor.position();
  auto value = peek ? cursor.peek<T>() : cursor.read<T>();
  bool fits = before <= buffer.size() && sizeof(T) <= buffer.size() - before;
  check(value.has_value() == fits);
  if (!value) {
    check(cursor.position() == before);
    check(value.error().kind() == tolvern::core::ErrorKind::index);
    return;
  }
  // The value's bits against the bytes read as little-endian, so that a
  // big-endian build checks the byte swap.
  using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
               std::conditional_t<sizeof(T) == 2, std::uint16_t,
               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  check(std::bit_cast<Bits>(*value) == tolvern::oracles::little_endian(buffer.data() + before, sizeof(T)));
  check(cursor.position() == before + (peek ? 0 : sizeof(T)));
}

// The scan of a string's UTF-16 units against a plain one, and the
// characters written for a str of the width it finds.
void check_utf16(ByteSpan units) {
  const tolvern::oracles::Utf16Text plain = tolvern::oracles::utf16_text(units);
  const tolvern::core::Utf16Scan scan = tolvern::core::scan_utf16(units);
  check(scan.largest == plain.largest && scan.surrogates == plain.surrogates);
  if (plain.surrogates) return;
  if (plain.largest < 0x100) {
    std::vector<std::uint8_t> narrowed(plain.units.size());
    tolvern::core::narrow_utf16(units, narrowed.data());
    check(std::equal(plain.units.begin(), plain.units.end(), narrowed.begin()));
  } else {
    std::vector<std::uint16_t> copied(plain.units.size());
    tolvern::core::copy_utf16(units, copied.data());
    check(copied == plain.units);
  }
}

std::uint64_t operand(const std::uint8_t*& program, const std::uint8_t* end) {
  std::uint64_t value = 0;
  std::size_t width = end - program < 8 ? static_cast<std::size_t>(end - program) : 8;
  std::memcpy(&value, program, width);
  program += width;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  std::size_t length = std::min<std::size_t>(input[0], size - 1);
  ByteSpan buffer(input + 1, length);
  Cursor cursor(buffer);
  check(cursor.size() == length);
  const std::uint8_t* program = input + 1 + length;
  const std::uint8_t* end = input + size;
  char text[64];
  while (program < end) {
    std::uint8_t op = *program++;
    std::uint64_t before = cursor.position();
    switch (op % 12) {
      case 0: read_and_check<std::uint8_t>(cursor, buffer, false); break;
      case 1: read_and_check<std::int16_t>(cursor, buffer, op & 0x80); break;
      case 2: read_and_check<std::int32_t>(cursor, buffer, op & 0x80); break;
      case 3: read_and_check<std::uint64_t>(cursor, buffer, false); break;
      case 4: read_and_check<float>(cursor, buffer, false); break;
      case 5: read_and_check<double>(cursor, buffer, false); break;
      case 6: {  // a run of bytes, of any count
        std::uint64_t count = op & 0x80 ? operand(program, end) : op >> 4;
        auto bytes = cursor.take(count);
        check(bytes.has_value() == (before <= length && count <= length - before));
        check(cursor.position() == before + (bytes ? count : 0));
        if (bytes && count <= 16) tolvern::core::format_hex(*bytes, text);
        break;
      }
      case 7: {
        auto body = cursor.read_string();
        if (!body) break;
        check(cursor.position() > before && cursor.position() <= length);
        // length, text, then a terminator (one byte or one unit) that is not part of the text
        std::uint64_t consumed = cursor.position() - before;
        switch (body->encoding) {
          case StringBody::Encoding::absent: check(consumed == 4 && body->text.empty()); break;
          case StringBody::Encoding::utf8: check(consumed == 4 + body->text.size() + 1); break;
          case StringBody::Encoding::utf16le:
            check(consumed == 4 + body->text.size() + 2 && body->text.size() % 2 == 0);
            check_utf16(body->text);
            break;
        }
        break;
      }
      case 8: {
        auto bytes = cursor.take(tolvern::core::kUuidBytes);
        if (bytes) tolvern::core::format_uuid(bytes->data(), text);
        break;
      }
      case 9: cursor.skip(operand(program, end)); check(cursor.position() >= before); break;
      case 10: cursor.set_position(op >> 4); break;
      case 11: check(cursor.has_more() == (before < length)); break;
    }
  }
  return 0;
}
