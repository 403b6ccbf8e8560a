// "DownloadVersionInfo": the description is copied from a folder or share,
// or its transfer is started; the copy routine or the request callbacks
// choose the next task.
#include "copy_progress.h"
#include "engine_texts.h"
#include "file_copy.h"
#include "permissions.h"
#include "tasks.h"

TaskResult task_download_description(RunContext& run) {
    ++run.completedSteps;
    run.downloadTask = kTaskDownloadVersionInfo;
    run.set_task(kTaskIdle);

    if (run.copies()) {
        const std::wstring target = run.description_path();
        if (!run.notice(IPC::kNoticeCopyStarts, target, false)) return TaskResult::stop();
        run.copyCompleted = false;
        if (!copy_file_with_progress(run.start.descriptionLocation.c_str(), target.c_str(),
                                     copy_progress_routine(false), &run, nullptr, 0)) {
            run.fail_win32(texts::kCopyDescriptionStem, GetLastError());
            return TaskResult::stop();
        }
        OperationError error;
        if (!PermissionReset(run.start.administratorMode).apply(target, error)) {
            run.fail(error);
            return TaskResult::stop();
        }
        run.notice(IPC::kNoticeCopyPlaced, target, false);
        return TaskResult::pending();
    }
    if (!run.notice(IPC::kNoticeDownloadStarts, kDescriptionFileName, false)) return TaskResult::stop();
    run.startTransfer(run.start.descriptionLocation);
    return TaskResult::pending();
}
