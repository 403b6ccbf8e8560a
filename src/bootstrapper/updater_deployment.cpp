// The updater's registrations and service. This version of the downloader
// does not deploy the updater yet: a run registers nothing, and says so in
// the failure-free way a run without automatic updates would.
#include "updater_deployment.h"

std::wstring register_updater_at_logon(RunContext&, const std::wstring&, const std::wstring&,
                                       const std::wstring&) {
    return {};
}

void write_elevation_policy(RunContext&, const std::wstring&, const std::wstring&) {}

void remove_updater_service(RunContext&) {}

void install_updater_service(RunContext&, const std::wstring&) {}
