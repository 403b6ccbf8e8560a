// The installer progress translation over arbitrary messages: the input is
// a run of messages separated by code unit 0x000A, each a kind selector
// unit followed by the record text, all applied to one progress state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "InstallerProgress.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint32_t kKinds[] = {IPC::kInstallMessageProgress, IPC::kInstallMessageActionData,
                                           IPC::kInstallMessageInfo, IPC::kInstallMessageActionStart,
                                           0x01000000};
    const std::wstring input = Utf16Units(data, size);
    IPC::InstallerProgressState state;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find(L'\n', start);
        if (end == std::wstring::npos) end = input.size();
        const std::wstring message = input.substr(start, end - start);
        start = end + 1;
        if (message.empty()) continue;
        const wchar_t selector = message[0];
        std::wstring record = message.substr(1);

        std::wstring marked = record;
        std::int32_t fields[4] = {1, 2, 3, 4};
        IPC::ParseProgressRecord(marked, fields);
        if (marked.size() != record.size()) std::abort();

        // Selector bit 3 stands for a record that failed to format.
        std::optional<std::wstring> text;
        if ((selector & 8) == 0) text = record;
        (void)IPC::TranslateInstallerMessage(state, kKinds[(selector & 7) % 5], text);
    }
    return 0;
}
