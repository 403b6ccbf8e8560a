// qrstamp: turns the generic downloader into one product's downloader by
// writing deployment settings into a copy's string table and the security
// key behind its marker.
#include <windows.h>

#include <string>
#include <vector>

#include "description_key.h"
#include "sample_values.h"
#include "stamper.h"
#include "text.h"
#include "tool_io.h"
#include "wexception.h"

namespace {

// Exit codes: 1 when a run fails, 2 when the command line is wrong; 0 is success.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const wchar_t kUsageText[] =
    L"usage: qrstamp <input.exe> <output.exe> [--settings <file>]... [name=value]...\n"
    L"               [--key <40 hex digits> | --key-from <signed version_info.xml>]\n"
    L"               [--icon [<108|200|201>=]<file.ico>]... [--version-info <name>=<value>]...\n"
    L"       qrstamp --print <program.exe>\n"
    L"\n"
    L"Copies the input to the output with the given deployment settings in its string\n"
    L"table and, with --key, the security key. Names are the settings field names\n"
    L"(componentCodes, installationUrl, language, ...); later pairs override earlier\n"
    L"ones; an empty value removes a setting. Settings files are UTF-8, one\n"
    L"name=value per line, '#' starts a comment. Settings not given keep their values.\n"
    L"--key-from takes the key from the signer certificate of a signed description.\n"
    L"--print shows the settings and the key of a program in the same form.\n"
    L"--icon replaces an icon group (108, the program's icon, unless named; 200 and 201 are the\n"
    L"warning and error icons); --version-info sets CompanyName, ProductName, FileDescription,\n"
    L"FileVersion or LegalCopyright of the version block (OriginalFilename stays).\n"
    L"A warning names each per-product setting that still holds the generic program's value.\n";

int failed(const std::wstring& message) {
    write_text(STD_ERROR_HANDLE, L"qrstamp: " + message + L"\n");
    return kFailed;
}

int usage(const std::wstring& problem) {
    write_text(STD_ERROR_HANDLE, L"qrstamp: " + problem + L"\n" + kUsageText);
    return kUsage;
}

// Reads the file in 16 KB chunks until ReadFile reports zero bytes or fails. The 1 MB cap is
// checked after each append, so a file is refused as soon as it passes 1,048,576 bytes, without
// reading the rest.
std::string read_settings_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw_file_error(L"cannot open the settings file '" + path + L"'", GetLastError());
    std::string bytes;
    char buffer[16384];
    DWORD got = 0;
    BOOL ok;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got) {
        bytes.append(buffer, got);
        if (bytes.size() > (1u << 20)) {
            CloseHandle(file);
            throw wexception(L"the settings file '" + path + L"' is larger than 1 MB");
        }
    }
    // Taken before CloseHandle, which may change the last error; it is used only when the loop
    // ended on a failed read.
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (!ok) throw_file_error(L"cannot read the settings file '" + path + L"'", code);
    return bytes;
}

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept;
// "conf\a.txt" gives "a.txt".
std::wstring file_name(const std::wstring& path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // argv[0] is the tool itself and is dropped; args[0] and args[1] are then the input and the
    // output file.
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.empty()) return usage(L"nothing to do");
    try {
        if (args[0] == L"--help" || args[0] == L"-h" || args[0] == L"/?") {
            write_text(STD_OUTPUT_HANDLE, kUsageText);
            return 0;
        }
        if (args[0] == L"--print") {
            if (args.size() != 2) return usage(L"--print takes one program file");
            write_text(STD_OUTPUT_HANDLE, format_stamped_settings(read_stamped_settings(args[1])));
            return 0;
        }
        if (args.size() < 2) return usage(L"give an input and an output file");
        // An option in the input position is refused here, so an option name never becomes a file
        // name.
        if (args[0].starts_with(L"--")) return usage(L"unknown option '" + args[0] + L"'");

        std::vector<Assignment> assignments;
        Branding branding;
        std::wstring keyOption;  // the option that gave the key
        // Options start after the two file names. Assignments keep command-line order, and
        // plan_stamp lets a later one override an earlier one for the same name, so a settings
        // file can be followed by single overrides.
        for (size_t i = 2; i < args.size(); ++i) {
            const std::wstring& arg = args[i];
            if (arg == L"--settings" || arg == L"--key" || arg == L"--key-from") {
                if (i + 1 == args.size()) return usage(arg + L" needs a value");
                const std::wstring& value = args[++i];
                if (arg != L"--settings") {
                    // Two sources for one key: whichever won, one was a mistake.
                    if (!keyOption.empty() && keyOption != arg)
                        return usage(L"give either --key or --key-from, not both");
                    // Repeating the same key option is allowed; the later value wins in
                    // plan_stamp.
                    keyOption = arg;
                }
                if (arg == L"--key") {
                    assignments.push_back({L"key", value, L"--key"});
                } else if (arg == L"--key-from") {
                    // The certificate is read and digested now, so a bad description stops the run
                    // before anything is written.
                    assignments.push_back({L"key", widen(key_from_description(value)), L"--key-from"});
                } else {
                    auto pairs = parse_settings_text(read_settings_file(value), file_name(value));
                    assignments.insert(assignments.end(), pairs.begin(), pairs.end());
                }
                continue;
            }
            if (arg == L"--icon" || arg == L"--version-info") {
                if (i + 1 == args.size()) return usage(arg + L" needs a value");
                // Icons and version-info entries go to branding, kept apart from the string
                // assignments and attached to the plan only after plan_stamp has checked those.
                if (arg == L"--icon")
                    add_icon_option(branding, args[++i]);
                else
                    add_version_info_option(branding, args[++i]);
                continue;
            }
            if (arg.starts_with(L"--")) return usage(L"unknown option '" + arg + L"'");
            std::wstring name, value;
            if (!split_assignment(arg, name, value))
                return usage(L"expected name=value, --settings, --key or --key-from, got '" + arg + L"'");
            assignments.push_back({name, value, L"command line"});
        }
        // plan_stamp validates every assignment and throws on the first bad one, so a partly valid
        // command line writes nothing.
        StampPlan plan = plan_stamp(assignments);
        plan.branding = std::move(branding);
        // Writes the output through a temporary copy; the warnings below read the finished output
        // back rather than trusting the plan.
        stamp_file(args[0], args[1], plan);
        // The copy is written; what it still shares with the generic program
        // is worth a second look before it ships.
        for (const SampleValue* sample : sample_values_left(read_stamped_settings(args[1]).values))
            write_text(STD_ERROR_HANDLE, L"qrstamp: warning: " + sample_value_text(*sample) + L"\n");
        return 0;
    } catch (const wexception& e) {
        return failed(e.message());
    } catch (const std::exception& e) {
        return failed(widen(e.what()));
    }
}
