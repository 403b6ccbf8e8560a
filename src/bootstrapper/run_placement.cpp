/*
 * Builds a file placement from the run's preferences, folders and names, and uses it to put one
 * fetched list entry in place. place_file creates a PermissionReset, a ServiceRelease and a
 * FilePlacement in that order. It then calls one of four placement methods, chosen by whether the
 * response body is still to be written and whether the list holds prerequisites. A failure copies
 * the error into the run and raises the finished flag.
 */
#include "run_placement.h"

ServiceRelease make_service_release(const RunContext& run) {
    UpdaterServiceNames names;
    names.enable_automatic_updates = run.description.preferences.enableAutomaticUpdates;
    names.service_name = run.names.serviceName;
    names.service_file_name = run.names.serviceFileName;
    return ServiceRelease(std::move(names));
}

FilePlacement make_placement(RunContext& run, const PermissionReset& reset, const ServiceRelease& release) {
    PlacementSettings placement;
    placement.enable_automatic_updates = run.description.preferences.enableAutomaticUpdates;
    placement.load_ca_in_updater = run.description.preferences.loadCAInUpdater;
    placement.load_ca_in_updater_service = run.description.preferences.loadCAInUpdaterService;
    placement.action_files = run.description.actionFiles;
    placement.updater_folder = run.folders.updater;
    return FilePlacement(std::move(placement), reset, release,
                         [&run](DWORD kind, const std::wstring& finalPath, bool prerequisite) {
                             return run.send_notice(kind, finalPath, run.bytesTotal.load(),
                                                    run.bytesDone.load(), prerequisite);
                         });
}

bool place_file(RunContext& run, const FetchList& list, bool written, std::uint32_t index) {
    const std::wstring& path = list.local_path(index);
    const std::wstring& expected = list.digest(index);
    const std::wstring& sha256 = list.sha256(index);
    // reset and release are declared before placement, which receives them by const reference, so
    // they live at least as long as it does.
    const PermissionReset reset(run.start.administratorMode);
    const ServiceRelease release = make_service_release(run);
    const FilePlacement placement = make_placement(run, reset, release);
    OperationError error;
    bool placed;
    if (written)
        placed =
            list.prerequisite()
                ? placement.place_downloaded_prerequisite(path, run.responseBody, expected, error, sha256)
                : placement.place_downloaded_file(path, run.responseBody, expected, error, sha256);
    else
        placed = list.prerequisite() ? placement.place_copied_prerequisite(path, expected, error, sha256)
                                     : placement.place_copied_file(path, expected, error, sha256);
    if (placed) return true;
    // An empty text is a refused notice: a silent stop.
    if (!error.text.empty()) {
        run.errorText = error.text;
        // A zero code keeps whatever code the run already has.
        if (error.code != 0) run.errorCode = static_cast<LONG>(error.code);
    }
    // Raised on every failure, a refused notice included.
    run.raise_finished();
    return false;
}
