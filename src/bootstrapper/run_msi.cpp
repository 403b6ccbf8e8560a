/*
 * Drives one package installation from the checks that can block it to the notices that end it.
 * RunMSI builds an Installation whose run() goes in order through the running-application check,
 * the start notice, the package-listing check, the optional managed module, the removal of
 * previous versions, the installation and the relaunch of host applications. In updater mode that
 * check reports to the updater; otherwise the installed-products lookup comes before it. Removal
 * and installation go through msiexec.exe when no module is loaded, and through the module's
 * in-process InstallerRun when one is. State is shared through the RunContext, the relaunch map
 * handed to the running-application check and read by the relaunch, and flags the destructor reads
 * to undo folder atoms and dispose the module on every return path.
 */
#include "run_msi.h"

#include <memory>

#include "engine_texts.h"
#include "file_ops.h"
#include "folder_atoms.h"
#include "host_applications.h"
#include "installer_queries.h"
#include "installer_run.h"
#include "launch_state.h"
#include "loader_manifest.h"
#include "managed_host.h"
#include "msiexec.h"
#include "process_launcher.h"
#include "settings.h"
#include "text.h"
#include "updater_deployment.h"

namespace {

// Milliseconds slept in finish() between removing the updater service and installing it again, so
// 1000 is one second.
constexpr DWORD kServiceRemovalPause = 1000;

// The notices of the installation carry no byte counters. False when the
// updater refused (the sink has set the cancelled flag).
bool notify(RunContext& run, std::uint32_t kind, const std::wstring& text) {
    // The last argument is the prerequisite flag, which is off for every notice of the main
    // installation.
    return run.send_notice(kind, text, 0, 0, false);
}

bool is_true(const std::wstring& setting) {
    // The comparison ignores case, and any other text reads as false.
    return iequals(setting, L"true");
}

// Everything one installation holds until its end: released in the
// destructor on every path, success or failure.
class Installation {
public:
    // Holds run by reference, so the RunContext must outlive the Installation, as it does in
    // RunMSI.
    explicit Installation(RunContext& run) : run_(run) {}
    // The end of every path. An in-process run has closed its installer
    // handle already.
    ~Installation() {
        // Only when run() registered atoms and finish() has not already deleted them, so each
        // registration is deleted once.
        if (atomsRegistered_) delete_folder_atoms(run_.description.products);
        // Counts every step as done whatever the outcome.
        run_.completedSteps = run_.description.totalSteps;
        // A refusal of this notice is ignored, and the version setting is its text.
        notify(run_, IPC::kNoticeInstallEnded, settings().version);
        if (host_) {
            // The module is disposed before the runtime it was created in is shut down.
            host_->Dispose();
            host_->ShutdownRuntime();
        }
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    bool run();

private:
    bool wait_for_host_applications_in_updater_mode();
    bool check_installed_products();
    bool bring_up_module(bool& cancelInitialize);
    bool remove_previous_versions();
    bool install();
    void finish();
    void relaunch_host_applications();
    // Copies both the text and the code into the run, so a code of zero overwrites any earlier
    // code.
    void fail(const OperationError& error) {
        run_.errorText = error.text;
        run_.errorCode = static_cast<LONG>(error.code);
    }
    // Whether the installer runs without its own UI: combines the show-UI preference with silent
    // mode, updater mode and the quietInUpdaterMode setting.
    bool quiet(bool showUi) const {
        return quiet_condition(showUi, launch_state().silentMode, launch_state().updaterMode,
                               settings().quietInUpdaterMode);
    }
    InstallerRun installer_run(OperationError& error, bool& cancelled);

    RunContext& run_;
    RelaunchMap relaunch_;
    // Set from the installed-products lookup, or forced true in updater mode. It is passed to the
    // running-application check and decides, with the running-apps switch, whether folder atoms
    // are registered.
    bool anyInstalled_ = false;
    // True between register_folder_atoms in run() and their deletion in finish() or the
    // destructor.
    bool atomsRegistered_ = false;
    // Result of the first resume-entry write. A failed write is tried again at the next removal,
    // and once more in run() before install().
    bool entryWritten_ = false;
    std::unique_ptr<ManagedHost> host_;  // set only when the module is loaded
};

bool Installation::wait_for_host_applications_in_updater_mode() {
    return report_running_applications(run_, relaunch_);
}

bool Installation::check_installed_products() {
    const InstalledProducts found =
        find_installed_products(system_installer_queries(), run_.description.products,
                                run_.start.administratorMode, run_.start.elevated);
    // The products could not be read without elevation, so the run stops with no error text and
    // only elevationRequired tells the caller why.
    if (found.elevation_required) {
        run_.elevationRequired = true;
        return false;
    }
    anyInstalled_ = found.any_installed;
    return check_running_applications(run_, relaunch_, anyInstalled_);
}

bool Installation::bring_up_module(bool& cancelInitialize) {
    const DescriptionState& description = run_.description;
    const LaunchState& launch = launch_state();
    DeploymentSettings& config = settings();
    std::wstring ownFolder = launch.executableFolder;
    // Drops one trailing backslash unless the folder is a drive root: "C:\App\" becomes "C:\App",
    // while "C:\" (three characters) stays as it is.
    if (ownFolder.size() > 3 && ownFolder.back() == L'\\') ownFolder.pop_back();
    auto host = std::make_unique<ManagedHost>();
    // Seeded with the run's current error code, which fail() writes back unless a step changes it.
    OperationError error{L"", static_cast<DWORD>(run_.errorCode.load())};
    // The && chain stops at the first failing step with its message in error, and the later steps
    // are not attempted.
    const bool up =
        host->DetectFramework(error) && host->StartRuntime(error) &&
        host->CreateAppDomain(run_.folders.cache, ownFolder, description.customActionAssembly,
                              config.managedConfigFile, error) &&
        host->CreateLibraryModule(launch.userLcid, error) &&
        host->CreateCustomModule(description.customActionAssembly, description.customActionClass, error) &&
        host->SetParentWindowHandle(run_.start.progressWindow, error);
    host_ = std::move(host);  // released at the end whether it came up or not
    if (!up) {
        fail(error);
        return false;
    }
    ModuleStartValues values;
    values.silent = launch.silentMode;
    values.cache_folder = run_.folders.cache;
    values.product_name = config.productName;
    values.product_code = config.productCode;
    values.installation_url = launch.currentInstallationUrl;
    values.version = config.version;
    values.language = config.language;
    values.privileges = config.privileges;
    // DoInitialize's error is discarded, and only cancelInitialize, which it may set, affects the
    // rest of the run.
    OperationError ignored;
    host_->DoInitialize(values, cancelInitialize, ignored);
    return true;
}

// The lambdas hold references to run_ and its report hooks, so the returned InstallerRun must not
// outlive this Installation. Both callers use it within a single call.
InstallerRun Installation::installer_run(OperationError& error, bool& cancelled) {
    const InstallerReportHooks& reports = run_.installerReports;
    RunContext& run = run_;
    return InstallerRun{*host_,
                        error,
                        cancelled,
                        run_.installer,
                        run_.start.progressWindow != nullptr,
                        [&run, &reports](unsigned kind, unsigned long record) {
                            // Hands the hooks the current run_.installer handle before forwarding
                            // each progress record.
                            if (reports.setInstallerHandle) reports.setInstallerHandle(run.installer);
                            if (reports.progress) reports.progress(kind, record);
                        },
                        [&reports] {
                            if (reports.resetProgress) reports.resetProgress();
                        }};
}

bool Installation::remove_previous_versions() {
    // Nothing is removed unless the uninstallPreviousVersions setting reads true.
    if (!is_true(settings().uninstallPreviousVersions)) return true;
    // Reports made during removals are marked as not belonging to the main package, and install()
    // sets this back to true.
    if (run_.installerReports.setMainPackage) run_.installerReports.setMainPackage(false);
    InstallerQueries& queries = system_installer_queries();
    for (ProductRecord& record : run_.description.products) {
        const PreviousVersion decision =
            previous_version_decision(queries, record, settings().productCode, run_.start.administratorMode);
        // keep skips the product. forbidden stops the whole run with the removal-forbidden text
        // and leaves the error code as it was.
        if (decision == PreviousVersion::keep) continue;
        if (decision == PreviousVersion::forbidden) {
            run_.errorText = texts::kRemovalForbidden;
            return false;
        }
        // Written only once a product is really being removed, so products that are kept write
        // nothing.
        if (!entryWritten_) entryWritten_ = run_.write_resume_entry(ResumeKind::downloader);
        notify(run_, IPC::kNoticeRemovalStarts, record.productCode);
        // With no module, msiexec.exe removes the product by its code, using quiet or UI switches
        // chosen from the record's own showUninstallUI.
        if (!host_) {
            const bool quietRemoval = quiet(record.showUninstallUI);
            OperationError error{L"", static_cast<DWORD>(run_.errorCode.load())};
            bool cancelled = false;
            const bool removed =
                run_msiexec(system_msiexec_path(),
                            removal_arguments(record.productCode,
                                              msiexec_switches(quietRemoval, launch_state().msiUiLevel)),
                            record.showUninstallUI, error, cancelled);
            // A cancel is recorded even when msiexec.exe reported success.
            if (cancelled) run_.cancelled = 1;
            if (!removed) {
                fail(error);
                return false;
            }
            continue;
        }
        RemovalRequest request;
        request.product_code = record.productCode;
        // Looked up again: in updater mode the installed products were not
        // checked, so the record holds no install folder.
        request.install_location = install_location(queries, record.component);
        request.host_applications = settings().hostApplications;
        // The UI preference comes from the description here, not from the product record that the
        // msiexec.exe branch uses.
        request.show_ui = run_.description.preferences.showUninstallUI;
        request.ui_level = in_process_ui_level(quiet(request.show_ui), launch_state().msiUiLevel);
        OperationError error{L"", static_cast<DWORD>(run_.errorCode.load())};
        bool cancelled = false;
        InstallerRun in = installer_run(error, cancelled);
        const RunOutcome outcome = remove_in_process(in, request);
        if (cancelled) run_.cancelled = 1;
        if (outcome == RunOutcome::Failed) {
            fail(error);
            return false;
        }
        // Only Done sends the ended notice, while CancelledByModule moves on to the next product
        // without it.
        if (outcome == RunOutcome::Done) notify(run_, IPC::kNoticeRemovalEnded, record.productCode);
    }
    return true;
}

void Installation::finish() {
    // Reached only after a successful installation, so the resume entries written before it are
    // removed.
    run_.remove_resume_entries();
    const DeploymentSettings& config = settings();
    const DescriptionPreferences& preferences = run_.description.preferences;
    const LaunchState& launch = launch_state();
    const ManifestContent content =
        manifest_content(config, preferences.enableAutomaticUpdates, run_.folders.base);
    InstallerQueries& queries = system_installer_queries();
    const InstallFolderLookup lookup = [&queries](const std::wstring& component) {
        return install_location(queries, component);
    };
    // The run's text is passed in and copied back, so write_loader_manifests can replace it with
    // its own failure text.
    std::wstring errorText = run_.errorText;
    const bool written =
        write_loader_manifests(config.componentCodes, lookup, content, run_.installFolder, errorText);
    run_.errorText = errorText;
    // Without the manifests, installCompleted stays false and no updater work is done, but the
    // atoms are still deleted and the step-done notice is still sent.
    if (written) {
        run_.installCompleted = true;
        if (preferences.enableAutomaticUpdates) {
            // The elevation policy is written only when Internet Explorer is among the host
            // applications.
            if (hosts_internet_explorer(config.hostApplications))
                write_elevation_policy(run_, run_.folders.updater, run_.names.updaterFileName);
            if (run_.start.updaterAutoStart) {
                run_.updaterCommandLine = register_updater_at_logon(run_, run_.names.updaterExecutablePath,
                                                                    L"", run_.installFolder);
                // The updater is started now only outside updater mode, and only when registration
                // returned a command line.
                if (!launch.updaterMode && !run_.updaterCommandLine.empty())
                    launch_process(run_.updaterCommandLine, false);
            }
            if (!launch.updaterMode) {
                // Outside updater mode the service is removed and then, in administrator mode
                // only, installed again after a one-second pause.
                remove_updater_service(run_);
                Sleep(kServiceRemovalPause);
                if (run_.start.administratorMode) install_updater_service(run_, run_.installFolder);
            }
        } else if (!launch.updaterMode) {
            // With automatic updates off, the updater service is removed, outside updater mode
            // only.
            remove_updater_service(run_);
        }
    }
    if (atomsRegistered_) {
        delete_folder_atoms(run_.description.products);
        // Cleared so the destructor does not delete the atoms a second time.
        atomsRegistered_ = false;
    }
    notify(run_, IPC::kNoticeInstallStepDone, package_path(run_));
}

bool Installation::install() {
    // Progress reported from here on belongs to the main package.
    if (run_.installerReports.setMainPackage) run_.installerReports.setMainPackage(true);
    const std::wstring package = package_path(run_);
    notify(run_, IPC::kNoticeInstallStepStarts, package);
    const bool showUi = run_.description.preferences.showInstallUI;
    OperationError error{L"", static_cast<DWORD>(run_.errorCode.load())};
    bool cancelled = false;
    // With no module, msiexec.exe installs the package, and finish() runs only when that succeeds.
    if (!host_) {
        const bool installed = run_msiexec(
            system_msiexec_path(),
            install_arguments(package, msiexec_switches(quiet(showUi), launch_state().msiUiLevel)), showUi,
            error, cancelled);
        if (cancelled) run_.cancelled = 1;
        if (!installed) {
            fail(error);
            return false;
        }
        finish();
        return true;
    }
    InstallRequest request;
    request.package_path = package;
    request.show_ui = showUi;
    request.ui_level = in_process_ui_level(quiet(showUi), launch_state().msiUiLevel);
    InstallerRun in = installer_run(error, cancelled);
    const RunOutcome outcome = install_in_process(in, request);
    if (cancelled) run_.cancelled = 1;
    if (outcome == RunOutcome::Failed) {
        fail(error);
        return false;
    }
    // The module cancelled: the run counts as cancelled yet returns success, and finish() and
    // DoAfterInstall are skipped, so no manifest is written.
    if (outcome == RunOutcome::CancelledByModule) {
        run_.cancelled = 1;
        return true;
    }
    finish();
    OperationError ignored;
    // Called after finish(), with the install folder finish() worked with. Its error is ignored.
    host_->DoAfterInstall(run_.installFolder, ignored);
    return true;
}

void Installation::relaunch_host_applications() {
    // Host applications are restarted only when run_.relaunch has been set again after run()
    // cleared it.
    if (!run_.relaunch) return;
    const bool byService = run_.start.updaterService;
    for (const auto& [name, path] : relaunch_) {
        // Applications whose path could not be found stay in the map with an empty path and are
        // skipped here.
        if (path.empty()) continue;
        notify(run_, IPC::kNoticeRelaunchStarts, path);
        if (byService) {
            // A run started by the updater service hands each path to the notice sink directly,
            // with zero counters, instead of starting it.
            run_.noticeSink(IPC::kNoticeRelaunchByService, path, 0, 0, 0, 0, false);
        } else if (!(run_.start.elevated && !run_.start.administratorMode)) {
            // Quoted so that a path with spaces stays one command.
            launch_process(L"\"" + path + L"\"", true);
        }
        notify(run_, IPC::kNoticeRelaunchEnded, path);
    }
}

bool Installation::run() {
    const LaunchState& launch = launch_state();
    // Cleared so that only a setting made during this run leads to a relaunch.
    run_.relaunch = false;
    if (launch.updaterMode) {
        // In updater mode the installed products are not looked up and are treated as installed,
        // so folder atoms get registered.
        anyInstalled_ = true;
        if (!wait_for_host_applications_in_updater_mode()) return false;
    } else if (!check_installed_products()) {
        return false;
    }
    // A refused start notice ends the run silently, with no error text.
    if (!notify(run_, IPC::kNoticeInstallStarts, package_path(run_))) return false;
    // Only a listed file had its digest checked: anything else in the cache
    // folder is not what the publisher signed. Nothing has changed yet.
    if (!run_.description.packageListed) {
        fail({format(texts::kInvalidFileName, run_.description.packageFileName.c_str()), 0});
        return false;
    }

    const DescriptionState& description = run_.description;
    bool cancelInitialize = false;
    // The module is loaded only when both an assembly and a class are named and loadCAInDownloader
    // is set; otherwise removal and installation use msiexec.exe.
    if (!description.customActionAssembly.empty() && !description.customActionClass.empty() &&
        description.preferences.loadCAInDownloader) {
        if (!bring_up_module(cancelInitialize)) return false;
    }
    // Atoms are registered before any removal and held until finish() or the destructor deletes
    // them.
    if (anyInstalled_ || launch.runningAppsWarning) {
        register_folder_atoms(run_.description.products);
        atomsRegistered_ = true;
    }
    // A module that cancelled in DoInitialize skips removal and installation; the run then
    // succeeds as cancelled and still relaunches applications.
    if (!cancelInitialize) {
        if (!remove_previous_versions()) return false;
        // Written here when no removal has written it, so the entry exists before the installation
        // starts.
        if (!entryWritten_) run_.write_resume_entry(ResumeKind::downloader);
        if (!install()) return false;
    }
    if (cancelInitialize) run_.cancelled = 1;
    relaunch_host_applications();
    return true;
}

}  // namespace

// Serves both as the text of the install notices and as the package that msiexec.exe or the module
// installs.
std::wstring package_path(const RunContext& run) {
    return path_join(run.folders.cache, run.description.packageFileName);
}

bool hosts_internet_explorer(const std::wstring& hostApplications) {
    // Both the spaced and the unspaced spelling count, compared without case.
    for (const std::wstring& entry : split_list(hostApplications))
        if (iequals(entry, L"Internet Explorer") || iequals(entry, L"InternetExplorer")) return true;
    return false;
}

bool RunMSI(RunContext& run) {
    // The Installation's destructor runs after run() returns, so its end notice follows every
    // outcome.
    Installation installation(run);
    return installation.run();
}
