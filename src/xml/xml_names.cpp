// Element-name comparison and entity decoding: the text rules the document
// and its editor share.
#include "xml_document.h"

namespace xml {

namespace {

// Simple case folding for the scripts element names are written in
// (Latin, Greek, Cyrillic); other characters compare exactly.
wchar_t FoldCase(wchar_t c) {
    // In ASCII only A to Z fold, by 32: 'A' (0x41) becomes 0x61.
    if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
    // 0xC0 to 0xDE fold by 32, 0xC0 to 0xE0, except 0xD7, which stays as it is.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs upper/lower, even/odd except in two runs.
        const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // These five code points fold to themselves.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // In the two runs upper case sits on odd code points: 0x139 folds to 0x13A, and even code
        // points are already lower case.
        if (odd_upper) return (c & 1) ? static_cast<wchar_t>(c + 1) : c;
        // Elsewhere upper case is even: setting the low bit folds 0x100 to 0x101 and leaves 0x101
        // unchanged.
        return static_cast<wchar_t>(c | 1);
    }
    // 0x391 to 0x3AB fold by 32, e.g. 0x391 to 0x3B1, skipping 0x3A2.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<wchar_t>(c + 32);
    // 0x410 to 0x42F fold by 32; the line after folds 0x400 to 0x40F by 80, e.g. 0x400 to 0x450.
    if (c >= 0x410 && c <= 0x42F) return static_cast<wchar_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 80);
    return c;
}

constexpr std::size_t kNotFound = std::wstring_view::npos;

}  // namespace

// stored must be a prefix of wanted, and wanted may go on only with ' ', '=', '/', '[' or ']'. So
// "item" matches "item" and "item[2]" but not "items", and a wanted name shorter than stored never
// matches.
bool NameMatches(std::wstring_view stored, std::wstring_view wanted, bool ignore_case) {
    if (wanted.size() < stored.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const wchar_t a = stored[i], b = wanted[i];
        if (a == b) continue;
        // Folding is tried only when the two characters differ and case is ignored.
        if (!ignore_case || FoldCase(a) != FoldCase(b)) return false;
    }
    if (wanted.size() == stored.size()) return true;
    const wchar_t next = wanted[stored.size()];
    return next == L' ' || next == L'=' || next == L'/' || next == L'[' || next == L']';
}

// Replaces the five named references and numeric ones, decimal or hex. An '&' that starts none of
// them is copied as it stands.
std::wstring DecodeEntities(std::wstring_view value) {
    std::wstring out;
    out.reserve(value.size());
    const std::size_t n = value.size();
    std::size_t i = 0;
    while (i < n) {
        const wchar_t c = value[i];
        if (c != L'&') {
            out.push_back(c);
            ++i;
            continue;
        }
        struct Named {
            std::wstring_view name;
            wchar_t character;
        };
        static constexpr Named kNamed[] = {
            {L"lt;", L'<'}, {L"amp;", L'&'}, {L"gt;", L'>'}, {L"apos;", L'\''}, {L"quot;", L'"'}};
        const std::wstring_view rest = value.substr(i + 1);
        bool done = false;
        for (const auto& named : kNamed) {
            // Each name includes its ';', so "&amp" without one is not replaced. substr stops at
            // the end of the text.
            if (rest.substr(0, named.name.size()) == named.name) {
                out.push_back(named.character);
                i += 1 + named.name.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        if (!rest.empty() && rest[0] == L'#') {
            // Only a lower-case 'x' marks hex: "&#X41;" stays as written, because 'X' is not a
            // decimal digit.
            const bool hex = rest.size() > 1 && rest[1] == L'x';
            const std::size_t digits_at = hex ? 2 : 1;  // within rest
            // The ';' must stand within the seven characters after '#' (or 'x').
            const std::size_t semicolon = rest.find(L';', digits_at);
            // This allows one to six digits, so number stays below 0x1000000 and cannot overflow.
            // "&#1234567;" has seven digits and stays as text.
            if (semicolon != kNotFound && semicolon > digits_at && semicolon - (digits_at - 1) <= 7) {
                std::uint32_t number = 0;
                bool valid = true;
                for (std::size_t k = digits_at; k < semicolon; ++k) {
                    const wchar_t d = rest[k];
                    unsigned digit;
                    if (d >= L'0' && d <= L'9') {
                        digit = static_cast<unsigned>(d - L'0');
                    } else if (hex && d >= L'a' && d <= L'f') {
                        digit = static_cast<unsigned>(d - L'a' + 10);
                    } else if (hex && d >= L'A' && d <= L'F') {
                        digit = static_cast<unsigned>(d - L'A' + 10);
                    } else {
                        valid = false;
                        break;
                    }
                    number = number * (hex ? 16 : 10) + digit;
                }
                // 0, surrogates and values past U+10FFFF are no usable
                // character: the reference stays as written.
                if (valid && number != 0 && !(number >= 0xD800 && number <= 0xDFFF) && number <= 0x10FFFF) {
                    if (number < 0x10000) {
                        out.push_back(static_cast<wchar_t>(number));
                    } else {
                        number -= 0x10000;
                        // A code point past 0xFFFF becomes a surrogate pair: 0x1F600 minus 0x10000
                        // leaves 0xF600, which gives 0xD83D and 0xDE00.
                        out.push_back(static_cast<wchar_t>(0xD800 + (number >> 10)));
                        out.push_back(static_cast<wchar_t>(0xDC00 + (number & 0x3FF)));
                    }
                    // Skips the '&', the reference and its ';': in "&#65;" the ';' is at 3 in
                    // rest, so i moves by 5.
                    i += 1 + semicolon + 1;
                    continue;
                }
            }
        }
        // A failed reference keeps only its '&' here; the characters after it are copied in later
        // rounds.
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace xml
