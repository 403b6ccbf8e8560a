// "ProcessResponse": the body of a finished transfer is written and put in
// place as the file the transfer was started for.
#include "engine_texts.h"
#include "fetch_list.h"
#include "file_ops.h"
#include "permissions.h"
#include "run_placement.h"
#include "tasks.h"

namespace {

// The description transfer's body becomes the cache copy of the description. Its permissions are
// reset and the placed notice is sent before ReadXML is chosen. A refused notice stops the run.
TaskResult keep_description(RunContext& run) {
    const std::wstring path = run.description_path();
    if (!write_whole_file(path, run.responseBody.data(), static_cast<DWORD>(run.responseBody.size()))) {
        run.fail_win32(texts::kCreateDescriptionStem, GetLastError());
        return TaskResult::stop();
    }
    OperationError error;
    if (!PermissionReset(run.start.administratorMode).apply(path, error)) {
        run.fail(error);
        return TaskResult::stop();
    }
    if (!run.notice(IPC::kNoticeDownloadPlaced, path, false)) return TaskResult::stop();
    return TaskResult::next(kTaskReadXml);
}

// The list follows the task that started the transfer (file or prerequisite). After place_file,
// advance() moves the index on and names the next task.
TaskResult keep_file(RunContext& run) {
    FetchList list = FetchList::of_download_task(run);
    if (!list.index_in_range()) {
        run.fail(texts::kIndexOutOfRange);
        return TaskResult::stop();
    }
    if (!place_file(run, list, true, list.index())) return TaskResult::stop();
    return TaskResult::next(list.advance());
}

}  // namespace

TaskResult task_process_response(RunContext& run) {
    // The download task set downloadTask before its transfer started, so it says which kind of
    // body arrived. Any other value is a failure.
    switch (run.downloadTask.load()) {
        case kTaskDownloadVersionInfo:
            return keep_description(run);
        case kTaskDownloadFile:
        case kTaskDownloadPrerequisiteFile:
            return keep_file(run);
        default:
            run.fail(texts::kUnsupportedTask);
            return TaskResult::stop();
    }
}
