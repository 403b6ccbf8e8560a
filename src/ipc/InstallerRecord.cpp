/*
 * Turns an installer record into its display text through msi.dll functions that are looked up
 * once, on first use. An empty optional means the library, an entry point or a formatting call
 * failed; an empty string means the record has no fields.
 */
#include "UpdaterConversation.h"

#include <msi.h>
#include <msiquery.h>

#include <vector>

#include "system_library.h"

namespace {

// msi.dll from the system folder: the two record functions the progress
// reports need, resolved once.
struct RecordFunctions {
    decltype(&::MsiRecordGetFieldCount) fieldCount = nullptr;
    decltype(&::MsiFormatRecordW) format = nullptr;
};

const RecordFunctions& record_functions() {
    static const RecordFunctions table = [] {
        RecordFunctions t;
        const HMODULE msi = load_system_library(L"msi.dll");
        resolve_entry(msi, "MsiRecordGetFieldCount", t.fieldCount);
        resolve_entry(msi, "MsiFormatRecordW", t.format);
        return t;
    }();
    return table;
}

}  // namespace

namespace IPC {

std::optional<std::wstring> FormatInstallerRecord(unsigned long install, unsigned long record) {
    const RecordFunctions& api = record_functions();
    if (!api.fieldCount || !api.format) return std::nullopt;
    if (api.fieldCount(record) == 0) return std::wstring();
    wchar_t empty[1] = {L'\0'};
    DWORD length = 0;
    // This first call, with an empty buffer, only asks for the length, which excludes the
    // terminator. One unit is added below, so a length of 12 gives a 13-unit buffer.
    UINT result = api.format(install, record, empty, &length);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return std::nullopt;
    std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD size = length + 1;
    if (api.format(install, record, text.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(text.data(), size);
}

}  // namespace IPC
