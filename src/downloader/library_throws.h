#pragma once
// What the exe's replacements of the standard library's throw helpers throw
// (see library_throws.cpp). Linked into the exe only, and into its test.
#include <cstdarg>
#include <exception>
#include <string>

// A standard library failure whose library type would carry a message
// (length_error, out_of_range, system_error, ...): the same what() text.
class library_failure : public std::exception {
public:
    explicit library_failure(const char* text);
    const char* what() const noexcept override;

private:
    std::string what_;
};

// The library's message formats: %s, %zu and %%.
std::string format_library_message(const char* format, va_list arguments);
