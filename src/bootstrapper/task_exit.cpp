// "Exit": ends the run after one more pause.
#include "tasks.h"

TaskResult task_exit(RunContext& run) {
    run.raise_finished();
    Sleep(run.start.turnPause);
    return TaskResult::stop();
}
