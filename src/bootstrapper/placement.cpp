/*
 * Every public placement ends in place: the downloaded kinds first write the body with write_body,
 * and place then resets permissions, moves the file to deploy_final_path's name when that differs,
 * makes the updater copy for package files, sends the notice and checks the digests. Each step
 * runs only when the one before it succeeded, and nothing is undone after a failure. The
 * permission reset, the service release, the settings and the notice callback are fixed at
 * construction and shared by every call.
 */
#include "placement.h"

#include <shlwapi.h>

#include "diag_log.h"
#include "digest.h"
#include "file_copy.h"
#include "file_ops.h"
#include "safe_path.h"
#include "text.h"
#include "wexception.h"
#include "engine_texts.h"

namespace {

bool exists(const std::wstring& path) {
    return PathFileExistsW(path.c_str()) != FALSE;
}

// Moves from onto to, replacing what is there. A plain move would fail on
// any existing target, so a file left by an earlier run (or one the stopped
// updater service held) could never be replaced. A read-only target is made
// writable first, as a write over it would.
bool move_replacing(const std::wstring& from, const std::wstring& to) {
    // Only an existing file has its read-only flag cleared; INVALID_FILE_ATTRIBUTES means there is
    // no target, and a folder is left as it is.
    DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// Whether path ends with the relative name, the name starting a path segment
// ("myactions\x.dll" is not "actions\x.dll").
bool ends_with_name(const std::wstring& path, const std::wstring& name) {
    // Equal lengths are refused because a backslash must come before the name. For
    // "C:\c\actions\x.dll" and "actions\x.dll" the character before the tail is '\' and the tail
    // is compared without regard to case; for "C:\c\myactions\x.dll" it is 'y', so the result is
    // false.
    if (name.empty() || path.size() <= name.size()) return false;
    size_t start = path.size() - name.size();
    if (path[start - 1] != L'\\') return false;
    return iequals(std::wstring_view(path).substr(start), name);
}

}  // namespace

// MD5 is checked first, and a mismatch returns at once without reading the file for SHA-256. With
// both expected values empty nothing is read and the result is true.
bool matches_listed_digests(const std::wstring& path, const std::wstring& md5, const std::wstring& sha256) {
    if (!md5.empty()) {
        const std::wstring found = file_digest(path);
        diag_log(L"digest of %s: expected %s, found %s", path.c_str(), md5.c_str(), found.c_str());
        if (!iequals(found, md5)) return false;
    }
    if (sha256.empty()) return true;
    const std::wstring found = file_sha256(path);
    diag_log(L"SHA-256 of %s: expected %s, found %s", path.c_str(), sha256.c_str(), found.c_str());
    return iequals(found, sha256);
}

bool FilePlacement::place_downloaded_file(const std::wstring& path, std::string_view body,
                                          const std::wstring& expected, OperationError& error,
                                          const std::wstring& expected_sha256) const {
    // The && means place runs only once the body is on disk.
    return write_body(path, body, error) &&
           place(path, expected, expected_sha256, Source::downloaded, false, error);
}

bool FilePlacement::place_downloaded_prerequisite(const std::wstring& path, std::string_view body,
                                                  const std::wstring& expected, OperationError& error,
                                                  const std::wstring& expected_sha256) const {
    return write_body(path, body, error) &&
           place(path, expected, expected_sha256, Source::downloaded, true, error);
}

bool FilePlacement::place_copied_file(const std::wstring& path, const std::wstring& expected,
                                      OperationError& error, const std::wstring& expected_sha256) const {
    return place(path, expected, expected_sha256, Source::copied, false, error);
}

bool FilePlacement::place_copied_prerequisite(const std::wstring& path, const std::wstring& expected,
                                              OperationError& error,
                                              const std::wstring& expected_sha256) const {
    return place(path, expected, expected_sha256, Source::copied, true, error);
}

bool FilePlacement::write_body(const std::wstring& path, std::string_view body, OperationError& error) const {
    std::wstring folder = directory_part(path, L'\\');
    // A missing folder tree is created with the same permission reset this placement uses.
    if (!exists(folder) && !create_folder_tree(folder, *reset_, error)) return false;
    bool written = false;
    // write_whole_file takes a DWORD length, so a larger body is refused. ERROR_FILE_TOO_LARGE is
    // set so the error path below reports it like a failed write.
    if (body.size() > MAXDWORD)
        SetLastError(ERROR_FILE_TOO_LARGE);
    else
        written = write_whole_file(path, body.data(), static_cast<DWORD>(body.size()));
    if (written) return true;
    // Read before any other call, so the code is the one from the failed write or from the size
    // check.
    DWORD code = GetLastError();
    error.set(with_error_code(format(texts::kCreateFileStem, file_name_part(path).c_str()), code), code);
    return false;
}

bool FilePlacement::place(const std::wstring& path, const std::wstring& expected,
                          const std::wstring& expected_sha256, Source source, bool prerequisite,
                          OperationError& error) const {
    // The reset works on the path as written, before the rename.
    if (!reset_->apply(path, error)) return false;

    std::wstring final_path = deploy_final_path(path);
    // When deploy_final_path returns the same path there is nothing to rename.
    if (final_path != path) {
        auto move = [&] { return move_replacing(path, final_path); };
        // Only a downloaded package file can be the updater service's
        // program, so only there is a held target worth waiting for.
        bool moved = (source == Source::downloaded && !prerequisite)
                         ? release_->retry_after_release(final_path, move)
                         : move();
        if (!moved) {
            // The last error comes from the move itself, including the last move
            // retry_after_release made.
            DWORD code = GetLastError();
            error.set(with_error_code(format(texts::kRenameFileStem, path.c_str()), code), code);
            return false;
        }
    }

    // Prerequisites never go to the updater folder.
    if (!prerequisite && !updater_copy(final_path, error)) return false;

    DWORD kind = source == Source::downloaded ? IPC::kNoticeDownloadPlaced : IPC::kNoticeCopyPlaced;
    // An unset notice callback is skipped. A refusal returns false without setting error.text,
    // which callers read as a silent stop.
    if (notice_ && !notice_(kind, final_path, prerequisite)) return false;

    // An empty file has no digest, so it never matches a listed one.
    if (!matches_listed_digests(final_path, expected, expected_sha256)) {
        // Only the text is set; error.code keeps whatever it held.
        error.text = format(texts::kWrongFileHash, file_name_part(path).c_str());
        return false;
    }
    return true;
}

bool FilePlacement::updater_copy(const std::wstring& final_path, OperationError& error) const {
    // True without copying when automatic updates are off, when neither custom-action flag is set
    // or when no action files are listed.
    if (!settings_.enable_automatic_updates ||
        !(settings_.load_ca_in_updater || settings_.load_ca_in_updater_service) ||
        settings_.action_files.empty())
        return true;

    std::wstring action;
    // The first listed name that matches wins.
    for (const std::wstring& listed : settings_.action_files) {
        std::wstring name = listed;
        // A listed "actions/x.dll" becomes "actions\x.dll" so that it can match a Windows path.
        for (wchar_t& c : name)
            if (c == L'/') c = L'\\';
        // The final path has lost a ".deploy" suffix the listed name may carry.
        name = deploy_final_path(name);
        if (ends_with_name(final_path, name)) {
            action = std::move(name);
            break;
        }
    }
    if (action.empty()) return true;

    std::wstring target;
    // join_listed_name fills target, or fills error and returns false.
    if (!join_listed_name(settings_.updater_folder, action, target, error)) return false;

    // An earlier copy is deleted first. DeleteFileW fails on a read-only file, so that flag is
    // cleared before the delete.
    if (exists(target)) {
        DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(target.c_str())) {
            DWORD code = GetLastError();
            error.set(with_error_code(format(texts::kDeleteFileStem, target.c_str()), code), code);
            return false;
        }
    }
    if (!exists(settings_.updater_folder) && !create_folder_tree(settings_.updater_folder, *reset_, error))
        return false;
    // A listed name with a folder part, such as "actions\x.dll", needs that subfolder below the
    // updater folder.
    std::wstring target_folder = directory_part(target, L'\\');
    if (!iequals(target_folder, settings_.updater_folder) && !exists(target_folder) &&
        !create_folder_tree(target_folder, *reset_, error))
        return false;

    // No progress callback is passed, and cancel stays FALSE, so the copy runs to its end.
    BOOL cancel = FALSE;
    if (!copy_file_with_progress(final_path.c_str(), target.c_str(), nullptr, nullptr, &cancel, 0)) {
        DWORD code = GetLastError();
        error.set(with_error_code(format(texts::kCopyFileStem, file_name_part(final_path).c_str()), code),
                  code);
        return false;
    }
    return true;
}
