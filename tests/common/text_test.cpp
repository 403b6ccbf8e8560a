/*
 * Table and spot checks for the text helpers. split_list trims entries and drops empty ones. The
 * word tests ignore case but do not trim. widen and narrow convert UTF-8, with U+FFFD for bad
 * bytes. with_error_code and windows_error share one message form.
 */
#include <gtest/gtest.h>

#include "security_key.h"
#include "text.h"
#include "wexception.h"

namespace {

struct SplitCase {
    const wchar_t* input;
    std::vector<std::wstring> expected;
};

TEST(SplitList, Table) {
    // Only ';' separates entries. Spaces, tabs and CR/LF around each entry are trimmed, and
    // entries that are empty after trimming are dropped.
    const SplitCase cases[] = {
        {L"", {}},
        {L";;;", {}},
        {L"a", {L"a"}},
        {L" a ; b ;c", {L"a", L"b", L"c"}},
        {L";;a;;b;;", {L"a", L"b"}},
        {L" first ;   ; last ", {L"first", L"last"}},
        {L" \t ", {}},
        {L"\tExcel;Word\r\n", {L"Excel", L"Word"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_list(c.input), c.expected) << c.input;
}

TEST(Text, CaseInsensitiveWords) {
    EXPECT_TRUE(is_empty_value(L"<EMPTY>"));
    EXPECT_TRUE(is_empty_value(L""));
    // The trailing space makes it fail: no trimming happens here.
    EXPECT_FALSE(is_empty_value(L"<Empty> "));
    EXPECT_TRUE(is_true(L"TRUE"));
    EXPECT_FALSE(is_true(L"yes"));
    // Case folding covers Latin-1 letters too, so Ä matches ä.
    EXPECT_TRUE(iequals(L"\u00c4bc", L"\u00e4BC"));
}

TEST(Text, Utf8RoundTripAndInvalidBytes) {
    EXPECT_EQ(widen("\xc3\xa4x"), L"\u00e4x");
    EXPECT_EQ(narrow(L"\u00e4x"), "\xc3\xa4x");
    // The invalid byte 0xff becomes one U+FFFD, and the bytes around it decode as usual.
    EXPECT_EQ(widen("a\xff" "b"), L"a\ufffd" L"b");
}

TEST(WindowsError, MessageForms) {
    EXPECT_EQ(with_error_code(L"Failed to copy 'a' file", 5), L"Failed to copy 'a' file. Error: 5.");
    // Code 0 drops the Error part and adds only the full stop.
    EXPECT_EQ(with_error_code(L"Failed to copy 'a' file", 0), L"Failed to copy 'a' file.");
    try {
        // The exception carries both the code and the with_error_code message.
        throw_windows_error(L"x", 1223);
    } catch (const windows_error& e) {
        EXPECT_EQ(e.code(), 1223u);
        EXPECT_EQ(e.message(), L"x. Error: 1223.");
    }
}

TEST(SecurityKey, DefaultKeyIsEmpty) {
    EXPECT_EQ(security_key_digits(), std::string(40, '0'));
    EXPECT_TRUE(security_key_is_empty());
}

}  // namespace
