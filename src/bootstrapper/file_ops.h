#pragma once
// File-system operations shared by the engine and its task modules: folder
// trees and whole files (path and URL joining, name and folder parts in
// path_names.h).
#include <string>
#include <string_view>

#include <windows.h>

#include "operation_error.h"
#include "path_names.h"
#include "permissions.h"

// What the deletions ask of the file system about a path, so that tests can
// show the decisions on junctions and symbolic links, which Wine cannot make.
class FileSystemQueries {
public:
    virtual ~FileSystemQueries() = default;
    // GetFileAttributesW's contract: INVALID_FILE_ATTRIBUTES when unknown.
    virtual DWORD attributes(const std::wstring& path) = 0;
};

// The real file system.
FileSystemQueries& system_file_system();

// A junction, a symbolic link or any other reparse point: what it points to
// is never ours to delete.
bool is_reparse_point(const std::wstring& path, FileSystemQueries& fs = system_file_system());

// In administrator mode, when reset has a root: the outermost existing level
// of path below the root that Administrators, SYSTEM or this process's
// default owner do not own, or that is a junction, is renamed beside itself
// ("<level>.untrusted", "<level>.untrusted2", ...) with everything below it,
// never entered nor deleted. False, with the folder-creation text and the
// code, when it cannot be moved. Otherwise (and per user) nothing changes.
bool set_aside_untrusted_level(const std::wstring& path, const PermissionReset& reset, OperationError& error);

// Creates every missing level of path and resets the permissions of each
// level it creates, the outermost first. An existing path succeeds at once,
// except that a level set_aside_untrusted_level moves away is created anew.
bool create_folder_tree(const std::wstring& path, const PermissionReset& reset, OperationError& error);

// The same without texts and without permission reset.
bool create_folder_tree_silently(const std::wstring& path);

// Removes the folder's contents (read-only files included) and the folder.
// Reports nothing; false when anything stays. A folder that is itself a
// reparse point is refused; one inside is removed as a link, never entered.
bool delete_folder_tree(const std::wstring& folder, FileSystemQueries& fs = system_file_system());

// Reads the whole file into bytes. False also for an empty file; the caller
// reads GetLastError. bytes is emptied first.
bool read_whole_file(const std::wstring& path, std::string& bytes);

// Replaces the file with length bytes, read-only or not. A length of 0
// leaves an empty file. The caller reads GetLastError.
bool write_whole_file(const std::wstring& path, const void* bytes, DWORD length);

