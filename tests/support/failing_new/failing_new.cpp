// The replaced global operators new and delete of failing_new.h: malloc and
// free, with allocations refused while armed.
#include "tests/support/failing_new/failing_new.h"

#include <cstdlib>
#include <new>

// The replacement operators below pair malloc with free; GCC, seeing new
// inlined next to free, takes them for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

long allocationsLeft = -1;  // -1: not armed
bool failOnce = false;       // only that one allocation fails, the later ones get memory

bool OutOfMemory() {
  if (allocationsLeft < 0) return false;
  if (allocationsLeft == 0) {
    if (failOnce) allocationsLeft = -1;
    return true;
  }
  --allocationsLeft;
  return false;
}

void* Allocate(std::size_t size) {
  return OutOfMemory() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace kjobs::test {

void Arm(long n) {
  allocationsLeft = n;
  failOnce = false;
}
void ArmOnce(long n) {
  allocationsLeft = n;
  failOnce = true;
}
void Disarm() {
  allocationsLeft = -1;
  failOnce = false;
}

}  // namespace kjobs::test

void* operator new(std::size_t size) {
  void* const p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* const p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
// What a nothrow new calls when the constructor throws.
void operator delete(void* p, std::nothrow_t const&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::nothrow_t const&) noexcept {
  std::free(p);
}
