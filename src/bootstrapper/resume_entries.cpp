/*
 * Writes, reads and removes HKCU RunOnce values. A value name combines a prefix with a process id,
 * and its data is a command line ending in /afterreboot="<folder>". The two removers list the
 * downloader-prefixed REG_SZ values, read the folder back with resume_entry_folder and delete
 * those values their test picks. The setup-reboot functions only look up or delete the
 * prerequisites setup's own value.
 */
#include "resume_entries.h"

#include <vector>

#include "RegistryKey.h"
#include "folders.h"
#include "text.h"

namespace {

constexpr wchar_t kRunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr wchar_t kDownloaderPrefix[] = L"qrdownloader";

std::wstring setup_reboot_value_name(DWORD process_id) {
    return format(L"vsbootstrapper_%lu", process_id);
}

}  // namespace

std::wstring resume_value_name(ResumeKind kind, DWORD process_id) {
    // With process id 4242 this gives "qrdownloader_4242".
    return format(kind == ResumeKind::downloader ? L"qrdownloader_%lu" : L"qrbootstrapper_%lu", process_id);
}

std::wstring resume_command_line(const std::wstring& own_path, bool silent,
                                 const std::wstring& cache_folder) {
    // The path is quoted so that spaces in it survive; the silent option goes before /afterreboot.
    std::wstring line = L"\"" + own_path + L"\"";
    if (silent) line += L" /silentmode=\"true\"";
    return line + L" /afterreboot=\"" + cache_folder + L"\"";
}

bool write_resume_entry(ResumeKind kind, const std::wstring& own_path, bool silent,
                        const std::wstring& cache_folder) {
    RegistryKey key(HKEY_CURRENT_USER);
    // create opens the key, or makes it when it is missing.
    if (key.create(kRunOnceKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
    const RegistryKey::Value data(resume_command_line(own_path, silent, cache_folder));
    return key.set_value(resume_value_name(kind, GetCurrentProcessId()), data) == ERROR_SUCCESS;
}

std::wstring resume_entry_folder(std::wstring_view command_line) {
    constexpr std::wstring_view marker = L"afterreboot=";
    const std::size_t at = command_line.find(marker);
    // The folder starts after the opening quotation mark.
    if (at == std::wstring_view::npos || at + marker.size() + 1 > command_line.size()) return {};
    std::wstring folder(command_line.substr(at + marker.size() + 1));
    const std::size_t option = folder.find(L" -");
    if (option != std::wstring::npos) folder.resize(option);
    std::erase(folder, L'"');
    return trim(folder);
}

namespace {

// Deletes the downloader-kind REG_SZ entries whose folder `stale` picks.
template <class Stale>
void remove_downloader_entries(Stale stale) {
    RegistryKey key(HKEY_CURRENT_USER);
    if (key.open(kRunOnceKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
    // Deleting while enumerating would skip values; collect the names first.
    std::vector<std::wstring> names;
    for (auto it = key.values_begin(); it != RegistryKey::ValueIterator(); ++it) {
        auto [name, value] = *it;
        // Only values starting with "qrdownloader" are considered, so "qrbootstrapper_" entries
        // are never removed here.
        if (value.type != REG_SZ || !name.starts_with(kDownloaderPrefix)) continue;
        const std::wstring folder = resume_entry_folder(value.text());
        // An entry whose folder cannot be read is kept.
        if (!folder.empty() && stale(folder)) names.push_back(name);
    }
    for (const std::wstring& name : names) key.delete_value(name);
}

}  // namespace

void remove_resume_entries(const std::wstring& cache_folder) {
    remove_downloader_entries(
        [&cache_folder](const std::wstring& folder) { return iequals(folder, cache_folder); });
}

void remove_orphaned_resume_entries(const std::wstring& base_folder, const std::wstring& application) {
    remove_downloader_entries([&](const std::wstring& folder) {
        // An entry is removed only when it points to a cache folder of this application that no
        // longer exists.
        return is_resumable_cache_folder(folder, base_folder, application) &&
               GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
    });
}

bool setup_reboot_entry_present(DWORD setup_process_id) {
    RegistryKey key(HKEY_CURRENT_USER);
    if (key.open(kRunOnceKey, KEY_READ) != ERROR_SUCCESS) return false;
    RegistryKey::Value value;
    // A value of any type other than REG_SZ counts as absent.
    return key.query_value(setup_reboot_value_name(setup_process_id), value) == ERROR_SUCCESS &&
           value.type == REG_SZ;
}

void delete_setup_reboot_entry(DWORD setup_process_id) {
    RegistryKey key(HKEY_CURRENT_USER);
    if (key.open(kRunOnceKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
    key.delete_value(setup_reboot_value_name(setup_process_id));
}
