#pragma once
// Host stand-in for the product's failure type: the portable cores only
// construct and throw it, and the fuzz targets catch it.
#include <stdexcept>
#include <string>
#include <string_view>

#include "windows.h"

class wexception : public std::runtime_error {
public:
    explicit wexception(std::wstring message)
        : std::runtime_error("wexception"), message_(std::move(message)) {}
    const std::wstring& message() const noexcept { return message_; }

private:
    std::wstring message_;
};

// "<base>. Error: <code>." or "<base>."; the product's version also names
// the system's text for the code.
std::wstring with_error_code(std::wstring_view base, DWORD code);
