#pragma once
// Makes large allocations fail on every thread of the test process, the way
// a 32-bit process fails to grow one block past what its address space
// holds. Linking this unit replaces the global operator new and delete.
#include <cstddef>

class AllocationLimit {
public:
    // While alive, every operator new of at least `bytes` throws std::bad_alloc.
    explicit AllocationLimit(std::size_t bytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};
