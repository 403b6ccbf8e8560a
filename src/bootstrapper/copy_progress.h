#pragma once
// The progress routines of the copies the tasks make (task thread). Each
// reports the bytes to the updater and the window and, when the copy has
// ended, chooses the next task. Their data pointer is the RunContext.
#include <windows.h>

// The routine for a copy of the description or a package file (false) or
// of a prerequisite (true).
LPPROGRESS_ROUTINE copy_progress_routine(bool prerequisite);
