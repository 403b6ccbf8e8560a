#pragma once
// Puts fetched files in place with the run's settings: the glue between the
// run context and FilePlacement / ServiceRelease.
#include <cstdint>

#include "fetch_list.h"
#include "permissions.h"
#include "placement.h"
#include "run_context.h"
#include "service_release.h"

ServiceRelease make_service_release(const RunContext& run);
FilePlacement make_placement(RunContext& run, const PermissionReset& reset, const ServiceRelease& release);

// Puts entry `index` of list in place; `written` says the response body is
// to be written first (downloads), copies arrive already written. False
// raised the finished flag.
bool place_file(RunContext& run, const FetchList& list, bool written, std::uint32_t index);
