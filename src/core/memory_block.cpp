#include "core/memory_block.hpp"

#include <cstdint>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tolvern::core {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
#define TOLVERN_HUGE_PAGES 1

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The first huge page's start in a mapping, at most kHugePage bytes in.
std::uint8_t* huge_page_start(std::uint8_t* mapping) noexcept {
  return mapping + (kHugePage - reinterpret_cast<std::uintptr_t>(mapping) % kHugePage) % kHugePage;
}

}  // namespace
#endif

MemoryBlock::MemoryBlock(std::size_t size) {
#if defined(TOLVERN_HUGE_PAGES)
  if (size >= kMappedFrom) {
    map(size);
    return;
  }
#endif
  data_ = new std::uint8_t[size];
}

MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(other.mapped_) {}

MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = other.mapped_;
  }
  return *this;
}

MemoryBlock::~MemoryBlock() { release(); }

#if defined(TOLVERN_HUGE_PAGES)
// Mapped with a huge page to spare, so that the block can start on one and
// the kernel back all of it with huge pages; the spare bytes are never
// touched, so they take no memory.
void MemoryBlock::map(std::size_t size) {
  if (size > SIZE_MAX - kHugePage) throw std::bad_alloc();
  void* mapping = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  mapping_ = static_cast<std::uint8_t*>(mapping);
  mapped_ = size + kHugePage;
  data_ = huge_page_start(mapping_);
  // Only a hint: where the kernel grants no huge pages the block works as mapped.
  madvise(data_, size, MADV_HUGEPAGE);
}
#endif

void MemoryBlock::release() noexcept {
#if defined(TOLVERN_HUGE_PAGES)
  if (mapping_ != nullptr) {
    munmap(mapping_, mapped_);
    return;
  }
#endif
  delete[] data_;
}

}  // namespace tolvern::core
