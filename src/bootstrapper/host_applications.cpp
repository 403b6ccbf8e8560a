#include "host_applications.h"

#include "message_box.h"
#include "run_context.h"

namespace {

// The question in the downloader's own box; the check box, when there is
// one, takes its text from the prompt.
int ask_user(const RunningAppsPrompt& prompt) {
    MessageBoxParams params;
    if (!prompt.checkBoxText.empty()) {
        params.useCustomCaptions = TRUE;
        lstrcpynW(params.customCaptions[kCaptionSlotDontAskAgain], prompt.checkBoxText.c_str(),
                  kBoxTextField);
    }
    return ShowMessageBox(&params, prompt.owner, prompt.text.c_str(), prompt.caption.c_str(), prompt.style);
}

}  // namespace

bool report_running_applications(RunContext& run, RelaunchMap& relaunch) {
    const RunningAppsOptions options = running_apps_options(run);
    SystemHostApps system = system_host_apps(options);
    // A refusal sets the cancelled flag through the notice sink.
    const HostAppNotice notice = [&run](std::uint32_t kind, const std::wstring& text) {
        return run.send_notice(kind, text, 0, 0, false);
    };
    return report_running_applications(system, notice, options.hostApplications, options.showWarning,
                                       relaunch);
}

bool check_running_applications(RunContext& run, RelaunchMap& relaunch, bool anyInstalled) {
    const RunningAppsOptions options = running_apps_options(run);
    SystemHostApps system = system_host_apps(options);
    bool relaunchAsked = false;
    const bool goOn =
        check_running_applications(system, ask_user, options, anyInstalled, relaunch, relaunchAsked);
    if (relaunchAsked) run.relaunch = true;
    return goOn;
}
