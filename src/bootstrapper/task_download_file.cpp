// "DownloadFile" and "DownloadPrerequisiteFile": an entry already in place
// with the listed digest is kept; otherwise it is copied from a folder or
// share, or its transfer is started.
#include <cwctype>

#include "copy_progress.h"
#include "diag_log.h"
#include "digest.h"
#include "engine_texts.h"
#include "fetch_list.h"
#include "file_copy.h"
#include "file_ops.h"
#include "run_placement.h"
#include "settings.h"
#include "tasks.h"
#include "text.h"

namespace {

// True only for an existing entry that is not a directory. A failed attribute query, such as a
// missing or inaccessible path, counts as absent, so the entry is fetched.
bool file_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder counterpart of file_exists. A folder that is missing or cannot be queried makes the
// copy branch try to create the whole tree.
bool folder_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An earlier copy of the entry: false when it could not be removed (the
// failure is in the context).
bool remove_stale(RunContext& run, const FetchList& list, const std::wstring& placed) {
    // Prerequisite entries are deleted directly. Package entries are removed through
    // make_service_release(run).delete_file, and its error goes to run.fail.
    if (list.prerequisite()) {
        if (DeleteFileW(placed.c_str())) return true;
        run.fail_win32(format(texts::kDeleteFileStem, placed.c_str()), GetLastError());
        return false;
    }
    OperationError error;
    if (make_service_release(run).delete_file(placed, error)) return true;
    run.fail(error);
    return false;
}

}  // namespace

// Returns next only when the placed copy is kept. A fresh copy or a started transfer returns
// pending, because the copy routine or the transfer callbacks choose what follows. Every failure
// returns stop with the texts already set.
TaskResult task_download_file(RunContext& run, bool prerequisite) {
    FetchList list(run, prerequisite);
    ++run.completedSteps;
    run.downloadTask = list.task();
    run.set_task(kTaskIdle);

    // An empty prerequisite list is a failure that names the description location. An empty
    // package list means nothing is offered for this language and version: the run ends with a
    // notice in noticeText.
    if (list.empty()) {
        if (prerequisite) {
            run.fail(format(texts::kNoPrerequisites, run.start.descriptionLocation.c_str()));
        } else {
            diag_log(L"no files listed for language %s, version %s", settings().language.c_str(),
                     settings().version.c_str());
            run.noticeText = format(texts::kProductNotAvailable, settings().productName.c_str(),
                                    settings().version.c_str());
            run.raise_finished();
        }
        return TaskResult::stop();
    }
    if (!list.index_in_range()) {
        run.fail(texts::kIndexOutOfRange);
        return TaskResult::stop();
    }
    const std::uint32_t index = list.index();
    const std::wstring& path = list.local_path(index);
    const std::wstring& expected = list.digest(index);
    // The kept-copy check looks at the deployed location from deploy_final_path. A copy or
    // transfer writes to path itself.
    const std::wstring placed = deploy_final_path(path);

    if (file_exists(placed)) {
        const std::wstring& sha256 = list.sha256(index);
        // Kept only with the listed MD5 and, when listed, the SHA-256 digest.
        diag_log(L"checking the kept copy %s", placed.c_str());
        // An empty listed digest never keeps a copy. The file is removed and fetched again.
        if (!expected.empty() && matches_listed_digests(placed, expected, sha256)) {
            if (!prerequisite) {
                const PermissionReset reset(run.start.administratorMode);
                const ServiceRelease release = make_service_release(run);
                OperationError error;
                if (!make_placement(run, reset, release).updater_copy(placed, error)) {
                    run.fail(error);
                    return TaskResult::stop();
                }
            }
            return TaskResult::next(list.advance());
        }
        // A copy that fails the check is removed first. If the removal fails, the step stops
        // instead of fetching.
        if (!remove_stale(run, list, placed)) return TaskResult::stop();
    }

    if (run.copies()) {
        const std::wstring folder = directory_part(path);
        OperationError error;
        if (!folder_exists(folder) &&
            !create_folder_tree(folder, PermissionReset(run.start.administratorMode), error)) {
            run.fail(error);
            return TaskResult::stop();
        }
        if (!run.notice(IPC::kNoticeCopyStarts, path, prerequisite)) return TaskResult::stop();
        run.copyCompleted = false;
        if (!copy_file_with_progress(list.url().c_str(), path.c_str(), copy_progress_routine(prerequisite),
                                     &run, nullptr, 0)) {
            run.fail_win32(format(texts::kCopyFileStem, file_name_part(path).c_str()), GetLastError());
            return TaskResult::stop();
        }
        // The copy routine has already moved the index on and chosen the
        // next task.
        if (!place_file(run, list, false, index)) return TaskResult::stop();
        return TaskResult::pending();
    }
    if (!run.notice(IPC::kNoticeDownloadStarts, path, prerequisite)) return TaskResult::stop();
    run.startTransfer(list.url());
    return TaskResult::pending();
}
