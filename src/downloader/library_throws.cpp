// The standard library's throw helpers, defined in the exe's own objects so
// that the linker takes these instead of the library's.
//
// The library's versions throw logic_error, out_of_range, system_error and
// their kin, whose messages live in a reference-counted string: pulling them
// in brings both of the library's string implementations, about 90 KiB of the
// exe. Every helper here throws the same type the library would whenever
// that type carries no message; the others throw library_failure, a
// std::exception with the same what() text. Nothing in the program catches
// those error types by name: the few places that look at a failure catch
// std::exception, bad_alloc, or the program's own types.
//
// All helpers the library defines in that one object are defined here, so
// the library's object is never needed beside this one. The system error
// helper shares its object with the error categories, which other programs
// (the tests) need: it has a unit of its own, library_system_error.cpp.
#include <cstdarg>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <typeinfo>

#include "library_throws.h"

library_failure::library_failure(const char* text) : what_(text ? text : "") {}

const char* library_failure::what() const noexcept {
    return what_.c_str();
}

// The library's own messages use %s, %zu and %% only (the library formats
// them with a reduced printf of the same scope).
std::string format_library_message(const char* format, va_list arguments) {
    std::string text;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            text += *p;
            continue;
        }
        if (p[1] == '%') {
            text += '%';
            ++p;
        } else if (p[1] == 's') {
            const char* s = va_arg(arguments, const char*);
            text += s ? s : "";
            ++p;
        } else if (p[1] == 'z' && p[2] == 'u') {
            size_t n = va_arg(arguments, size_t);
            char digits[24];
            char* end = digits + sizeof digits;
            char* d = end;
            do {
                *--d = static_cast<char>('0' + n % 10);
                n /= 10;
            } while (n != 0);
            text.append(d, end);
            p += 2;
        } else {
            text += *p;
        }
    }
    return text;
}

namespace std {

void __throw_bad_exception() {
    throw bad_exception();
}

void __throw_bad_alloc() {
    throw bad_alloc();
}

void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}

void __throw_bad_cast() {
    throw bad_cast();
}

void __throw_bad_typeid() {
    throw bad_typeid();
}

void __throw_logic_error(const char* text) {
    throw library_failure(text);
}

void __throw_domain_error(const char* text) {
    throw library_failure(text);
}

void __throw_invalid_argument(const char* text) {
    throw library_failure(text);
}

void __throw_length_error(const char* text) {
    throw library_failure(text);
}

void __throw_out_of_range(const char* text) {
    throw library_failure(text);
}

void __throw_out_of_range_fmt(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_library_message(format, arguments);
    va_end(arguments);
    throw library_failure(text.c_str());
}

void __throw_runtime_error(const char* text) {
    throw library_failure(text);
}

void __throw_range_error(const char* text) {
    throw library_failure(text);
}

void __throw_overflow_error(const char* text) {
    throw library_failure(text);
}

void __throw_underflow_error(const char* text) {
    throw library_failure(text);
}

}  // namespace std
