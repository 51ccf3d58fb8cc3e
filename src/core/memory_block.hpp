// Uninitialised memory with one owner: from the heap, or for large blocks
// mapped from the kernel with transparent huge pages where it grants them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvern::core {

class MemoryBlock {
 public:
  // Blocks of at least this many bytes are mapped. glibc's heap serves
  // smaller ones, once such a block has been freed, from pages that stay
  // mapped; larger ones it maps anew for every allocation, which the writer
  // then faults in 4 KiB at a time (three times the decoder's own time for
  // 30 MiB of output, on an AMD EPYC under KVM). Huge pages fault in a tenth
  // of that time.
  static constexpr std::size_t kMappedFrom = std::size_t{32} << 20;

  MemoryBlock() = default;
  explicit MemoryBlock(std::size_t size);  // throws std::bad_alloc
  MemoryBlock(MemoryBlock&& other) noexcept;
  MemoryBlock& operator=(MemoryBlock&& other) noexcept;
  ~MemoryBlock();

  std::uint8_t* data() const noexcept { return data_; }

 private:
  void map(std::size_t size);
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::uint8_t* mapping_ = nullptr;  // where data_ was mapped, or null for heap memory
  std::size_t mapped_ = 0;           // and the mapping's length, read only with it
};

}  // namespace tolvern::core
