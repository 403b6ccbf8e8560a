// The command-line tokenizer, the switch table and the executable path over
// arbitrary UTF-16 text. A code unit 0 separates the full command line from
// the argument string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring input = Utf16Units(data, size);
    const std::size_t zero = input.find(L'\0');
    const std::wstring arguments = zero == std::wstring::npos ? input : input.substr(zero + 1);
    const std::wstring full = zero == std::wstring::npos ? input : input.substr(0, zero);

    const std::vector<std::wstring> items = TokenizeArguments(arguments);
    if (items.size() > kMaxArgumentItems) std::abort();
    CommandLine commandLine;
    const int count = commandLine.split(items);
    if (count != static_cast<int>(commandLine.switches().size())) std::abort();
    for (const auto& [name, values] : commandLine.switches()) {
        if (!commandLine.has_switch(name)) std::abort();
        const int n = commandLine.argument_count(name);
        if (n != static_cast<int>(values.size())) std::abort();
        for (int i = 0; i <= n; ++i) {
            try {
                (void)commandLine.argument(name, static_cast<std::size_t>(i));
                if (i == n) std::abort();  // past the last value it must throw
            } catch (int) {
            }
        }
    }
    const std::wstring path = DeriveExecutablePath(full, arguments);
    if (path.find(L'"') != std::wstring::npos) std::abort();
    return 0;
}
