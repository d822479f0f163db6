/*
 * Replaces the global operator new and delete with versions that keep a running total of the bytes
 * held and the highest total seen. The forms of new go through take and those of delete through
 * give, which finds the block's size and true start in the space in front of the user's pointer. A
 * HeapCount remembers the total at its start and sets the peak back to it; the peak is shared, so
 * a later HeapCount restarts it for an earlier one too.
 */
#include "HeapCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<qint64> held{0};
std::atomic<qint64> most{0};

// Each block carries its size in front of it, one alignment's worth.
constexpr std::size_t front = alignof(std::max_align_t);

// Raises the peak with a compare-exchange loop: a failed try loads the newer peak into seen, and
// the loop ends once that is at least now, so a lower total does not overwrite a higher one from
// another thread.
void counted(qint64 bytes) {
  const qint64 now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  qint64 seen = most.load(std::memory_order_relaxed);
  while (now > seen && !most.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void* take(std::size_t size, std::size_t alignment) {
  const std::size_t lead = alignment > front ? alignment : front;
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 give (64 + 100 + 63) / 64 *
  // 64 = 192, with the user's part at 64.
  void* block = alignment > front
                    ? std::aligned_alloc(alignment, (lead + size + alignment - 1) / alignment * alignment)
                    : std::malloc(lead + size);
  if (!block) return nullptr;
  char* user = static_cast<char*>(block) + lead;
  reinterpret_cast<std::size_t*>(user)[-1] = size;
  reinterpret_cast<std::size_t*>(user)[-2] = lead;
  counted(qint64(size));
  return user;
}

void give(void* p) {
  if (!p) return;
  char* user = static_cast<char*>(p);
  const std::size_t size = reinterpret_cast<std::size_t*>(user)[-1];
  const std::size_t lead = reinterpret_cast<std::size_t*>(user)[-2];
  held.fetch_sub(qint64(size), std::memory_order_relaxed);
  std::free(user - lead);
}

void* takeOrThrow(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* p = take(size, alignment)) return p;
    // As the standard operator new does, lets the new handler make room and tries again; without a
    // handler the failure becomes bad_alloc.
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return takeOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
  return takeOrThrow(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return take(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return take(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return takeOrThrow(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return takeOrThrow(size, std::size_t(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(size, std::size_t(a));
}
void operator delete(void* p) noexcept {
  give(p);
}
void operator delete[](void* p) noexcept {
  give(p);
}
void operator delete(void* p, std::size_t) noexcept {
  give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  give(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  give(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  give(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  give(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  give(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  give(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  give(p);
}

namespace tarnwell::test {

HeapCount::HeapCount() : start_(held.load()) {
  most.store(start_);
}

qint64 HeapCount::mostHeld() const {
  return most.load() - start_;
}

}  // namespace tarnwell::test
