// Until the detection of running host applications is built, none is ever
// found running: the text is empty, the check lets the installation go on
// at once and nothing is recorded for a restart.
#include "host_applications.h"

std::wstring running_host_applications_text(const RunContext&) {
    return {};
}

bool check_running_applications(RunContext&, RelaunchMap&, bool) {
    return true;
}

void record_running_applications(const RunContext&, const std::wstring&, RelaunchMap& relaunch) {
    relaunch.clear();
}
