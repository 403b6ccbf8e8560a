// Host stand-ins for the text helpers the portable cores use. The product's
// versions call the system for case folding; here towlower does, which is
// all the fuzz targets need (they look for memory faults, not for texts).
#include <cwctype>

#include "text.h"

std::wstring trim(std::wstring_view text) {
    const wchar_t* space = L" \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::wstring_view::npos) return {};
    const size_t last = text.find_last_not_of(space);
    return std::wstring(text.substr(first, last - first + 1));
}

std::wstring to_lower(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

bool iequals(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && to_lower(a) == to_lower(b);
}
