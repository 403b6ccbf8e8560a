// "RunMSI": installs the fetched package.
#include "engine_texts.h"
#include "file_ops.h"
#include "settings.h"
#include "tasks.h"
#include "window_messages.h"

TaskResult task_run_msi(RunContext& run) {
    ++run.completedSteps;
    run.downloadTask = kTaskRunMsi;
    if (run.description.packageFileName.empty()) {
        run.fail(texts::kNoMsiAttribute);
        return TaskResult::stop();
    }
    PostMessageW(run.start.progressWindow, WM_DL_HIDE_PROGRESS, 0, 0);
    // The installation itself is not part of this version: the run ends as
    // a failure rather than claiming an installation that never happened.
    // The updater still hears the package about to be installed and the end
    // of the installation step.
    if (run.notice(IPC::kNoticeInstallStarts, path_join(run.folders.cache, run.description.packageFileName),
                   false))
        run.fail(texts::kPackageNotAvailable, ERROR_CALL_NOT_IMPLEMENTED);
    run.completedSteps = run.description.totalSteps;
    run.send_notice(IPC::kNoticeInstallEnded, settings().version, run.bytesTotal.load(), run.bytesDone.load(),
                    false);
    return TaskResult::stop();
}
