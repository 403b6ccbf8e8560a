/*
 * Replaces the global operator new and delete with versions built on malloc and free. Any request
 * of at least the limit stored by a live AllocationLimit throws std::bad_alloc. The destructor
 * stores 0, which turns the check off again.
 */
#include "allocation_limit.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_limit{0};  // 0: no limit
}

AllocationLimit::AllocationLimit(std::size_t bytes) {
    g_limit = bytes;
}

AllocationLimit::~AllocationLimit() {
    g_limit = 0;
}

void* operator new(std::size_t size) {
    const std::size_t limit = g_limit.load(std::memory_order_relaxed);
    if (limit != 0 && size >= limit) throw std::bad_alloc();
    // new of 0 bytes asks malloc for 1, so it still returns a usable, distinct pointer.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
