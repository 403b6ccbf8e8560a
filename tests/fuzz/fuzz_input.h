#pragma once
// Turning fuzzer bytes into the product's inputs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Pairs of bytes as UTF-16 code units (little-endian), so lone surrogates
// and every other unit a Windows string may hold are reachable.
inline std::wstring Utf16Units(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    text.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}
