// A program that embeds the interpreter and starts it three times in one
// process, using the package's modules in each round: a reader with a name
// read, a search, a decompression and a record layout. Each round's interpreter must get classes of
// its own; one kept from an earlier round would point at objects that round's
// shutdown freed. The package is found through PYTHONPATH.
#include <Python.h>

#include <cstdio>

namespace {

constexpr const char* kRound = R"(
import tolvern_fast._native as m
r = m.FastBinaryReader(b'\x01\x00\x00\x00\x00\x00\x00\x00', ['a', 'b'])
assert r.read_name() == 'b'
assert m.find_all_patterns(b'abcab', b'ab') == [0, 3]
assert m.wildcard_decompress(b'x\xf3y') == b'x\x00\x00\x00y'
from tolvern_fast import Layout
assert Layout('read_name', 'read_uint16').read(m.FastBinaryReader(b'\x02\x00\x00\x00hi\x07\x00')) == ('h', 7)
try:
    r.read_int()
except IndexError:
    pass
else:
    raise AssertionError('a read past the end must fail')
)";

}  // namespace

int main() {
  for (int round = 0; round < 3; ++round) {
    Py_Initialize();
    const int failed = PyRun_SimpleString(kRound);
    if (Py_FinalizeEx() < 0 || failed != 0) {
      std::fprintf(stderr, "restarts: round %d failed\n", round + 1);
      return 1;
    }
  }
  std::puts("restarts: three rounds of the interpreter, each with the package");
  return 0;
}
