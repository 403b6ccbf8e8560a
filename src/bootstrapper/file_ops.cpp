#include "file_ops.h"

#include <shlwapi.h>

#include "text.h"
#include "unique_handle.h"
#include "wexception.h"
#include "engine_texts.h"

namespace {

// "<level>.untrusted", then "<level>.untrusted2" and on.
constexpr wchar_t kSetAsideSuffix[] = L".untrusted";
constexpr int kSetAsideAttempts = 20;

bool is_dot_entry(const wchar_t* name) {
    return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

// The steps both variants of the folder-tree creation share; reset is null
// for the silent one.
bool create_tree(const std::wstring& path, const PermissionReset* reset, OperationError* error) {
    if (PathFileExistsW(path.c_str())) return true;
    size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos) return true;
    std::wstring parent = path.substr(0, last);
    if (!create_tree(parent, reset, error)) return false;
    // The root of a network path ("\\server\") is not ours to create.
    if (!parent.empty() && parent.back() == L'\\') return true;
    // A path written with a trailing "\" exists once its parent does.
    if (PathFileExistsW(path.c_str())) return true;
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        DWORD code = GetLastError();
        if (error) error->set(with_error_code(format(texts::kCreateDirectoryStem, path.c_str()), code), code);
        SetLastError(code);
        return false;
    }
    if (reset) return reset->apply_to_folder(path, *error);
    return true;
}

class SystemFileSystem final : public FileSystemQueries {
public:
    DWORD attributes(const std::wstring& path) override { return GetFileAttributesW(path.c_str()); }
};

}  // namespace

FileSystemQueries& system_file_system() {
    static SystemFileSystem fs;
    return fs;
}

bool is_reparse_point(const std::wstring& path, FileSystemQueries& fs) {
    const DWORD attributes = fs.attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool set_aside_untrusted_level(const std::wstring& path, const PermissionReset& reset,
                               OperationError& error) {
    // In administrator mode a level below the base folder that someone else
    // made (or a junction put in its place) is not ours to reuse, nor to
    // empty: a recursive deletion could be steered into a junction swapped
    // in while it runs. The level is renamed beside itself, never entered.
    const std::wstring& root = reset.owned_root();
    if (!reset.administrator_mode() || root.empty()) return true;
    for (size_t at = root.size() + 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != L'\\') continue;
        const std::wstring level = path.substr(0, at);
        if (!reset.untrusted_level(level)) continue;
        DWORD code = ERROR_ALREADY_EXISTS;
        for (int attempt = 1; attempt <= kSetAsideAttempts; ++attempt) {
            const std::wstring aside =
                level + kSetAsideSuffix + (attempt > 1 ? format(L"%d", attempt) : std::wstring());
            if (MoveFileExW(level.c_str(), aside.c_str(), 0)) return true;  // what was below went with it
            code = GetLastError();
            if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
        }
        error.set(with_error_code(format(texts::kCreateDirectoryStem, level.c_str()), code), code);
        return false;
    }
    return true;
}

bool create_folder_tree(const std::wstring& path, const PermissionReset& reset, OperationError& error) {
    if (!set_aside_untrusted_level(path, reset, error)) return false;
    return create_tree(path, &reset, &error);
}

bool create_folder_tree_silently(const std::wstring& path) {
    return create_tree(path, nullptr, nullptr);
}

bool delete_folder_tree(const std::wstring& folder, FileSystemQueries& fs) {
    // Whoever could plant a junction here would have us empty its target.
    if (is_reparse_point(folder, fs)) return false;
    WIN32_FIND_DATAW entry;
    unique_find_handle listing(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!listing) return false;
    // "." and ".." are skipped by name wherever they appear: not every file
    // system lists "." first.
    do {
        if (is_dot_entry(entry.cFileName)) continue;
        std::wstring path = folder + L"\\" + entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or folder link goes by itself: what it points to
            // is not part of this tree.
            const bool link =
                (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_reparse_point(path, fs);
            if (!link && !delete_folder_tree(path, fs)) return false;
            RemoveDirectoryW(path.c_str());
        } else {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            if (!DeleteFileW(path.c_str())) return false;
        }
    } while (FindNextFileW(listing.get(), &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) return false;
    listing.reset();
    return RemoveDirectoryW(folder.c_str()) != FALSE;
}

bool read_whole_file(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    if (size == 0) return false;
    bytes.resize(size);
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data(), size, &read, nullptr) || read != size) {
        DWORD code = GetLastError();
        bytes.clear();
        SetLastError(code);
        return false;
    }
    return true;
}

bool write_whole_file(const std::wstring& path, const void* bytes, DWORD length) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes, length, &written, nullptr)) return false;
    return written == length;
}

