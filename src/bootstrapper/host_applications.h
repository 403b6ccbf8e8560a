#pragma once
// Host applications (Office programs, Internet Explorer) that must be
// closed while the product is installed, as the installation task sees
// them: the run's settings, switches and the real system around the checks
// of running_apps.h.
#include "running_apps.h"

struct RunContext;

// Updater mode: tells the updater which host applications run and waits
// until they are closed, recording them for a restart. False when the
// updater refused a notice.
bool report_running_applications(RunContext& run, RelaunchMap& relaunch);

// Outside updater mode: waits until the running host applications are
// closed, asking the user once, and fills relaunch with their programs;
// sets the run's relaunch flag when the user wants them started again.
// False only when the user cancelled.
bool check_running_applications(RunContext& run, RelaunchMap& relaunch, bool anyInstalled);
