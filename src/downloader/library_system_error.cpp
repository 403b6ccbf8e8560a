// The standard library's system error helper, replaced in the exe for the
// same reason as the others (see library_throws.cpp). Its own unit: the
// library's object also holds the error categories, which programs that
// need them (the tests) take from the library together with this helper.
#include <cstring>
#include <system_error>

#include "library_throws.h"

namespace std {

// A failed mutex or condition variable call; the text is the C runtime's for
// the code, as the library's system_error says it.
void __throw_system_error(int code) {
    throw library_failure(std::strerror(code));
}

}  // namespace std
