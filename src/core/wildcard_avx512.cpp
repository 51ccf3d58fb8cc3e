// The wildcard decoder's vector kernel, for processors with AVX-512 (F, BW,
// VBMI, VBMI2): windows of 64 input bytes are classified by vector compares,
// and most of the output is placed by vector compress and expand.
//
// Every byte of a window is a unit, which makes one output byte V, or not:
//
//   literal, or the data byte of F0    unit, V = the byte
//   F0                                 makes nothing
//   F1 x                               F1: unit, V = F0 | x >> 4;  x: unit, V = F0 | x & 0F
//   F2 to FE                           a gap: its low nibble's count of zero bytes
//   FF a b                             FF: the 11-byte frame, 3 zeros, a, 3 zeros, b, 3 zeros,
//                                      in which a and b are units (their V the byte)
//
// A chunk's units are compressed into one list. The zero runs and FFs (the
// events) are placed by prefix sums of what each byte makes, and each writes
// its frame, 16 bytes that mark its gaps, into a map of the chunk's output at
// its place; then the output is made 64 bytes at a time by expanding the
// units into the map's unmarked bytes. Chunks of literals, F0 and F1 alone
// skip the map: their output is the units. After a chunk with few tokens,
// the next is decoded one token at a time, its literals copied a window at
// a time.
#include "core/wildcard_windows.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <bit>
#endif

namespace tolvern::core::wildcard {

#if defined(__x86_64__)

namespace {

#define TOLVERN_AVX512 gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")

// A window's token starts by kind, and the data bytes that need their own
// treatment (those of F1 and FF, including ones of a token that started in
// the window before).
struct WindowTokens {
  std::uint64_t escapes, nibble_pairs, zero_runs, framed_pairs;
  std::uint64_t nibble_data, framed_data;
};

// The WindowTokens of a chunk's windows, field by field.
struct alignas(64) ChunkTokens {
  std::uint64_t escapes[kChunkWindows], nibble_pairs[kChunkWindows], zero_runs[kChunkWindows];
  std::uint64_t framed_pairs[kChunkWindows], nibble_data[kChunkWindows], framed_data[kChunkWindows];

  WindowTokens operator[](std::size_t k) const {
    return {escapes[k], nibble_pairs[k], zero_runs[k], framed_pairs[k], nibble_data[k], framed_data[k]};
  }
};

[[TOLVERN_AVX512]] inline __m512i bytes(std::uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }

// The token starts of a chunk's windows, found eight windows at a time: bit
// masks of eight windows are the 64-bit lanes of a vector, on which the
// masks' arithmetic of window_starts runs as it would on one. Only the
// number of data bytes carried from each window to the next passes from
// lane to lane, one window at a time.
struct alignas(64) ChunkMasks {
  std::uint64_t control[kChunkWindows], consuming[kChunkWindows], framed[kChunkWindows], nibble[kChunkWindows];
  std::uint64_t lead[kChunkWindows], carried[kChunkWindows];  // the consuming leaders, the carried data bytes
  std::uint64_t carried_nibble[kChunkWindows], carried_framed[kChunkWindows];  // what each window passes on
};

[[TOLVERN_AVX512]] inline __m512i load_lanes(const std::uint64_t* lanes) { return _mm512_load_si512(lanes); }

[[TOLVERN_AVX512]] inline __m512i alternate_in_runs_x8(__m512i consuming) {
  const __m512i even = _mm512_set1_epi64(static_cast<long long>(kEvenBits));
  const __m512i starts = _mm512_andnot_si512(_mm512_slli_epi64(consuming, 1), consuming);
  const __m512i odd_runs = _mm512_andnot_si512(_mm512_add_epi64(consuming, _mm512_andnot_si512(even, starts)), consuming);
  return _mm512_and_si512(consuming, _mm512_xor_si512(even, odd_runs));
}

[[TOLVERN_AVX512]] inline __mmask8 consistent_x8(__m512i guess, __m512i consuming, __m512i framed) {
  const __m512i data = _mm512_or_si512(_mm512_slli_epi64(guess, 1), _mm512_slli_epi64(_mm512_and_si512(guess, framed), 2));
  return _mm512_cmpeq_epi64_mask(_mm512_andnot_si512(data, consuming), guess);
}

// consuming_leaders for eight windows: the guess and the first two rounds
// of its mending for all, the rest (rare) one window at a time.
[[TOLVERN_AVX512]] inline void leaders_x8(ChunkMasks& m, std::size_t at) {
  const __m512i consuming = load_lanes(m.consuming + at), framed = load_lanes(m.framed + at);
  const __m512i guess = alternate_in_runs_x8(consuming);
  const __mmask8 first = consistent_x8(guess, consuming, framed);
  const __m512i once = alternate_in_runs_x8(
      _mm512_andnot_si512(_mm512_slli_epi64(_mm512_and_si512(guess, framed), 2), consuming));
  const __mmask8 second = consistent_x8(once, consuming, framed);
  const __m512i twice = alternate_in_runs_x8(
      _mm512_andnot_si512(_mm512_slli_epi64(_mm512_and_si512(once, framed), 2), consuming));
  const __mmask8 third = consistent_x8(twice, consuming, framed);
  const __m512i lead = _mm512_mask_mov_epi64(_mm512_mask_mov_epi64(twice, second, once), first, guess);
  _mm512_store_si512(m.lead + at, lead);
  for (unsigned rest = static_cast<__mmask8>(~(first | second | third)); rest != 0; rest &= rest - 1) {
    const std::size_t k = at + static_cast<unsigned>(std::countr_zero(rest));
    alignas(64) std::uint64_t guesses[8];
    _mm512_store_si512(guesses, guess);
    m.lead[k] = mended_leaders(guesses[k - at], m.consuming[k], m.framed[k]);
  }
}

// The chunk's token starts by kind, as window_starts and the carried data
// masks give them, from the masks of the leaders and the data bytes carried.
[[TOLVERN_AVX512]] inline __mmask8 tokens_x8(ChunkMasks& m, std::size_t at, __m512i carried_nibble_in,
                                         __m512i carried_framed_in, ChunkTokens& tokens) {
  const __m512i control = load_lanes(m.control + at), consuming = load_lanes(m.consuming + at);
  const __m512i framed = load_lanes(m.framed + at), nibble = load_lanes(m.nibble + at);
  const __m512i lead = load_lanes(m.lead + at);
  const __m512i data = _mm512_or_si512(_mm512_or_si512(load_lanes(m.carried + at), _mm512_slli_epi64(lead, 1)),
                                       _mm512_slli_epi64(_mm512_and_si512(lead, framed), 2));
  const __m512i starts = _mm512_andnot_si512(data, control);
  const __m512i framed_pairs = _mm512_and_si512(starts, framed);
  const __m512i nibble_pairs = _mm512_and_si512(starts, nibble);
  const __m512i escapes = _mm512_andnot_si512(_mm512_or_si512(framed, nibble), _mm512_and_si512(starts, consuming));
  const __m512i zero_runs = _mm512_andnot_si512(consuming, starts);
  const __m512i nibble_out = _mm512_srli_epi64(nibble_pairs, 63);
  const __m512i framed_top = _mm512_srli_epi64(framed_pairs, 63);
  const __m512i framed_out = _mm512_or_si512(_mm512_or_si512(framed_top, _mm512_slli_epi64(framed_top, 1)),
                                             _mm512_and_si512(_mm512_srli_epi64(framed_pairs, 62), _mm512_set1_epi64(1)));
  _mm512_store_si512(m.carried_nibble + at, nibble_out);
  _mm512_store_si512(m.carried_framed + at, framed_out);
  // Each lane's carried masks are the lane before's; lane 0's come in.
  const __m512i nibble_data = _mm512_or_si512(_mm512_slli_epi64(nibble_pairs, 1), _mm512_alignr_epi64(nibble_out, carried_nibble_in, 7));
  const __m512i framed_data = _mm512_or_si512(
      _mm512_or_si512(_mm512_slli_epi64(framed_pairs, 1), _mm512_slli_epi64(framed_pairs, 2)),
      _mm512_alignr_epi64(framed_out, carried_framed_in, 7));
  _mm512_store_si512(tokens.escapes + at, escapes);
  _mm512_store_si512(tokens.nibble_pairs + at, nibble_pairs);
  _mm512_store_si512(tokens.zero_runs + at, zero_runs);
  _mm512_store_si512(tokens.framed_pairs + at, framed_pairs);
  _mm512_store_si512(tokens.nibble_data + at, nibble_data);
  _mm512_store_si512(tokens.framed_data + at, framed_data);
  // Whether the lanes make zero bytes.
  return _mm512_test_epi64_mask(_mm512_or_si512(_mm512_or_si512(zero_runs, framed_pairs), framed_data),
                                _mm512_set1_epi64(-1));
}

// The token starts of the chunk's `windows` windows at `w` by kind; `carry`
// and the carried data masks pass from each chunk to the next. Returns
// whether any window makes zero bytes (has zero runs or FFs).
[[TOLVERN_AVX512]] inline bool chunk_tokens(const std::uint8_t* w, std::size_t windows, std::size_t& carry,
                                            std::uint64_t& carried_nibble, std::uint64_t& carried_framed,
                                            ChunkTokens& tokens) {
  ChunkMasks m;
  for (std::size_t k = 0; k < kChunkWindows; ++k) {
    if (k < windows) {
      const __m512i x = _mm512_loadu_si512(w + k * kWindow);
      const std::uint64_t framed = _mm512_cmpeq_epi8_mask(x, bytes(0xFF));
      m.framed[k] = framed;
      m.nibble[k] = _mm512_cmpeq_epi8_mask(x, bytes(0xF1));
      m.control[k] = _mm512_cmpge_epu8_mask(x, bytes(0xF0));
      m.consuming[k] = _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, bytes(0xFE)), bytes(0xF0)) | framed;
    } else {
      m.framed[k] = m.nibble[k] = m.control[k] = m.consuming[k] = 0;
    }
  }
  leaders_x8(m, 0);
  leaders_x8(m, 8);
  // The leaders as if each window started at one, mended where a data byte
  // carried into it is a consuming byte (as window_starts does).
  for (std::size_t k = 0; k < kChunkWindows; ++k) {
    const std::uint64_t carried = (std::uint64_t{1} << carry) - 1;
    m.carried[k] = carried;
    if ((m.consuming[k] & carried) != 0) [[unlikely]]
      m.lead[k] = consuming_leaders(m.consuming[k] & ~carried, m.framed[k] & ~carried);
    const std::size_t next = carry_out(m.lead[k], m.framed[k]);
    if (k < windows) carry = next;
  }
  const unsigned makes_zeros =
      tokens_x8(m, 0, _mm512_set1_epi64(static_cast<long long>(carried_nibble)),
                _mm512_set1_epi64(static_cast<long long>(carried_framed)), tokens) |
      unsigned{tokens_x8(m, 8, load_lanes(m.carried_nibble), load_lanes(m.carried_framed), tokens)} << 8;
  carried_nibble = m.carried_nibble[windows - 1];
  carried_framed = m.carried_framed[windows - 1];
  return (makes_zeros & ((1u << windows) - 1)) != 0;
}

// V for the window at `w`, but for the zero bytes of zero runs and FFs.
[[TOLVERN_AVX512]] inline __m512i first_bytes(const std::uint8_t* w, const WindowTokens& t) {
  const __m512i x = _mm512_loadu_si512(w);
  const __m512i next = _mm512_loadu_si512(w + 1);
  // 0xEA: (a & b) | c, here (byte & 0F) | F0.
  const __m512i high = _mm512_ternarylogic_epi32(_mm512_srli_epi16(next, 4), bytes(0x0F), bytes(0xF0), 0xEA);
  const __m512i low = _mm512_ternarylogic_epi32(x, bytes(0x0F), bytes(0xF0), 0xEA);
  return _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(x, t.nibble_pairs, high), t.nibble_data, low);
}

// The frame each event marks in the output map, by its leader's low nibble:
// its gap bytes (the zeros it makes) FF, its units (the data bytes of FF)
// and the rest 00.
struct alignas(16) Frames {
  std::uint8_t bytes[16 * 16];  // the frame of nibble k at 16k
};
constexpr Frames kFrames = [] {
  Frames f{};
  for (std::size_t k = 0; k < 16; ++k)
    for (std::size_t j = 0; j < kTokens[k].makes; ++j) f.bytes[16 * k + j] = kTokens[k].bytes[j] == Made::zero ? 0xFF : 0;
  return f;
}();

// What the bytes of an FF make in a window's prefix sums: the leader the
// zeros before a, each data byte itself and the zeros after it.
constexpr std::size_t place_of(const TokenMeaning& t, Made made) {
  std::size_t j = 0;
  while (t.bytes[j] != made) ++j;
  return j;
}
constexpr std::size_t kFramedLeaderMakes = place_of(kTokens[15], Made::a);
constexpr std::size_t kFramedDataMakes = place_of(kTokens[15], Made::b) - kFramedLeaderMakes;
static_assert(kFramedLeaderMakes + 2 * kFramedDataMakes == kTokens[15].makes, "both data bytes of FF make as much");
// A zero run's length is its leader's low nibble; every other unit makes one byte.
static_assert([] {
  for (std::size_t k = 2; k < 15; ++k)
    if (kTokens[k].takes != 1 || kTokens[k].makes != k) return false;
  return kTokens[0].makes == 1 && kTokens[1].makes == 2;
}());

struct alignas(64) Chunk {
  ChunkTokens tokens;
  // Each list has room for a whole vector stored or read past its end.
  std::uint8_t units[kChunk + kWindow];          // V of every unit, in order
  std::uint16_t event_at[kChunk + kWindow / 2];  // each event's place in the chunk's output
  std::uint8_t event_frame[kChunk + kWindow];    // and its frame's offset in kFrames
  std::uint8_t map[kChunk * kMostPerByte + 2 * kWindow];  // nonzero at the output's gap bytes
};

// Lists the units and the events of window `t` at `w`, but for its bytes
// outside `keep`; `window_out` is the output offset of the window in the
// chunk. Returns the window's output size.
[[TOLVERN_AVX512]] inline std::size_t list_window(const std::uint8_t* w, const WindowTokens& t, std::uint64_t keep,
                                                  std::size_t window_out, Chunk& chunk, std::size_t& units,
                                                  std::size_t& events) {
  const __m512i x = _mm512_loadu_si512(w);
  const std::uint64_t unit = ~(t.escapes | t.zero_runs | t.framed_pairs) & keep;
  const std::uint64_t event = (t.zero_runs | t.framed_pairs) & keep;
  _mm512_storeu_si512(chunk.units + units, _mm512_maskz_compress_epi8(unit, first_bytes(w, t)));
  units += static_cast<std::size_t>(std::popcount(unit));

  // What each byte makes, and its place: the sum of what the bytes before it make.
  __m512i length = _mm512_maskz_mov_epi8(unit, bytes(1));
  length = _mm512_mask_mov_epi8(length, t.zero_runs & keep, _mm512_and_si512(x, bytes(0x0F)));
  length = _mm512_mask_mov_epi8(length, t.framed_pairs & keep, bytes(kFramedLeaderMakes));
  length = _mm512_mask_mov_epi8(length, t.framed_data & unit, bytes(kFramedDataMakes));
  // Sums within each 8-byte group fit a byte (8 x 14); then the groups' totals are summed across.
  __m512i within = _mm512_add_epi8(length, _mm512_slli_epi64(length, 8));
  within = _mm512_add_epi8(within, _mm512_slli_epi64(within, 16));
  within = _mm512_add_epi8(within, _mm512_slli_epi64(within, 32));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i group = _mm512_srli_epi64(within, 56);
  __m512i across = _mm512_add_epi64(group, _mm512_alignr_epi64(group, zero, 7));
  across = _mm512_add_epi64(across, _mm512_alignr_epi64(across, zero, 6));
  across = _mm512_add_epi64(across, _mm512_alignr_epi64(across, zero, 4));
  const auto size = static_cast<std::size_t>(_mm_extract_epi64(_mm512_extracti32x4_epi32(across, 3), 1));

  const __m512i before = _mm512_sub_epi8(within, length);
  const __m512i frame = _mm512_and_si512(_mm512_slli_epi16(x, 4), bytes(0xF0));  // 0x0F nibbles times 16
  _mm512_storeu_si512(chunk.event_frame + events, _mm512_maskz_compress_epi8(event, frame));
  const auto count = static_cast<std::size_t>(std::popcount(event));
  if (size < 256) [[likely]] {
    // The places in the window fit a byte: the sum before a byte in its
    // group plus its group's (less than 256, so shifts copy it into each
    // byte of the group), as words plus the window's place only for the events.
    __m512i group_before = _mm512_sub_epi64(across, group);
    group_before = _mm512_or_si512(group_before, _mm512_slli_epi64(group_before, 8));
    group_before = _mm512_or_si512(group_before, _mm512_slli_epi64(group_before, 16));
    group_before = _mm512_or_si512(group_before, _mm512_slli_epi64(group_before, 32));
    const __m512i places = _mm512_maskz_compress_epi8(event, _mm512_add_epi8(before, group_before));
    const __m512i window_at = _mm512_set1_epi16(static_cast<short>(window_out));
    _mm512_storeu_si512(chunk.event_at + events,
                        _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(places)), window_at));
    if (count > 32) [[unlikely]]
      _mm512_storeu_si512(chunk.event_at + events + 32,
                          _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(places, 1)), window_at));
    events += count;
    return size;
  }
  // The places as words, in byte order: the sum before a byte in its group
  // plus its group's base (the low word of qword q is word 4q) plus the window's.
  const __m512i base = _mm512_add_epi64(_mm512_sub_epi64(across, group), _mm512_set1_epi64(static_cast<long long>(window_out)));
  const __m512i low_groups = _mm512_set_epi16(12, 12, 12, 12, 12, 12, 12, 12, 8, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 4, 4,
                                              4, 4, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i high_groups = _mm512_add_epi16(low_groups, _mm512_set1_epi16(16));
  const __m512i low = _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(before)),
                                       _mm512_permutexvar_epi16(low_groups, base));
  const __m512i high = _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(before, 1)),
                                        _mm512_permutexvar_epi16(high_groups, base));
  const auto low_events = static_cast<__mmask32>(event), high_events = static_cast<__mmask32>(event >> 32);
  _mm512_storeu_si512(chunk.event_at + events, _mm512_maskz_compress_epi16(low_events, low));
  events += static_cast<std::size_t>(std::popcount(low_events));
  _mm512_storeu_si512(chunk.event_at + events, _mm512_maskz_compress_epi16(high_events, high));
  events += static_cast<std::size_t>(std::popcount(high_events));
  return size;
}

// The output of a chunk with events: the map cleared, each event's frame
// marked at its place, then the units expanded into the unmarked bytes,
// 64 at a time (up to 63 bytes past `size`).
[[TOLVERN_AVX512]] inline void write_chunk(Chunk& chunk, std::size_t size, std::size_t events, std::uint8_t* out) {
  for (std::size_t o = 0; o < size; o += kWindow) _mm512_store_si512(chunk.map + o, _mm512_setzero_si512());
  // In order, so that a frame's trailing 00s never cover a later frame.
  for (std::size_t e = 0; e < events; ++e) {
    const __m128i frame = _mm_load_si128(reinterpret_cast<const __m128i*>(kFrames.bytes + chunk.event_frame[e]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk.map + chunk.event_at[e]), frame);
  }
  std::size_t unit = 0;
  for (std::size_t o = 0; o < size; o += kWindow) {
    const __m512i gaps = _mm512_load_si512(chunk.map + o);
    const __mmask64 units = _mm512_testn_epi8_mask(gaps, gaps);
    _mm512_storeu_si512(out + o, _mm512_maskz_expand_epi8(units, _mm512_loadu_si512(chunk.units + unit)));
    unit += static_cast<std::size_t>(std::popcount(units));
  }
}

// After a chunk with at most this many tokens the next is decoded one token
// at a time: a literal-heavy chunk costs little more than its copy that way,
// against the units and the map's fixed cost per window.
constexpr std::size_t kFewTokens = kChunkWindows;

// The chunk's token count (its last window's tokens only where `keep_last` is set).
[[TOLVERN_AVX512]] inline std::size_t count_tokens(const ChunkTokens& t, std::size_t windows, std::uint64_t keep_last) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    const std::uint64_t starts = t.escapes[k] | t.nibble_pairs[k] | t.zero_runs[k] | t.framed_pairs[k];
    count += static_cast<std::size_t>(std::popcount(k + 1 == windows ? starts & keep_last : starts));
  }
  return count;
}

// Decodes from `in`, which starts a token or a literal, one token at a time
// (token_step) until `stop` is reached. Writes up to 63 bytes past the
// output. Returns the count of tokens.
[[TOLVERN_AVX512]] inline std::size_t decode_tokens(const std::uint8_t*& in, const std::uint8_t* stop,
                                                    std::uint8_t*& out) {
  std::size_t tokens = 0;
  while (in < stop) {
    const __m512i x = _mm512_loadu_si512(in);
    _mm512_storeu_si512(out, x);
    tokens += token_step(_mm512_cmpge_epu8_mask(x, bytes(0xF0)), in, out);
  }
  return tokens;
}

// Where to resume after the last window when its last token has data bytes
// past it: at that token, before what its leader made. Only chunks without
// events carry a token over (an F0 or an F1).
Progress resume_at_last_token(const WindowTokens& t, std::size_t window_end, std::size_t out) {
  const std::uint64_t top = std::uint64_t{1} << 63;
  if (t.nibble_pairs & top) return {window_end - 1, out - 1};
  return {window_end - 1, out};  // an F0, which makes nothing of its own
}

}  // namespace

[[TOLVERN_AVX512, gnu::flatten]] Progress decode_windows_avx512(ByteSpan input, OutputBuffer& out) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  std::size_t i = 0, size = 0;
  std::size_t carry = 0;
  std::uint64_t carried_nibble = 0, carried_framed = 0;
  Chunk chunk;
  bool few_tokens = false;  // in the chunk before, which ended at a token
  // A window reads one byte past itself (an F1's data byte).
  while (n - i > kWindow) {
    if (few_tokens && n - i >= kChunk + kTokenStepLookahead) {
      make_room(out, size, size + kChunk * kMostPerByte, 0, kTokenStepOvershoot);
      const std::uint8_t* from = in + i;
      std::uint8_t* to = out.data + size;
      few_tokens = decode_tokens(from, in + i + kChunk, to) <= kFewTokens;
      i = static_cast<std::size_t>(from - in);
      size = static_cast<std::size_t>(to - out.data);
      continue;
    }
    const std::size_t windows = std::min(kChunkWindows, (n - i - 1) / kWindow);
    if (const std::size_t most = size + windows * kWindow * kMostPerByte + kWindow; most > out.capacity)
      out.grow(size, most);
    if (!chunk_tokens(in + i, windows, carry, carried_nibble, carried_framed, chunk.tokens)) {
      for (std::size_t k = 0; k < windows; ++k) {
        const WindowTokens t = chunk.tokens[k];
        _mm512_storeu_si512(out.data + size, _mm512_maskz_compress_epi8(~t.escapes, first_bytes(in + i + k * kWindow, t)));
        size += kWindow - static_cast<std::size_t>(std::popcount(t.escapes));
      }
      i += windows * kWindow;
      few_tokens = carry == 0 && count_tokens(chunk.tokens, windows, ~std::uint64_t{0}) <= kFewTokens;
      if (n - i <= kWindow && carry != 0) return resume_at_last_token(chunk.tokens[windows - 1], i, size);
      continue;
    }
    // A token with data bytes past the chunk is left to the next chunk, which
    // starts at it: so every frame lies within its chunk's output.
    std::uint64_t keep_last = ~std::uint64_t{0};
    std::size_t end = i + windows * kWindow;
    if (carry != 0) {
      const WindowTokens t = chunk.tokens[windows - 1];
      const auto last = static_cast<unsigned>(63 - std::countl_zero(t.escapes | t.nibble_pairs | t.framed_pairs));
      keep_last = (std::uint64_t{1} << last) - 1;
      end -= kWindow - last;
      carry = 0, carried_nibble = 0, carried_framed = 0;
    }
    few_tokens = count_tokens(chunk.tokens, windows, keep_last) <= kFewTokens;
    std::size_t chunk_size = 0, units = 0, events = 0;
    for (std::size_t k = 0; k < windows; ++k) {
      chunk_size += list_window(in + i + k * kWindow, chunk.tokens[k], k + 1 == windows ? keep_last : ~std::uint64_t{0},
                                chunk_size, chunk, units, events);
    }
    write_chunk(chunk, chunk_size, events, out.data + size);
    size += chunk_size;
    i = end;
  }
  return {i, size};
}

#else

Progress decode_windows_avx512(ByteSpan input, OutputBuffer& out) { return decode_windows_portable(input, out); }

#endif

}  // namespace tolvern::core::wildcard
