#include "folders.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "file_ops.h"
#include "text.h"
#include "unique_handle.h"
#include "engine_texts.h"

namespace {

class SystemFolderEnvironment final : public FolderEnvironment {
public:
    HRESULT folder_path(int csidl, std::wstring& path) override {
        wchar_t buffer[MAX_PATH] = {};
        HRESULT result = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
        if (SUCCEEDED(result)) path = buffer;
        return result;
    }
    SYSTEMTIME local_time() override {
        SYSTEMTIME now;
        GetLocalTime(&now);
        return now;
    }
    void sleep(DWORD milliseconds) override { Sleep(milliseconds); }
};

constexpr DWORD kProbeWaitMs = 500;

}  // namespace

FolderEnvironment& system_folder_environment() {
    static SystemFolderEnvironment environment;
    return environment;
}

std::wstring time_stamp(const SYSTEMTIME& time) {
    return format(L"%d%d%d%d%d", time.wYear, time.wMonth, time.wDay, time.wHour, time.wSecond);
}

std::wstring cache_folder_name(const std::wstring& folder, const std::wstring& application,
                               const SYSTEMTIME& time) {
    return folder + L"\\" + application + L"_" + time_stamp(time);
}

std::wstring application_folder_name(const std::wstring& base_folder, const std::wstring& application) {
    return format(L"%s\\%s", base_folder.c_str(), to_lower(application).c_str());
}

std::wstring updater_folder_name(const std::wstring& base_folder, const std::wstring& application,
                                 const std::wstring& id, const std::wstring& version) {
    return format(L"%s\\%s\\%s\\%s", base_folder.c_str(), to_lower(application).c_str(), id.c_str(),
                  version.c_str());
}

bool choose_base_folder(bool administrator_mode, bool low_integrity, const std::wstring& application,
                        FolderEnvironment& environment, std::wstring& base_folder, OperationError& error) {
    std::wstring path;
    HRESULT result;
    if (administrator_mode) {
        result = environment.folder_path(CSIDL_COMMON_APPDATA, path);
    } else if (low_integrity) {
        // A low-integrity process may write only below the Internet cache's
        // "Low" folder.
        result = environment.folder_path(CSIDL_INTERNET_CACHE, path);
        if (SUCCEEDED(result)) path += L"\\Low";
    } else {
        result = environment.folder_path(CSIDL_LOCAL_APPDATA, path);
        bool writable = false;
        if (SUCCEEDED(result)) {
            std::wstring probe = cache_folder_name(path, application, environment.local_time());
            writable = create_folder_tree_silently(probe);
            if (writable) {
                environment.sleep(kProbeWaitMs);
                delete_folder_tree(probe);
            }
        }
        // Some locked-down profiles refuse writes to the local folder.
        if (!writable) {
            path.clear();
            result = environment.folder_path(CSIDL_APPDATA, path);
        }
    }
    if (FAILED(result)) {
        error.set(texts::kLocalAppDataNotFound, static_cast<DWORD>(result));
        return false;
    }
    base_folder = path;
    return true;
}

void remove_old_cache_folders(const std::wstring& base_folder, const std::wstring& pattern,
                              FileSystemQueries& fs) {
    WIN32_FIND_DATAW entry;
    unique_find_handle listing(FindFirstFileW((base_folder + L"\\" + pattern).c_str(), &entry));
    if (!listing) return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        std::wstring path = base_folder + L"\\" + name;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_reparse_point(path, fs)) continue;
        if (!delete_folder_tree(path, fs)) return;
        RemoveDirectoryW(path.c_str());
    } while (FindNextFileW(listing.get(), &entry));
}

bool is_resumable_cache_folder(const std::wstring& candidate, const std::wstring& base_folder,
                               const std::wstring& application, FileSystemQueries& fs) {
    if (base_folder.empty() || application.empty()) return false;
    const std::wstring prefix = base_folder + L"\\" + application + L"_";
    if (candidate.size() <= prefix.size() ||
        !iequals(std::wstring_view(candidate).substr(0, prefix.size()), prefix))
        return false;
    for (size_t i = prefix.size(); i < candidate.size(); ++i)
        if (candidate[i] < L'0' || candidate[i] > L'9') return false;
    const DWORD attributes = fs.attributes(candidate);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // made again below
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool prepare_cache_folders(const FolderSettings& settings, FolderEnvironment& environment,
                           const PermissionReset& reset, CacheFolders& folders, OperationError& error) {
    if (!choose_base_folder(settings.administrator_mode, settings.low_integrity, settings.application,
                            environment, folders.base, error))
        return false;
    FileSystemQueries& fs = environment.file_system();
    const PermissionReset below_base = reset.below(folders.base);
    // A resumed run keeps its folder and the files already in it; a folder
    // that is not one of ours starts a fresh run instead.
    if (!folders.cache.empty() &&
        !is_resumable_cache_folder(folders.cache, folders.base, settings.application, fs))
        folders.cache.clear();
    // In administrator mode a resumed folder that someone else owns may hold
    // files swapped after their check: the run fetches everything again into
    // a fresh folder and leaves that one as it is, old folders included.
    std::wstring untrusted;
    if (!folders.cache.empty() && below_base.untrusted_level(folders.cache)) folders.cache.swap(untrusted);
    const bool fresh = folders.cache.empty();
    if (fresh) {
        folders.cache = cache_folder_name(folders.base, settings.application, environment.local_time());
        if (untrusted.empty())
            remove_old_cache_folders(folders.base, settings.application + L"_*", fs);
        else if (iequals(folders.cache, untrusted))
            folders.cache += L"0";  // the time stamp has no minutes: a later run can meet the same name
    }
    if (folders.application.empty())
        folders.application = application_folder_name(folders.base, settings.application);
    if (folders.updater.empty()) {
        folders.updater =
            updater_folder_name(folders.base, settings.application, settings.id, settings.version);
        // The updater service runs from this folder: a level someone else
        // made goes aside before anything is kept in or deleted from it.
        if (!set_aside_untrusted_level(folders.updater, below_base, error)) return false;
        if (PathFileExistsW(folders.updater.c_str()) &&
            !(settings.updater_folder_in_use && settings.updater_folder_in_use(folders.updater)))
            delete_folder_tree(folders.updater, fs);
    }
    // A fresh cache folder's name can be guessed: whatever already stands
    // there may have been made by someone else. A resumed run's folder has
    // passed the same check above.
    if (!create_folder_tree(folders.cache, fresh ? below_base : reset, error)) return false;
    return true;
}
