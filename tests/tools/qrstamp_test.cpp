/*
 * Tests the stamping tool in two layers: first its library parts (string-block encoding, setting
 * value rules, settings-file parsing, key-slot search, and reading a key from a signed
 * description), then the built tool run on the built downloader and on a probe program. The unit
 * tests call the library functions directly and expect either a value or a wexception whose
 * message is checked. The program tests build a command line, run the tool through run_process,
 * and read the result back in one of three ways: with the system's resource loader, with
 * LoadDeploymentSettings, or by running the stamped probe, which prints its key and settings as
 * name=value lines. The program tests work inside a TempDir, and several compare the folder's file
 * list before and after a run to show that no stray output or temporary file is left.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "description_key.h"
#include "key_slot.h"
#include "sample_values.h"
#include "security_key.h"
#include "setting_rules.h"
#include "settings.h"
#include "settings_text.h"
#include "stamper.h"
#include "string_block.h"
#include "test_support.h"
#include "text.h"
#include "unique_handle.h"
#include "wexception.h"

using namespace testing_support;

namespace {

// ---- string blocks ----------------------------------------------------------

TEST(StringBlock, IdsAndSlots) {
    // Each row pairs a string id with its block and its slot in that block. Every row fits block =
    // id / 16 + 1 and slot = id % 16: 109 gives 6 + 1 = 7 and slot 13, and 144 opens block 10 at
    // slot 0.
    const struct {
        UINT id;
        WORD block;
        size_t slot;
    } cases[] = {{0, 1, 0},   {15, 1, 15},  {16, 2, 0},   {109, 7, 13},
                 {132, 9, 4}, {143, 9, 15}, {144, 10, 0}, {163, 11, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(string_block_id(c.id), c.block) << c.id;
        EXPECT_EQ(string_block_slot(c.id), c.slot) << c.id;
    }
}

TEST(StringBlock, EncodeDecodeRoundTrip) {
    StringBlock block;
    block[0] = L"first";
    block[5] = L"\u00fcber \U0001F600";  // a surrogate pair stays two units
    // 65535 is the most a 16-bit length word can count, so this slot tests the size limit while
    // slot 5 tests a surrogate pair.
    block[15] = std::wstring(65535, L'x');
    // Each string is written as its length word followed by its UTF-16 units, and an empty slot is
    // a bare zero word. "über " is five units and the emoji two, which gives the 7 in the size
    // check.
    const auto bytes = encode_string_block(block);
    // 16 length words plus the units of the three strings.
    EXPECT_EQ(bytes.size(), 32u + 2 * (5 + 7 + 65535));
    EXPECT_EQ(bytes[0], 5);  // little-endian length
    EXPECT_EQ(bytes[1], 0);
    // decode_string_block returns an empty optional when it refuses, so ASSERT_TRUE guards the
    // dereference.
    auto decoded = decode_string_block(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, block);

    // Alignment padding after the 16th string is not part of the block.
    auto padded = bytes;
    padded.insert(padded.end(), {0, 0});
    EXPECT_EQ(decode_string_block(padded.data(), padded.size()), block);

    EXPECT_TRUE(string_block_is_empty(StringBlock{}));
    EXPECT_FALSE(string_block_is_empty(block));
    // An empty block still encodes as sixteen zero length words, 32 bytes in all.
    EXPECT_EQ(encode_string_block(StringBlock{}), std::vector<uint8_t>(32, 0));
}

TEST(StringBlock, TruncatedBlocksAreRefused) {
    StringBlock block;
    block[3] = L"abc";
    const auto bytes = encode_string_block(block);
    // With only slot 3 set, the bytes are three zero words, the word 3, six bytes of units and
    // twelve zero words, 38 in all. The sizes tested cut inside the first word, just after slot
    // 3's length word, inside a unit, inside the last unit and inside the final word; each must be
    // refused rather than read short.
    for (size_t size : {size_t{0}, size_t{1}, size_t{8}, size_t{9}, size_t{13}, bytes.size() - 1})
        EXPECT_FALSE(decode_string_block(bytes.data(), size)) << size;
    // A length that runs past the end.
    std::vector<uint8_t> lying(32, 0);
    // 0xFF 0xFF is a first length of 65535 units, far more than the 30 bytes that follow it.
    lying[0] = 0xFF;
    lying[1] = 0xFF;
    EXPECT_FALSE(decode_string_block(lying.data(), lying.size()));
}

// ---- settings forms ----------------------------------------------------------

struct FormCase {
    // One row of the forms table: a setting name as find_setting takes it, a candidate value, and
    // whether check_setting_value should accept it.
    const wchar_t* name;
    const wchar_t* value;
    bool accepted;
};

TEST(SettingRules, FormsTable) {
    // The rows probe each value form at its edges. They cover GUID lists with empty and
    // white-space items, and single GUIDs that are a digit short, have a non-hex digit or a wrong
    // separator. They cover 32-digit ids given 31 or 33 digits, decimal language ids up to
    // 4294967295 with no sign, hex or space, and keyword sets in any letter case. They show
    // "<Empty>" accepted by some settings and refused by others. The last group shows that
    // application, version and id refuse removal and path characters.
    const FormCase cases[] = {
        {L"componentCodes", L"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}", true},
        {L"componentCodes", L"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}; {abcdefab-cdef-abcd-efab-cdefabcdefab}",
         true},
        {L"componentCodes", L"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B};;", true},
        {L"componentCodes", L"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B};x", false},
        // An item of only white space is no item, as in the downloader's list split.
        {L"componentCodes",
         L"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}; ;{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}", true},
        {L"componentCodes", L";", false},
        {L"componentCodes", L"<Empty>", false},
        {L"productCode", L"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", true},
        {L"productCode", L"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", false},
        {L"productCode", L"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4}", false},
        {L"productCode", L"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G}", false},
        {L"productCode", L"{0A1B2C3D04E5F-4A6B-8C7D-9E0F1A2B3C4D}", false},
        {L"productCode", L"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D};{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}",
         false},
        {L"id", L"0123456789abcdefABCDEF0123456789", true},
        {L"id", L"0123456789abcdef0123456789abcde", false},
        {L"id", L"0123456789abcdef0123456789abcdef0", false},
        {L"id", L"0123456789abcdef0123456789abcdeg", false},
        {L"language", L"1033", true},
        {L"language", L"4294967295", true},
        {L"language", L"4294967296", false},
        {L"language", L"-1033", false},
        {L"language", L"0x409", false},
        {L"language", L" 1033", false},
        {L"privileges", L"administrator", true},
        {L"privileges", L"USER", true},
        {L"privileges", L"admin", false},
        {L"visible", L"TRUE", true},
        {L"silent", L"False", true},
        {L"reserved156", L"true", true},
        {L"customErrorEnabled", L"yes", false},
        {L"updaterAutoStart", L"1", false},
        {L"runningAppsButtons", L"YesNoCancel", true},
        {L"runningAppsButtons", L"okcancel", true},
        {L"runningAppsButtons", L"Ok", true},
        {L"runningAppsButtons", L"YesNo", false},
        {L"datedMirrorPeriod", L"fortnight", true},
        {L"progressText", L"<EMPTY>", true},
        {L"customErrorLink", L"<Empty>", true},
        {L"additionalInstallationUrls", L"<Empty>", true},
        {L"installationUrl", L"<empty>", false},
        {L"productName", L"<Empty>", false},
        {L"productName", L"tab\tinside", true},
        {L"productName", L"line\nbreak", false},
        {L"windowTitle", L"", true},  // removes the string
        // The settings that name the folders cannot be removed or odd.
        {L"id", L"", false},
        {L"id", L"<Empty>", false},
        {L"application", L"", false},
        {L"application", L"<empty>", false},
        {L"application", L"Sample Product", true},
        {L"application", L"*", false},
        {L"application", L"a\\b", false},
        {L"application", L"a/b", false},
        {L"application", L"..", false},
        {L"application", L"App.", false},
        {L"application", L"App ", false},
        {L"application", L"C:", false},
        {L"version", L"", false},
        {L"version", L"1.2.3", true},
        {L"version", L"1.2?", false},
        {L"version", L"..\\..", false},
    };
    for (const auto& c : cases) {
        const SettingField* field = find_setting(c.name);
        ASSERT_NE(field, nullptr) << c.name;
        // check_setting_value returns an error message when it refuses and an empty optional when
        // it accepts, so accepted is compared with the absence of a message.
        EXPECT_EQ(!check_setting_value(*field, c.value).has_value(), c.accepted) << c.name << L"=" << c.value;
    }
    // The upper bound matches the 16-bit length word of a string block: 65535 units pass and 65536
    // are refused.
    EXPECT_TRUE(check_setting_value(*find_setting(L"productName"), std::wstring(65535, L'a')) ==
                std::nullopt);
    EXPECT_TRUE(check_setting_value(*find_setting(L"productName"), std::wstring(65536, L'a')).has_value());
}

TEST(SettingRules, NamesAndKey) {
    // find_setting returns the address of the table entry itself, so lookups compare by pointer,
    // and names match in any letter case.
    for (const auto& field : kSettingFields) EXPECT_EQ(find_setting(field.name), &field);
    EXPECT_EQ(find_setting(L"PRODUCTNAME"), find_setting(L"productName"));
    EXPECT_EQ(find_setting(L"managedConfigFile"), nullptr);  // not in the string table
    EXPECT_EQ(find_setting(L"foo"), nullptr);

    // check_key_digits uses the same convention: no value means 40 hex digits in either case
    // passed. 41 characters, 39 digits and a non-hex g are each refused.
    EXPECT_FALSE(check_key_digits(L"0123456789ABCDEFabcdef012345678901234567"));
    EXPECT_TRUE(check_key_digits(L"0123456789abcdef012345678901234567890123X").has_value());
    EXPECT_TRUE(check_key_digits(L"0123456789abcdef01234567890123456789012").has_value());
    EXPECT_TRUE(check_key_digits(L"0123456789abcdef01234567890123456789012g").has_value());
}

TEST(PlanStamp, LaterPairsWinAndMessagesNameTheProblem) {
    // Names match in any letter case, so the later ID replaces id. The plan keys strings by
    // resource id, 147 for id and 141 for windowTitle, and keeps windowTitle as an entry with an
    // empty value. The key is held apart from the strings and lower-cased.
    StampPlan plan = plan_stamp({{L"id", L"0123456789abcdef0123456789abcdef", L""},
                                 {L"ID", L"fedcba9876543210fedcba9876543210", L""},
                                 {L"windowTitle", L"", L""},
                                 {L"key", L"ABCDEF0123456789ABCDEF0123456789ABCDEF01", L""}});
    EXPECT_EQ(plan.strings.size(), 2u);
    EXPECT_EQ(plan.strings[147], L"fedcba9876543210fedcba9876543210");
    EXPECT_EQ(plan.strings[141], L"");
    EXPECT_EQ(plan.key, "abcdef0123456789abcdef0123456789abcdef01");

    // Each message names the setting, the rule and the value, and adds the pair's origin in
    // parentheses when one is given. A long value is cut to its first 80 characters followed by
    // three dots.
    const struct {
        Assignment pair;
        std::wstring message;
    } refusals[] = {
        {{L"foo", L"1", L"command line"}, L"unknown setting 'foo' (command line)"},
        {{L"id", L"xyz", L""}, L"'id' must be 32 hexadecimal digits, got 'xyz'"},
        {{L"installationUrl", L"<empty>", L""},
         L"'installationUrl' cannot be \"<Empty>\"; an empty value removes it"},
        {{L"visible", L"yes", L"a.ini line 4"},
         L"'visible' must be \"true\" or \"false\", got 'yes' (a.ini line 4)"},
        {{L"key", L"12", L""}, L"the security key must be 40 hexadecimal digits, got '12'"},
        {{L"productName", std::wstring(100, L'a') + L"\x01", L""},
         L"'productName' must not contain control characters, got '" + std::wstring(80, L'a') + L"...'"},
    };
    for (const auto& r : refusals) {
        try {
            // The valid productName pair comes first, so the expected message shows that the
            // second pair is the one refused.
            plan_stamp({{L"productName", L"fine", L""}, r.pair});
            ADD_FAILURE() << "accepted " << r.pair.name;
        } catch (const wexception& e) {
            EXPECT_EQ(e.message(), r.message);
        }
    }
}

// ---- settings file -------------------------------------------------------------

TEST(SettingsText, ParsesLinesCommentsQuotesAndBom) {
    // The text mixes a UTF-8 byte order mark, a comment, a blank line, CRLF and LF endings,
    // padding, quoted padding, an empty value, a second '=' and doubled quotes. The expected pairs
    // show that only the first '=' splits, unquoted padding is trimmed, UTF-8 is decoded, and only
    // the outer pair of quotes is removed.
    const std::string text =
        "\xEF\xBB\xBF# publisher settings\r\n"
        "\r\n"
        "  productName = Sample \xC3\x9C  \r\n"
        "windowTitle=\"  spaced  \"\n"
        "   # indented comment\n"
        "progressText=\n"
        "customErrorLink=a=b\n"
        "customErrorText=\"\"quoted\"\"";  // no final line break
    // The second argument names the source in each pair's origin and in error messages.
    const auto pairs = parse_settings_text(text, L"s.ini");
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"productName", L"Sample \u00dc"}, {L"windowTitle", L"  spaced  "},     {L"progressText", L""},
        {L"customErrorLink", L"a=b"},       {L"customErrorText", L"\"quoted\""},
    };
    ASSERT_EQ(pairs.size(), expected.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].name, expected[i].first);
        EXPECT_EQ(pairs[i].value, expected[i].second);
    }
    EXPECT_EQ(pairs[0].origin, L"s.ini line 3");
    EXPECT_EQ(pairs[4].origin, L"s.ini line 8");
}

TEST(SettingsText, BadLinesAreRefusedWithTheirNumber) {
    // A line without '=' or with an empty name is refused with its number and text, and invalid
    // UTF-8 is refused by line. A UTF-16 byte order mark is refused for the whole file with no
    // line number. That row gives its length 8 explicitly so the embedded zero bytes are kept.
    const struct {
        std::string text;
        const wchar_t* message;
    } cases[] = {
        {"productName=a\njust words\n", L"s.ini line 2: expected name=value, got 'just words'"},
        {"=value\n", L"s.ini line 1: expected name=value, got '=value'"},
        {"[section]\n", L"s.ini line 1: expected name=value, got '[section]'"},
        {"# ok\nproductName=\xFF\xFE\n", L"s.ini line 2 is not valid UTF-8"},
        {"productName=\xC3\n", L"s.ini line 1 is not valid UTF-8"},
        {std::string("\xFF\xFEp\0=\0x\0", 8), L"s.ini is UTF-16 text; save it as UTF-8"},
    };
    // parse_settings_text throws a wexception at the first bad line; reaching ADD_FAILURE means
    // the text was accepted.
    for (const auto& c : cases) {
        try {
            parse_settings_text(c.text, L"s.ini");
            ADD_FAILURE() << c.text;
        } catch (const wexception& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// ---- key slots --------------------------------------------------------------------

TEST(KeySlots, OnlyMarkersFollowedByFortyDigits) {
    // find_key_slots returns the byte offset of each 40-hex-digit run that directly follows the
    // marker. With a 38-byte marker, "xx" + marker + digits gives 2 + 38 = 40.
    const std::string marker = kSecurityKeyMarker;
    const std::string digits = "0123456789abcdefABCDEF012345678901234567";
    // A marker followed by a zero byte has no digits after it and gives no slot. In that row the
    // later marker still counts: 39 + 3 + 38 = 80.
    const std::string bare = marker + std::string(1, '\0');
    const struct {
        std::string bytes;
        std::vector<size_t> slots;
    } cases[] = {
        {"", {}},
        {"no marker here", {}},
        {"xx" + marker + digits + "yy", {2 + 38}},
        {bare + "..." + marker + digits, {bare.size() + 3 + 38}},       // the bare constant is skipped
        {marker + digits.substr(0, 39), {}},                            // cut off at the end of the file
        {marker + digits.substr(0, 20) + "g" + digits.substr(21), {}},  // not hexadecimal
        {marker + digits + marker + digits, {38, 78 + 38}},
        {marker.substr(0, 37) + "X" + digits, {}},
    };
    // The rows also show that one byte short of 40 digits, a non-hex digit or a damaged last
    // marker byte each give no slot, while two keyed markers back to back give 38 and 78 + 38.
    for (const auto& c : cases) EXPECT_EQ(find_key_slots(c.bytes), c.slots) << c.bytes;
}

// ---- key from a signed description -------------------------------------------

// A description around a Signature element; digests from Python's hashlib.
std::string signed_description(const std::string& signature) {
    // Builds a minimal description: an XML declaration, an application root holding one product,
    // and the given text placed directly under the root.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<application><product language=\"1033\"/>" +
           signature + "</application>";
}

// Wraps the certificate text, byte for byte, in a Signature with SignedInfo, SignatureValue and
// KeyInfo/X509Data, so the rows can vary only that text.
std::string signature_with(const std::string& certificate) {
    return "<Signature "
           "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/><SignatureValue>AA==</SignatureValue>"
           "<KeyInfo><X509Data><X509SubjectName>CN=x</X509SubjectName><X509Certificate>" +
           certificate + "</X509Certificate></X509Data></KeyInfo></Signature>";
}

TEST(KeyFromDescription, CertificateTextAsTheDownloaderReadsIt) {
    // For accepted rows, key is the expected 40-digit lower-case digest; for refused rows, it is
    // text the message must contain. The accepted rows show the digest covers the certificate text
    // as stored: line breaks, padding and character references are not normalised. A byte order
    // mark is ignored, and the Signature may come before the product. The refused rows show that a
    // Signature inside a product does not count and that a white-space-only certificate counts as
    // none.
    const struct {
        const char* label;
        std::string bytes;
        const char* key;  // or the start of the refusal
        bool accepted;
    } cases[] = {
        {"plain", signed_description(signature_with("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d",
         true},
        {"byte order mark", "\xEF\xBB\xBF" + signed_description(signature_with("abc")),
         "a9993e364706816aba3e25717850c26c9cd0d89d", true},
        {"line break kept as stored", signed_description(signature_with("ab\r\nc")),
         "7a9d544827e861a9a0c50b64d8cfb837b72c7450", true},
        {"entity not decoded", signed_description(signature_with("&#65;bc")),
         "c3c4255c339cad1d256b04570498e83599c33cca", true},
        {"padding kept", signed_description(signature_with(" abc ")),
         "394d62b149f8a0aef1ca9a65d09f8df5e9d9d0c7", true},
        {"base64 characters", signed_description(signature_with("MIIBkTCB+wIJAK")),
         "e6bf4b050d1dddff8622e8201d2493374015d16a", true},
        {"signature first", "<application>" + signature_with("abc") + "<product/></application>",
         "a9993e364706816aba3e25717850c26c9cd0d89d", true},
        {"unsigned", signed_description(""), "is not signed", false},
        {"empty signature", signed_description("<Signature/>"), "is not signed", false},
        {"signature only below a product",
         "<application><product>" + signature_with("abc") + "</product></application>", "is not signed",
         false},
        {"no key info", signed_description("<Signature><SignedInfo/></Signature>"), "carries no certificate",
         false},
        {"no certificate",
         signed_description(
             "<Signature><SignedInfo/><KeyInfo><X509Data><X509SubjectName>CN=x</X509SubjectName>"
             "</X509Data></KeyInfo></Signature>"),
         "carries no certificate", false},
        {"empty certificate", signed_description(signature_with("")), "carries no certificate", false},
        {"white-space certificate", signed_description(signature_with(" \r\n ")), "carries no certificate",
         false},
        {"malformed", "<application><Signature><KeyInfo></application>", "is not well-formed XML", false},
        {"other root", "<description>" + signature_with("abc") + "</description>", "has no 'application'",
         false},
        {"empty file", "", "is not well-formed XML: Empty document", false},
    };
    // All rows reuse one file name in one folder, and each write replaces the previous row's file.
    TempDir dir(L"qrstamp");
    for (const auto& c : cases) {
        const std::wstring path = dir / L"version_info.xml";
        ASSERT_TRUE(write_file(path, c.bytes));
        try {
            const std::string key = key_from_description(path);
            EXPECT_TRUE(c.accepted) << c.label << ": got " << key;
            EXPECT_EQ(key, c.key) << c.label;
        } catch (const wexception& e) {
            EXPECT_FALSE(c.accepted) << c.label << ": " << narrow(e.message());
            // Refusals are matched by fragment, so only the part of the message that names the
            // cause is fixed.
            EXPECT_NE(narrow(e.message()).find(c.key), std::string::npos)
                << c.label << ": " << narrow(e.message());
        }
    }
    // A path that does not exist is refused with its own message rather than as malformed XML.
    try {
        key_from_description(dir / L"missing.xml");
        ADD_FAILURE() << "a missing description gave a key";
    } catch (const wexception& e) {
        EXPECT_NE(narrow(e.message()).find("cannot open the description"), std::string::npos)
            << narrow(e.message());
    }
}

// ---- the program -------------------------------------------------------------------

std::wstring downloader() {
    // The built downloader is the input of most program tests; they read and copy it.
    return bin_dir() + L"QuillrunDownloader.exe";
}
std::wstring probe() {
    // The probe prints its key and settings as name=value lines when run, which shows the values
    // as a program reads them itself.
    return bin_dir() + L"stamp_probe.exe";
}

ProcessResult qrstamp(const std::wstring& arguments) {
    // Appends the argument text unchanged after the quoted tool path, so callers quote their own
    // paths.
    return run_process(quote(bin_dir() + L"qrstamp.exe") + L" " + arguments);
}

DeploymentSettings load_settings(const std::wstring& path) {
    // Loading as a data file and image resource maps the resources without running any of the
    // program's code.
    unique_module module(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    // A load failure is recorded but does not stop the test; the function then returns
    // default-constructed settings.
    EXPECT_TRUE(module) << "cannot load " << narrow(path);
    DeploymentSettings values;
    if (module) LoadDeploymentSettings(module.get(), values);
    return values;
}

std::map<std::wstring, std::wstring> as_map(const DeploymentSettings& values) {
    std::map<std::wstring, std::wstring> out;
    // Each table entry carries a pointer to member, so the map holds every field by name, and
    // comparing two maps compares all settings at once.
    for (const auto& field : kSettingFields) out[field.name] = values.*field.member;
    return out;
}

// "name=value" lines into a map (the probe's output).
std::map<std::wstring, std::wstring> parse_lines(const std::string& output) {
    std::map<std::wstring, std::wstring> out;
    // The probe's output uses the same name=value form as a settings file, so the file parser
    // reads it.
    for (const auto& pair : parse_settings_text(output, L"output")) out[pair.name] = pair.value;
    return out;
}

// Returns a resource's raw bytes, or the text "(missing)" when the module lacks it, so a
// comparison also shows absence. The length comes from SizeofResource.
std::string resource_bytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return "(missing)";
    const void* data = LockResource(LoadResource(module, found));
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// Callback for EnumResourceLanguagesW: param carries the vector to fill, and returning TRUE
// continues to the next language.
BOOL CALLBACK add_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

// Lists the languages under which one string block is stored, in the system's enumeration order;
// comparing the lists shows that a stamp kept each block's languages.
std::vector<WORD> languages(HMODULE module, WORD block) {
    std::vector<WORD> out;
    EnumResourceLanguagesW(module, RT_STRING, MAKEINTRESOURCEW(block), add_language,
                           reinterpret_cast<LONG_PTR>(&out));
    return out;
}

// A value for each setting, chosen to catch lossy handling: non-ASCII text, booleans and keywords
// in mixed case that must come back unchanged, "<Empty>" on a setting that allows it, leading and
// trailing spaces, and a space after a list separator. The map is sorted by name, and that order
// decides which values go through the file and which through the command line.
const std::map<std::wstring, std::wstring> kEveryField = {
    {L"componentCodes", L"{11111111-2222-3333-4444-555555555555};{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"},
    {L"installationUrl", L"https://example.test/produkt/\u00e4/"},
    {L"language", L"1031"},
    {L"privileges", L"User"},
    {L"productName", L"Pr\u00f6dukt \u6f22\u5b57"},
    {L"productCode", L"{ABCDEF01-2345-6789-ABCD-EF0123456789}"},
    {L"progressText", L"<Empty>"},
    {L"application", L"RoundTrip"},
    {L"hostApplications", L"Excel;Word"},
    {L"windowTitle", L"  padded title  "},
    {L"version", L"2.3.4"},
    {L"visible", L"FALSE"},
    {L"updaterAutoStart", L"TRUE"},
    {L"id", L"FEDCBA9876543210fedcba9876543210"},
    {L"updaterAutoDownload", L"False"},
    {L"additionalInstallationUrls", L"http://a.test/; http://b.test/"},
    {L"datedMirrorEnabled", L"True"},
    {L"datedMirrorPrefix", L"mirror-"},
    {L"datedMirrorPath", L"/x/y/"},
    {L"datedMirrorPeriod", L"year"},
    {L"datedMirrorDomain", L".example.test"},
    {L"reserved156", L"tRUE"},
    {L"silent", L"trUE"},
    {L"uninstallPreviousVersions", L"fALSE"},
    {L"quietInUpdaterMode", L"truE"},
    {L"runningAppsButtons", L"okcancel"},
    {L"customErrorEnabled", L"true"},
    {L"customErrorText", L"It failed ($(ErrorCode))"},
    {L"customErrorLink", L"https://help.test/?e=$(ErrorCode)"},
};

// Every setting, half from a settings file and half from the command line,
// reads back through the downloader's own loader; the string ids that are
// not settings, the other resources and the table's language stay as they were.
TEST(QrStamp, EverySettingRoundTripsAndNothingElseChanges) {
    // A setting added to the table without a value here fails this check, so the round trip keeps
    // covering every field.
    ASSERT_EQ(kEveryField.size(), std::size(kSettingFields));
    TempDir dir(L"qrstamp");
    std::string file = "\xEF\xBB\xBF# every other setting\r\n";
    std::wstring pairs;
    bool to_file = true;
    for (const auto& [name, value] : kEveryField) {
        if (to_file) {
            // File values are quoted so that windowTitle's padding survives the parser's trimming.
            file += narrow(name + L"=\"" + value + L"\"\r\n");
        } else {
            // Each command-line pair is one quoted argument, so spaces and semicolons stay inside
            // its value.
            pairs += L" " + quote(name + L"=" + value);
        }
        to_file = !to_file;
    }
    // The command line comes after the file, so it wins.
    file += "version=9.9.9\n";
    ASSERT_TRUE(write_file(dir / L"s.ini", file));
    const std::wstring out = dir / L"out.exe";
    // version=2.3.4 comes after every other argument and must override the file's 9.9.9;
    // kEveryField expects 2.3.4.
    auto run = qrstamp(quote(downloader()) + L" " + quote(out) + L" --settings " + quote(dir / L"s.ini") +
                       pairs + L" version=2.3.4");
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    // The values read back must equal the given text exactly, letter case and padding included.
    EXPECT_EQ(as_map(load_settings(out)), kEveryField);

    unique_module before(LoadLibraryExW(downloader().c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    unique_module after(
        LoadLibraryExW(out.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(before && after);
    const struct {
        LPCWSTR type;
        LPCWSTR name;
    } kept[] = {{RT_VERSION, MAKEINTRESOURCEW(1)},      {RT_DIALOG, MAKEINTRESOURCEW(129)},
                {RT_MANIFEST, MAKEINTRESOURCEW(1)},     {RT_ACCELERATOR, MAKEINTRESOURCEW(109)},
                {RT_GROUP_ICON, MAKEINTRESOURCEW(108)}, {RT_STRING, MAKEINTRESOURCEW(7)}};
    // These resources must be byte-identical to the input's. They are the version block, a dialog,
    // the manifest, the accelerators, an icon group and string block 7, which holds id 109.
    for (const auto& k : kept) {
        const std::string original = resource_bytes(before.get(), k.type, k.name);
        EXPECT_NE(original, "(missing)");
        EXPECT_EQ(resource_bytes(after.get(), k.type, k.name), original)
            << "type " << reinterpret_cast<ULONG_PTR>(k.type) << " name "
            << reinterpret_cast<ULONG_PTR>(k.name);
    }
    // LoadStringW returns the number of characters copied, so the input must hold both strings and
    // the copy must give the same text back; 144 is slot 0 of block 10.
    for (UINT id : {109u, 144u}) {  // 144 shares its block with stamped settings
        wchar_t a[256] = {}, b[256] = {};
        EXPECT_GT(LoadStringW(before.get(), id, a, 256), 0);
        LoadStringW(after.get(), id, b, 256);
        EXPECT_STREQ(a, b) << id;
    }
    // Blocks 9 to 11 hold ids 128 to 175, among them 141 and 147, which the plan test maps to
    // settings; the copy must list the same languages for each block as the input.
    for (WORD block : {9, 10, 11})
        EXPECT_EQ(languages(after.get(), block), languages(before.get(), block)) << block;
}

// Values not given keep the input's; an empty value removes a string, even
// every string of a block; --print reads back as a settings file.
TEST(QrStamp, RemovalKeepsTheRestAndPrintReadsBack) {
    TempDir dir(L"qrstamp");
    const std::wstring out = dir / L"out.exe";
    // Five settings are emptied and one is set; every setting left off the command line must keep
    // the input's value.
    auto run =
        qrstamp(quote(downloader()) + L" " + quote(out) +
                L" runningAppsButtons= customErrorEnabled= customErrorText= customErrorLink= progressText="
                L" datedMirrorPath=/mirror/");
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    // The expected result is the input's own settings with the same edits applied.
    auto expected = as_map(load_settings(downloader()));
    for (const wchar_t* name : {L"runningAppsButtons", L"customErrorEnabled", L"customErrorText",
                                L"customErrorLink", L"progressText"}) {
        // Removal is only visible for a setting the input has, so each must be non-empty before it
        // is cleared.
        EXPECT_FALSE(expected[name].empty()) << name << " should be present in the input";
        expected[name] = L"";
    }
    expected[L"datedMirrorPath"] = L"/mirror/";
    EXPECT_EQ(as_map(load_settings(out)), expected);

    auto printed = qrstamp(L"--print " + quote(out));
    ASSERT_EQ(printed.exit_code, 0u) << printed.output;
    // A removed setting is printed as a comment line followed by an empty assignment, so the
    // printed text removes it again when read back.
    EXPECT_NE(printed.output.find("# customErrorLink is absent\ncustomErrorLink=\n"), std::string::npos)
        << printed.output;
    EXPECT_NE(printed.output.find("datedMirrorPath=/mirror/\n"), std::string::npos);
    // Settings in id order: 153 before 155, although the loader reads 155 first.
    EXPECT_LT(printed.output.find("datedMirrorPath="), printed.output.find("datedMirrorDomain="));

    // Stamping the input with the printed text reproduces the copy.
    ASSERT_TRUE(write_file(dir / L"printed.ini", printed.output));
    const std::wstring again = dir / L"again.exe";
    // Stamping the input with the printed text must give the same settings, which checks that
    // --print and the parser agree on every value.
    run = qrstamp(quote(downloader()) + L" " + quote(again) + L" --settings " + quote(dir / L"printed.ini"));
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_EQ(as_map(load_settings(again)), expected);

    // The same with every value set, quoted padding included.
    run = qrstamp(quote(downloader()) + L" " + quote(out) + L" " + quote(L"windowTitle=  padded  ") +
                  L" productName=\"\\\"quoted\\\"\"");
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    // windowTitle is passed with padding inside one quoted argument, and productName with escaped
    // inner quotes so its value holds literal quote characters. The printed text must carry both
    // through parse_settings_text unchanged.
    printed = qrstamp(L"--print " + quote(out));
    ASSERT_EQ(printed.exit_code, 0u);
    auto reread = parse_lines(printed.output);
    EXPECT_EQ(reread[L"windowTitle"], L"  padded  ");
    EXPECT_EQ(reread[L"productName"], L"\"quoted\"");
}

// The key lands behind the marker, lower-cased, where the program itself
// reads it; a stamped copy can be stamped again.
TEST(QrStamp, KeyRoundTripsThroughTheProgramItself) {
    TempDir dir(L"qrstamp");
    auto plain = run_process(quote(probe()));
    ASSERT_EQ(plain.exit_code, 0u);
    // An unstamped probe reports forty zeros as its key.
    EXPECT_EQ(parse_lines(plain.output)[L"key"], std::wstring(40, L'0'));

    const std::wstring first = dir / L"first.exe", second = dir / L"second.exe";
    // The key is given in upper case and must come back lower-cased, both from the program and
    // from --print.
    auto run = qrstamp(quote(probe()) + L" " + quote(first) +
                       L" --key 0123456789ABCDEF0123456789ABCDEF01234567 productName=Keyed");
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    auto seen = parse_lines(run_process(quote(first)).output);
    EXPECT_EQ(seen[L"key"], L"0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(seen[L"productName"], L"Keyed");
    // Settings not named on the command line keep the probe's own values.
    EXPECT_EQ(seen[L"windowTitle"], as_map(load_settings(probe()))[L"windowTitle"]);

    auto printed = qrstamp(L"--print " + quote(first));
    EXPECT_EQ(parse_lines(printed.output)[L"key"], L"0123456789abcdef0123456789abcdef01234567");

    // The second stamp starts from the first copy: the slot already holds 40 hex digits, which
    // still match after the marker, so the new key replaces them while productName stays as first
    // stamped.
    run = qrstamp(quote(first) + L" " + quote(second) + L" --key ffffffffffffffffffffffffffffffffffffffff");
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    seen = parse_lines(run_process(quote(second)).output);
    EXPECT_EQ(seen[L"key"], std::wstring(40, L'f'));
    EXPECT_EQ(seen[L"productName"], L"Keyed");
}

// --key-from writes the digest of the description's certificate text where
// the program reads its key.
TEST(QrStamp, KeyFromASignedDescription) {
    TempDir dir(L"qrstamp");
    // The certificate text is the base64 row of the description test, so the expected key is that
    // row's digest.
    ASSERT_TRUE(write_file(dir / L"signed.xml", signed_description(signature_with("MIIBkTCB+wIJAK"))));
    const std::wstring out = dir / L"out.exe";
    auto run = qrstamp(quote(probe()) + L" " + quote(out) + L" productName=Signed --key-from " +
                       quote(dir / L"signed.xml"));
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    auto seen = parse_lines(run_process(quote(out)).output);
    EXPECT_EQ(seen[L"key"], L"e6bf4b050d1dddff8622e8201d2493374015d16a");
    EXPECT_EQ(seen[L"productName"], L"Signed");
}

std::wstring replace_all(std::wstring text, const std::wstring& from, const std::wstring& to) {
    // The next search starts after the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A copy of the probe whose marker is damaged: the key has nowhere to go.
void write_probe_without_marker(const std::wstring& path) {
    // Overwrites the second byte of the first marker in a copy of the probe with 'X', so that
    // marker no longer matches and the key finds no slot.
    std::string bytes = read_file(probe());
    const size_t at = bytes.find(kSecurityKeyMarker);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1] = 'X';
    ASSERT_TRUE(write_file(path, bytes));
}

// Every refusal names its cause, exits non-zero and leaves the output
// folder exactly as it was: no output, no temporary file.
TEST(QrStamp, RefusalsWriteNothing) {
    // Each row gives an argument template, the expected exit code and text the output must
    // contain. Exit code 2 is expected for malformed command lines: a missing option value, a bare
    // name, an unknown option, a missing output, or both key options. Exit code 1 is expected for
    // refused values, files and inputs.
    const struct {
        const wchar_t* arguments;  // {in}, {out}, {dir} are replaced
        DWORD exit_code;
        const char* message;
    } cases[] = {
        {L"{in} {out} foo=1", 1, "qrstamp: unknown setting 'foo' (command line)"},
        {L"{in} {out} productCode={123}", 1, "qrstamp: 'productCode' must be a GUID in braces"},
        {L"{in} {out} "
         L"componentCodes={6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B};6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B",
         1, "'componentCodes' must be one or more GUIDs in braces"},
        {L"{in} {out} productName=Fine id=xyz", 1, "qrstamp: 'id' must be 32 hexadecimal digits, got 'xyz'"},
        {L"{in} {out} language=en-US", 1, "'language' must be a decimal language id"},
        {L"{in} {out} privileges=admin", 1,
         "'privileges' must be \"administrator\" or \"user\", got 'admin'"},
        {L"{in} {out} visible=yes", 1, "'visible' must be \"true\" or \"false\", got 'yes'"},
        {L"{in} {out} runningAppsButtons=YesNo", 1,
         "'runningAppsButtons' must be \"YesNoCancel\", \"OkCancel\" or \"Ok\""},
        {L"{in} {out} installationUrl=<Empty>", 1, "'installationUrl' cannot be \"<Empty>\""},
        {L"{in} {out} application=", 1,
         "qrstamp: 'application' must not be empty: it names the downloader's folders"},
        {L"{in} {out} version=<Empty>", 1, "'version' must not be empty"},
        {L"{in} {out} id=", 1, "'id' must not be empty"},
        {L"{in} {out} application=..", 1, "'application' must be a plain folder name"},
        {L"{in} {out} --key 123", 1, "qrstamp: the security key must be 40 hexadecimal digits, got '123'"},
        {L"{in} {out} --key 0123456789abcdef0123456789abcdef0123456z", 1,
         "the security key must be 40 hexadecimal"},
        {L"{dir}missing.exe {out} productName=X", 1, "qrstamp: cannot open '"},
        {L"{dir}notes.txt {out} productName=X", 1, "notes.txt' is not a Windows program"},
        {L"{dir}in.exe {dir}in.exe productName=X", 1,
         "qrstamp: the output must be another file than the input"},
        {L"{dir}in.exe {dir}.\\IN.EXE productName=X", 1, "the output must be another file than the input"},
        {L"{in} {out} --settings {dir}missing.ini", 1, "missing.ini': file not found"},
        {L"{in} {out} --settings {dir}words.ini", 1,
         "words.ini line 2: expected name=value, got 'just words'"},
        {L"{in} {out} --settings {dir}latin1.ini", 1, "latin1.ini line 1 is not valid UTF-8"},
        {L"{in} {out} --settings {dir}unknown.ini", 1, "unknown setting 'bogus' (unknown.ini line 1)"},
        {L"{in} {out} --settings {dir}control.ini", 1, "'productName' must not contain control characters"},
        {L"{in} {dir}no-such-folder\\out.exe productName=X", 1, "cannot create a temporary file"},
        {L"{dir}nomarker.exe {out} productName=X --key 0123456789abcdef0123456789abcdef01234567", 1,
         "the security-key marker is not in the program"},
        {L"{in} {out} --key", 2, "--key needs a value"},
        {L"{in} {out} visible", 2, "expected name=value"},
        {L"{in} {out} --force", 2, "unknown option '--force'"},
        {L"{in}", 2, "give an input and an output file"},
        {L"--print {dir}missing.exe", 1, "qrstamp: cannot open '"},
        {L"{in} {out} --key-from {dir}unsigned.xml", 1, "unsigned.xml' is not signed"},
        {L"{in} {out} --key-from {dir}nocert.xml", 1, "nocert.xml' carries no certificate"},
        {L"{in} {out} --key-from {dir}missing.xml", 1, "qrstamp: cannot open the description"},
        {L"{in} {out} --key-from {dir}words.ini", 1, "words.ini' is not well-formed XML"},
        {L"{in} {out} --key 0123456789abcdef0123456789abcdef01234567 --key-from {dir}signed.xml", 2,
         "give either --key or --key-from, not both"},
        {L"{in} {out} --key-from {dir}signed.xml --key 0123456789abcdef0123456789abcdef01234567", 2,
         "give either --key or --key-from, not both"},
        {L"{in} {out} --key-from", 2, "--key-from needs a value"},
        {L"{dir}nomarker.exe {out} --key-from {dir}signed.xml", 1,
         "the security-key marker is not in the program"},
        {L"{in} {out} --icon {dir}notes.txt", 1,
         "notes.txt' is not an .ico file: its header is not an icon directory"},
        {L"{in} {out} --icon {dir}missing.ico", 1, "cannot open the icon file '"},
        {L"{in} {out} --icon 300={dir}notes.txt", 1, "the icon groups are 108, 200 and 201"},
        {L"{in} {out} --version-info OriginalFilename=Contoso.exe", 1,
         "--version-info cannot change OriginalFilename: the downloader checks it at start"},
        {L"{in} {out} --version-info Comments=x", 1, "is not one of CompanyName, ProductName"},
        {L"{in} {out} --version-info CompanyName", 1, "--version-info takes name=value"},
        {L"{in} {out} --icon", 2, "--icon needs a value"},
    };
    // Each row gets a fresh folder holding the same fixture files, so one row's result cannot
    // affect the next.
    for (const auto& c : cases) {
        TempDir dir(L"qrstamp");
        // in.exe is a copy of the downloader inside the folder, used where the output path must be
        // told apart from the input path, including through ".\" and a change of letter case.
        ASSERT_TRUE(write_file(dir / L"in.exe", read_file(downloader())));
        ASSERT_TRUE(write_file(dir / L"notes.txt", "not a program"));
        ASSERT_TRUE(write_file(dir / L"words.ini", "productName=X\njust words\n"));
        ASSERT_TRUE(write_file(dir / L"latin1.ini", "productName=K\xF6ln\n"));
        ASSERT_TRUE(write_file(dir / L"unknown.ini", "bogus=1\n"));
        ASSERT_TRUE(write_file(dir / L"control.ini", std::string("productName=a\x01z\n")));
        ASSERT_TRUE(write_file(dir / L"signed.xml", signed_description(signature_with("abc"))));
        ASSERT_TRUE(write_file(dir / L"unsigned.xml", signed_description("")));
        ASSERT_TRUE(write_file(dir / L"nocert.xml", signed_description(signature_with(""))));
        write_probe_without_marker(dir / L"nomarker.exe");
        // The snapshot is taken after all fixtures are written, so any output or temporary file
        // the run leaves shows up as a difference.
        const auto before = folder_files(dir.path());

        // {in} becomes the quoted downloader path, {out} the quoted output path in the folder, and
        // {dir} the bare folder path, which the templates follow directly with a file name.
        std::wstring arguments = replace_all(c.arguments, L"{in}", quote(downloader()));
        arguments = replace_all(arguments, L"{out}", quote(dir / L"out.exe"));
        arguments = replace_all(arguments, L"{dir}", dir.path());
        auto run = qrstamp(arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << narrow(arguments) << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << narrow(arguments) << "\n" << run.output;
        EXPECT_EQ(folder_files(dir.path()), before) << narrow(arguments);
    }
}

// An output that already exists keeps its bytes when stamping fails, early
// (a bad value) or late (after the string table of the copy was written).
TEST(QrStamp, ExistingOutputSurvivesAFailure) {
    // The first case fails while checking a value, the second only when the program has no key
    // slot.
    const wchar_t* cases[] = {
        L"{in} {out} productName=Y language=english",
        L"{dir}nomarker.exe {out} productName=Y --key 0123456789abcdef0123456789abcdef01234567",
    };
    for (const wchar_t* c : cases) {
        TempDir dir(L"qrstamp");
        write_probe_without_marker(dir / L"nomarker.exe");
        // The output already exists with other bytes; after the failed run the folder must match
        // the snapshot.
        ASSERT_TRUE(write_file(dir / L"out.exe", "previous output"));
        const auto before = folder_files(dir.path());
        std::wstring arguments = replace_all(c, L"{in}", quote(downloader()));
        arguments = replace_all(arguments, L"{out}", quote(dir / L"out.exe"));
        arguments = replace_all(arguments, L"{dir}", dir.path());
        auto run = qrstamp(arguments);
        EXPECT_EQ(run.exit_code, 1u) << run.output;
        EXPECT_EQ(folder_files(dir.path()), before) << narrow(arguments);
    }
    // And a successful run replaces it.
    TempDir dir(L"qrstamp");
    ASSERT_TRUE(write_file(dir / L"out.exe", "previous output"));
    // A successful run replaces the existing output: its settings read back and the folder holds
    // only out.exe.
    auto run = qrstamp(quote(downloader()) + L" " + quote(dir / L"out.exe") + L" productName=Replaced");
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_EQ(load_settings(dir / L"out.exe").productName, L"Replaced");
    EXPECT_EQ(folder_files(dir.path()).size(), 1u);
}

// ---- branding ----------------------------------------------------------------

// The images of an .ico file, read here independently of the tool.
std::vector<std::string> ico_images(const std::string& ico) {
    // Reads the .ico header directly. The image count is the little-endian word at offset 4, and
    // each 16-byte directory entry from offset 6 holds the image size at +8 and the file offset at
    // +12; the second entry starts at 6 + 16 = 22.
    auto word = [&](size_t at) { return size_t(uint8_t(ico[at])) | (size_t(uint8_t(ico[at + 1])) << 8); };
    auto dword = [&](size_t at) { return word(at) | (word(at + 2) << 16); };
    std::vector<std::string> images;
    for (size_t i = 0; i < word(4); ++i)
        images.push_back(ico.substr(dword(6 + 16 * i + 12), dword(6 + 16 * i + 8)));
    return images;
}

// The images of an icon group as the system's loader finds them.
std::vector<std::string> group_images(const std::wstring& exe, WORD group) {
    // In the group resource the directory entries are 14 bytes, with the icon's resource id at
    // +12. Each id is then loaded as an RT_ICON resource, so the result compares with the images
    // of an .ico file.
    unique_module module(
        LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    std::vector<std::string> images;
    // A module that cannot be loaded, or a group shorter than its 6-byte header, gives an empty
    // list rather than failing.
    if (!module) return images;
    const std::string dir = resource_bytes(module.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(group));
    if (dir.size() < 6) return images;
    const size_t count = uint8_t(dir[4]) | (uint8_t(dir[5]) << 8);
    // The loop stops at the declared count or at the last entry that fits inside the resource,
    // whichever comes first.
    for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= dir.size(); ++i) {
        const WORD id = WORD(uint8_t(dir[6 + 14 * i + 12]) | (uint8_t(dir[6 + 14 * i + 13]) << 8));
        images.push_back(resource_bytes(module.get(), RT_ICON, MAKEINTRESOURCEW(id)));
    }
    return images;
}

std::wstring version_string(const std::wstring& exe, const wchar_t* name) {
    DWORD ignored = 0;
    // GetFileVersionInfoSizeW returns 0 when the file has no version block, which leaves the
    // vector empty and gives "(none)".
    std::vector<BYTE> block(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
    if (block.empty() || !GetFileVersionInfoW(exe.c_str(), 0, DWORD(block.size()), block.data()))
        return L"(none)";
    wchar_t* value = nullptr;
    UINT length = 0;
    // Only the string table with translation 040904b0 is read; a name missing from it also gives
    // "(none)".
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return L"(none)";
    // length may count the terminating zero, so wcsnlen cuts the value at the first zero within
    // that length.
    return std::wstring(value, wcsnlen(value, length));
}

TEST(QrStamp, BrandingReplacesIconsAndVersionStringsOnly) {
    TempDir dir(L"qrstamp");
    const std::wstring warning = source_dir() + L"resources\\warning.ico",
                       app = source_dir() + L"resources\\app.ico";
    // An --icon without a number replaces group 108, as the first check below shows, while 201=
    // names a group. Version string names match in any letter case, since fileversion sets
    // FileVersion.
    auto run = qrstamp(
        quote(downloader()) + L" " + quote(dir / L"out.exe") + L" productName=Branded --icon " +
        quote(warning) + L" --icon 201=" + quote(app) +
        L" --version-info CompanyName=Contoso --version-info \"FileDescription=Contoso Add-in Setup\"" +
        L" --version-info fileversion=2.0.1.0");
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    const std::wstring out = dir / L"out.exe";
    EXPECT_EQ(group_images(out, 108), ico_images(read_file(warning)));
    EXPECT_EQ(group_images(out, 201), ico_images(read_file(app)));
    // Untouched: the warning group keeps its own images.
    EXPECT_EQ(group_images(out, 200), group_images(downloader(), 200));
    // The new images must differ from the input's, so the check above cannot pass only because the
    // icon was already there.
    EXPECT_NE(group_images(out, 108), group_images(downloader(), 108));

    EXPECT_EQ(version_string(out, L"CompanyName"), L"Contoso");
    EXPECT_EQ(version_string(out, L"FileDescription"), L"Contoso Add-in Setup");
    EXPECT_EQ(version_string(out, L"FileVersion"), L"2.0.1.0");
    // Strings not named keep the input's text; OriginalFilename is also checked against its fixed
    // value because the tool refuses to change it.
    for (const wchar_t* kept : {L"OriginalFilename", L"ProductName", L"LegalCopyright", L"InternalName"})
        EXPECT_EQ(version_string(out, kept), version_string(downloader(), kept)) << narrow(kept);
    EXPECT_EQ(version_string(out, L"OriginalFilename"), L"QuillrunDownloader.exe");
    EXPECT_EQ(load_settings(out).productName, L"Branded");
    // No temporary file is left beside the output. (The branded program's
    // start-up check is run end to end by qrpublish_e2e.)
    EXPECT_EQ(folder_files(dir.path()).size(), 1u);
}

// ---- the generic program's per-product values ----------------------------------

// The table the tools warn with is the generic program's own string table,
// so neither can change without the other.
TEST(SampleValues, AreTheGenericProgramsValues) {
    // kSampleValues must equal the downloader's own values, one for one, and sample_values_left
    // must report each of them for the unchanged downloader.
    const auto values = as_map(load_settings(downloader()));
    for (const SampleValue& sample : kSampleValues) {
        ASSERT_TRUE(values.count(sample.name)) << narrow(sample.name);
        EXPECT_EQ(values.at(sample.name), sample.value) << narrow(sample.name);
    }
    std::set<std::wstring> left;
    for (const SampleValue* sample : sample_values_left(load_settings(downloader())))
        left.insert(sample->name);
    // The names are collected in a set, so the sizes match only if every sample is reported under
    // a distinct name.
    EXPECT_EQ(left.size(), std::size(kSampleValues));
}

TEST(SampleValues, StampingWarnsForEachValueLeftAndOnlyThose) {
    TempDir dir(L"qrstamp");
    // Each row gives the pairs to stamp, warnings that must appear and texts that must not.
    // Setting every sampled value leaves no warning, and changing only the letter case of
    // application still warns.
    const struct {
        const wchar_t* pairs;
        std::vector<const char*> warned;
        std::vector<const char*> not_warned;
    } cases[] = {
        {L"productName=Mine",
         {"warning: productCode is still", "warning: id is still", "warning: application is still"},
         {"warning: productName"}},
        {L"productCode={C0C0C0C0-1111-4222-8333-444455556666} "
         L"componentCodes={C0C0C0C0-1111-4222-8333-444455556667} "
         L"id=c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0 application=Mine installationUrl=https://mine.test/ "
         L"hostApplications=Word productName=Mine windowTitle=Mine",
         {},
         {"warning"}},
        // Letter case does not make a value one's own.
        {L"application=SAMPLEPRODUCT",
         {"warning: application is still the generic program's value 'SampleProduct'"},
         {}},
    };
    for (const auto& c : cases) {
        // Every row writes the same out.exe; the warnings appear in the output of a run that still
        // exits with 0.
        auto run = qrstamp(quote(downloader()) + L" " + quote(dir / L"out.exe") + L" " + c.pairs);
        ASSERT_EQ(run.exit_code, 0u) << run.output;
        for (const char* text : c.warned)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        for (const char* text : c.not_warned)
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
}

}  // namespace
