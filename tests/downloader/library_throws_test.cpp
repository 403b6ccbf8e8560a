// The exe's replacements of the standard library's throw helpers: the same
// types where the library's carry no message, library_failure with the same
// text otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "library_throws.h"

namespace {

// Runs f and reduces the outcome to one string: library_failure's text, or a marker when another
// type or nothing was thrown, so the table compares only strings.
template <typename F>
std::string failure_text(F&& f) {
    try {
        f();
    } catch (const library_failure& failure) {
        return failure.what();
    } catch (...) {
        return "(another type)";
    }
    return "(nothing thrown)";
}

TEST(LibraryThrows, MessagesAreTheLibrarys) {
    struct Case {
        const char* name;
        std::string (*run)();
        const char* expected;
    };
    // Each row triggers one library error path. The expected text holds the position and size the
    // call used: substr(5) on "abc" reports 5 and 3.
    const Case cases[] = {
        {"substr past the end",
         [] { return failure_text([] { (void)std::string("abc").substr(5); }); },
         "basic_string::substr: __pos (which is 5) > this->size() (which is 3)"},
        {"wide erase past the end",
         [] { return failure_text([] { std::wstring(L"ab").erase(12345678); }); },
         "basic_string::erase: __pos (which is 12345678) > this->size() (which is 2)"},
        {"vector at",
         [] { return failure_text([] { (void)std::vector<int>(1).at(1); }); },
         "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"},
        {"string beyond max_size",
         [] { return failure_text([] { std::string().reserve(std::string().max_size() + 1); }); },
         "basic_string::_M_create"},
        {"vector beyond max_size",
         [] { return failure_text([] { std::vector<int>().reserve(std::vector<int>().max_size() + 1); }); },
         "vector::reserve"},
    };
    // The row's name goes with a failure to tell the cases apart.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Allocation failures keep their types: the program catches bad_alloc.
TEST(LibraryThrows, AllocationFailuresKeepTheirTypes) {
    std::allocator<int> ints;
    // One past the largest count allocate accepts for int, so allocate throws std::bad_alloc.
    const size_t beyond_max = static_cast<size_t>(PTRDIFF_MAX) / sizeof(int) + 1;
    // A count whose byte size cannot fit in size_t. allocate reports it as
    // std::bad_array_new_length, caught first because that type derives from std::bad_alloc.
    const size_t beyond_address_space = SIZE_MAX / sizeof(int) + 1;
    EXPECT_THROW((void)ints.allocate(beyond_max), std::bad_alloc);
    try {
        (void)ints.allocate(beyond_address_space);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::bad_array_new_length&) {
    } catch (...) {
        ADD_FAILURE() << "another type";
    }
}

}  // namespace
