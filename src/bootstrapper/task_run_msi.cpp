// "RunMSI": installs the fetched package.
#include "engine_texts.h"
#include "run_msi.h"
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
    // An entry left by an earlier run of this cache folder would start a
    // second installation after the next reboot.
    run.remove_resume_entries();
    if (RunMSI(run)) {
        run.send_notice(IPC::kNoticeInstallStepDone, package_path(run), 0, 0, false);
        return TaskResult::next(kTaskExit);
    }
    // A shutdown or a pending reboot keeps the entry: the installation runs
    // again at the next logon. Any other failure is final.
    if (engine_run_state().stopRequest.load() == 0 && GetSystemMetrics(SM_SHUTTINGDOWN) == 0)
        run.remove_resume_entries();
    return TaskResult::stop();
}
