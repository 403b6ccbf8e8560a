/*
 * Validates values for deployment settings before they are stamped. find_setting maps a name to
 * its field. check_setting_value applies the checks shared by all settings, then looks up the
 * field's string id in kRules to pick a Form, which check_form tests. Security keys are checked
 * apart from settings by check_key_digits.
 */
#include "setting_rules.h"

#include <iterator>

#include "text.h"

namespace {

enum class Form {
    Text,          // free text, "<Empty>" refused (the readers would show it)
    OptionalText,  // free text or "<Empty>"
    AnyWord,       // anything; only one word has a meaning
    GuidList,      // {GUID}[;{GUID}...]
    Guid,          // {GUID}
    HexId,         // 32 hexadecimal digits
    Decimal,       // a decimal LCID
    Privileges,    // administrator | user
    Flag,          // true | false
    Buttons,       // YesNoCancel | OkCancel | Ok
};

// Ties a string-table id to the form its value must take; an id missing from kRules cannot be
// stamped at all.
struct Rule {
    UINT id;
    Form form;
};

constexpr Rule kRules[] = {
    {132, Form::GuidList},     {133, Form::Text},         {134, Form::Decimal},
    {135, Form::Privileges},   {136, Form::Text},         {137, Form::Guid},
    {138, Form::OptionalText}, {139, Form::Text},         {140, Form::Text},
    {141, Form::Text},         {142, Form::Text},         {143, Form::Flag},
    {146, Form::Flag},         {147, Form::HexId},        {148, Form::Flag},
    {149, Form::OptionalText}, {151, Form::Flag},         {152, Form::OptionalText},
    {153, Form::OptionalText}, {154, Form::AnyWord},      {155, Form::OptionalText},
    {156, Form::Flag},         {157, Form::Flag},         {158, Form::Flag},
    {159, Form::Flag},         {160, Form::Buttons},      {161, Form::Flag},
    {162, Form::OptionalText}, {163, Form::OptionalText},
};

bool is_hex(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool all_hex(std::wstring_view text) {
    for (wchar_t c : text)
        if (!is_hex(c)) return false;
    return true;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool is_braced_guid(std::wstring_view text) {
    // Example: "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}" has 38 characters, braces at 0 and 37,
    // dashes at 9, 14, 19 and 24, and hex digits at every other position from 1 to 36.
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != L'-' : !is_hex(text[i])) return false;
    }
    return true;
}

bool is_decimal_lcid(std::wstring_view text) {
    // At most 10 digits keeps the running value far below the 64-bit limit, so the final
    // comparison with 0xFFFFFFFF is exact; "4294967296" has 10 digits but is refused there.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value <= 0xFFFFFFFFull;
}

// Matching ignores case, so "TRUE" and "okcancel" are accepted.
bool is_one_of(std::wstring_view value, std::initializer_list<const wchar_t*> words) {
    for (const wchar_t* word : words)
        if (iequals(value, word)) return true;
    return false;
}

// Returns the reason a value fails the form, or nullopt when it passes. Its one caller passes only
// non-empty values.
std::optional<std::wstring> check_form(Form form, std::wstring_view value) {
    switch (form) {
        case Form::Text:
            if (iequals(value, L"<Empty>"))
                return std::wstring(L"cannot be \"<Empty>\"; an empty value removes it");
            return std::nullopt;
        case Form::OptionalText:
        case Form::AnyWord:
            return std::nullopt;
        case Form::GuidList: {
            auto items = split_list(value);
            // A list that splits into no items is refused, and one bad item refuses the whole
            // list.
            bool ok = !items.empty();
            for (const auto& item : items) ok = ok && is_braced_guid(item);
            if (ok) return std::nullopt;
            return std::wstring(L"must be one or more GUIDs in braces separated by ';'");
        }
        case Form::Guid:
            if (is_braced_guid(value)) return std::nullopt;
            return std::wstring(L"must be a GUID in braces, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
        case Form::HexId:
            if (value.size() == 32 && all_hex(value)) return std::nullopt;
            return std::wstring(L"must be 32 hexadecimal digits");
        case Form::Decimal:
            if (is_decimal_lcid(value)) return std::nullopt;
            return std::wstring(L"must be a decimal language id such as 1033");
        case Form::Privileges:
            if (is_one_of(value, {L"administrator", L"user"})) return std::nullopt;
            return std::wstring(L"must be \"administrator\" or \"user\"");
        case Form::Flag:
            if (is_one_of(value, {L"true", L"false"})) return std::nullopt;
            return std::wstring(L"must be \"true\" or \"false\"");
        case Form::Buttons:
            if (is_one_of(value, {L"YesNoCancel", L"OkCancel", L"Ok"})) return std::nullopt;
            return std::wstring(L"must be \"YesNoCancel\", \"OkCancel\" or \"Ok\"");
    }
    // Reached only for a Form value that no case handles.
    return std::wstring(L"has no known form");
}

}  // namespace

const SettingField* find_setting(std::wstring_view name) {
    for (const auto& field : kSettingFields)
        if (iequals(name, field.name)) return &field;
    return nullptr;
}

// Order matters here: the folder check runs before the empty-value shortcut, so it sees empty
// values too, while an empty value is acceptable for every other setting.
std::optional<std::wstring> check_setting_value(const SettingField& field, std::wstring_view value) {
    // The folder-naming settings cannot be removed: the program refuses to
    // start without them.
    if (field.member == &DeploymentSettings::application || field.member == &DeploymentSettings::id ||
        field.member == &DeploymentSettings::version) {
        std::wstring problem = folder_setting_problem(value);
        if (!problem.empty()) return problem;
    }
    if (value.empty()) return std::nullopt;
    // Every non-empty value passes the length and control-character checks before its form; tab is
    // the one control character allowed.
    if (value.size() > kMaxStringLength) return std::wstring(L"is longer than 65535 characters");
    for (wchar_t c : value)
        if (c < L' ' && c != L'\t') return std::wstring(L"must not contain control characters");
    // The first rule with the field's id decides; a field with no rule gets "cannot be stamped".
    for (const auto& rule : kRules)
        if (rule.id == field.id) return check_form(rule.form, value);
    return std::wstring(L"cannot be stamped");
}

std::optional<std::wstring> check_key_digits(std::wstring_view digits) {
    // Case is not checked here; plan_stamp lowercases the digits afterwards.
    if (digits.size() == 40 && all_hex(digits)) return std::nullopt;
    return std::wstring(L"must be 40 hexadecimal digits");
}
