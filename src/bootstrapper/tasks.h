#pragma once
// The tasks of a deployment run, one unit each: task_<name>.cpp. A task is
// a function over the run context that tells the loop what comes next.
#include <optional>

#include "run_context.h"

class TaskResult {
public:
    // The loop runs `task` next.
    static TaskResult next(TaskId task) { return TaskResult(task, false); }
    // A transfer or copy routine in flight chooses the next task.
    static TaskResult pending() { return TaskResult(std::nullopt, false); }
    // The run ends: a failure, a notice or a refused updater notice, with
    // the texts already in the context.
    static TaskResult stop() { return TaskResult(std::nullopt, true); }

    const std::optional<TaskId>& next_task() const { return next_; }
    bool stops() const { return stop_; }

private:
    TaskResult(std::optional<TaskId> next, bool stop) : next_(next), stop_(stop) {}
    std::optional<TaskId> next_;
    bool stop_;
};

// "DownloadVersionInfo": fetches version_info.xml into the cache folder.
TaskResult task_download_description(RunContext& run);
// "DownloadFile" and "DownloadPrerequisiteFile": fetches the current entry
// of the package or prerequisite list.
TaskResult task_download_file(RunContext& run, bool prerequisite);
// "ProcessResponse": keeps the body of a finished transfer.
TaskResult task_process_response(RunContext& run);
// "ReadXML": loads the fetched description.
TaskResult task_read_description(RunContext& run);
// "ParseXML": reads the loaded description into the context.
TaskResult task_parse_description(RunContext& run);
// "RunMSI": installs the fetched package.
TaskResult task_run_msi(RunContext& run);
// "InstallPrerequisites": installs the fetched prerequisites.
TaskResult task_install_prerequisites(RunContext& run);
// "Exit": ends the run.
TaskResult task_exit(RunContext& run);
