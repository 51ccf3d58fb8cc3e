#include "core/memory_block.hpp"

#include <cstdint>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tolvern::core {

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A mapping of at least `size` bytes that starts on a huge page, so that the
// kernel can back all of it with huge pages. Returns its length, or 0.
std::size_t map_huge_aligned(std::size_t size, std::uint8_t*& at) noexcept {
  if (size > SIZE_MAX - 2 * kHugePage) return 0;
  const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return 0;
  auto* const start = static_cast<std::uint8_t*>(raw);
  const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (head != 0) munmap(start, head);
  munmap(start + head + length, kHugePage - head);
  at = start + head;
  // Only a hint: where the kernel grants no huge pages the block works as mapped.
  madvise(at, length, MADV_HUGEPAGE);
  return length;
}
#endif

}  // namespace

MemoryBlock::MemoryBlock(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size >= kMappedFrom) {
    mapped_ = map_huge_aligned(size, data_);
    if (mapped_ == 0) throw std::bad_alloc();
    return;
  }
#endif
  data_ = new std::uint8_t[size];
}

MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

MemoryBlock::~MemoryBlock() { release(); }

void MemoryBlock::release() noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped_ != 0) {
    munmap(data_, mapped_);
    return;
  }
#endif
  delete[] data_;
}

}  // namespace tolvern::core
