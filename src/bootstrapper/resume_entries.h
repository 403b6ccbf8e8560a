#pragma once
// Resume entries: RunOnce values of the current user that start the
// downloader again after a reboot with the cache folder of the run, so it
// goes on with what it has already downloaded.
#include <string>
#include <string_view>

#include <windows.h>

// downloader: written before installed products change; bootstrapper:
// written when the prerequisites setup asks for a reboot.
enum class ResumeKind { downloader, bootstrapper };

// "qrdownloader_<pid>" or "qrbootstrapper_<pid>".
std::wstring resume_value_name(ResumeKind kind, DWORD process_id);

// "<own path>" [ /silentmode="true"] /afterreboot="<cache folder>".
std::wstring resume_command_line(const std::wstring& own_path, bool silent, const std::wstring& cache_folder);

// Writes the entry of this process under HKCU RunOnce; true when written.
// The caller keeps the engine's resume-entry flag.
bool write_resume_entry(ResumeKind kind, const std::wstring& own_path, bool silent,
                        const std::wstring& cache_folder);

// The folder a resume command line points to: the text after the quote
// that follows "afterreboot=", cut before a following " -", without quotes
// and trimmed. Empty when there is none.
std::wstring resume_entry_folder(std::wstring_view command_line);

// Removes the downloader-kind entries (of any process) that point to
// cache_folder (compared without regard to case). Reports nothing.
void remove_resume_entries(const std::wstring& cache_folder);

// Removes the downloader-kind entries that point to a cache folder of
// `application` in base_folder (application + "_" + digits) that is gone:
// a fresh run has removed the folder of an interrupted one, and the entry
// would start a second, empty-handed run at the next logon.
void remove_orphaned_resume_entries(const std::wstring& base_folder, const std::wstring& application);

// The prerequisites setup asks to go on after a reboot by writing its own
// "vsbootstrapper_<pid>" REG_SZ value under HKCU RunOnce.
bool setup_reboot_entry_present(DWORD setup_process_id);
// Deletes that value; errors are ignored.
void delete_setup_reboot_entry(DWORD setup_process_id);
