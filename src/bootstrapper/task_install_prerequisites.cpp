// "InstallPrerequisites": installs the fetched prerequisites.
#include "engine_texts.h"
#include "tasks.h"

TaskResult task_install_prerequisites(RunContext& run) {
    ++run.completedSteps;
    run.downloadTask = kTaskInstallPrerequisites;
    run.fail(texts::kPrerequisitesNotAvailable, ERROR_CALL_NOT_IMPLEMENTED);
    return TaskResult::stop();
}
