#pragma once
// The folders of a deployment run: the application-data base folder, the
// cache folder that receives everything a run fetches, and the application
// and updater folders below the base folder.
#include <functional>
#include <string>

#include <windows.h>

#include "file_ops.h"
#include "operation_error.h"
#include "permissions.h"

// What the folder choice asks of the system, so tests can point the base
// folder into a temporary folder and fix the clock.
class FolderEnvironment {
public:
    virtual ~FolderEnvironment() = default;
    // SHGetFolderPathW(no window, csidl, no token, SHGFP_TYPE_CURRENT).
    virtual HRESULT folder_path(int csidl, std::wstring& path) = 0;
    virtual SYSTEMTIME local_time() = 0;
    virtual void sleep(DWORD milliseconds) = 0;
    // What the deletions ask about the paths they meet.
    virtual FileSystemQueries& file_system() { return system_file_system(); }
};

// The real system.
FolderEnvironment& system_folder_environment();

// Year, month, day, hour and second as decimal numbers without leading
// zeros, one after the other: 09:05:03 on 7 March 2024 gives "20243793".
std::wstring time_stamp(const SYSTEMTIME& time);

// folder + "\" + application + "_" + time stamp.
std::wstring cache_folder_name(const std::wstring& folder, const std::wstring& application,
                               const SYSTEMTIME& time);

// folder + "\" + lower-case application.
std::wstring application_folder_name(const std::wstring& base_folder, const std::wstring& application);

// folder + "\" + lower-case application + "\" + id + "\" + version.
std::wstring updater_folder_name(const std::wstring& base_folder, const std::wstring& application,
                                 const std::wstring& id, const std::wstring& version);

// Picks the common application-data folder in administrator mode, the
// Internet cache's "Low" folder at low integrity, else the local
// application-data folder when a folder can be created in it, else the
// roaming one. On failure base_folder is left as it was.
bool choose_base_folder(bool administrator_mode, bool low_integrity, const std::wstring& application,
                        FolderEnvironment& environment, std::wstring& base_folder, OperationError& error);

// Deletes every folder in base_folder whose name matches pattern; files and
// junctions or links stay. Stops at the first folder that cannot be deleted.
// Reports nothing.
void remove_old_cache_folders(const std::wstring& base_folder, const std::wstring& pattern,
                              FileSystemQueries& fs = system_file_system());

// Whether a folder handed over by "/afterreboot" is one a run of this
// application made: base folder + "\" + application + "_" + digits, and,
// when it exists, a plain folder rather than a junction or link. Anything
// else would have the exit clean-up delete a folder the run does not own.
bool is_resumable_cache_folder(const std::wstring& candidate, const std::wstring& base_folder,
                               const std::wstring& application, FileSystemQueries& fs = system_file_system());

struct CacheFolders {
    std::wstring base;
    std::wstring cache;  // given in advance by a resumed run
    std::wstring application;
    std::wstring updater;
};

struct FolderSettings {
    bool administrator_mode = false;
    bool low_integrity = false;
    std::wstring application;
    std::wstring id;
    std::wstring version;
    // Asked before an updater folder left by an earlier run is cleared: true
    // keeps it (the installed updater service runs from it). Unset clears it.
    std::function<bool(const std::wstring& updater_folder)> updater_folder_in_use;
};

// The folder preparation of the engine initialisation: chooses the base
// folder, names the cache folder (and removes earlier ones) unless a resumed
// run gave one of its own (any other given folder is dropped), names the
// application and updater folders when still empty, clears an updater folder
// left by an earlier run unless it is in use, creates the cache folder.
// In administrator mode a resumed folder that someone else owns is left as
// it is and the run starts in a fresh one without removing earlier folders;
// an updater folder level someone else owns is set aside
// (set_aside_untrusted_level) before the updater folder is cleared or kept.
bool prepare_cache_folders(const FolderSettings& settings, FolderEnvironment& environment,
                           const PermissionReset& reset, CacheFolders& folders, OperationError& error);
