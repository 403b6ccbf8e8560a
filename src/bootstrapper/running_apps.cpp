/*
 * Finds which configured host applications are running, asks the user about them and waits until
 * they close. Each ";"-separated setting entry is matched against the host-application table, and
 * a matching row counts as running by its first executable, then its second. When a relaunch map
 * is given, the full executable path is looked up once per display name. Outside updater mode,
 * check_running_applications polls every second, builds one message-box prompt from the running
 * names and the button setting, and reads the box result as cancel, wait or relaunch. In updater
 * mode, report_running_applications sends the ";"-joined list to the updater instead, and
 * record_running_applications turns that text back into relaunch entries.
 */
#include "running_apps.h"

#include "host_app_paths.h"
#include "host_app_table.h"
#include "host_app_texts.h"
#include "launch_state.h"
#include "run_context.h"
#include "settings.h"
#include "text.h"

namespace {

// Milliseconds between two polls of the running processes.
constexpr DWORD kPollInterval = 1000;
// Number of name slots in both message templates; running_apps_message passes exactly this many
// names or placeholders.
constexpr size_t kNameSlots = 13;

// The executable of row that runs now, or null.
const wchar_t* running_executable(HostAppSystem& system, const HostApplication& row) {
    if (system.is_running(row.executable)) return row.executable;
    if (row.secondExecutable && system.is_running(row.secondExecutable)) return row.secondExecutable;
    return nullptr;
}

std::wstring find_path(HostAppSystem& system, const HostApplication& row, const wchar_t* executable) {
    const std::wstring fallback =
        row.programFilesFallback ? internet_explorer_fallback_path() : std::wstring();
    // A null type library is passed as an empty string, and only rows marked programFilesFallback
    // get the Internet Explorer fallback path.
    std::wstring path = system.executable_path(executable, row.typeLibrary ? row.typeLibrary : L"", fallback);
    // The second type library is tried only when the first lookup found nothing.
    if (path.empty() && row.secondTypeLibrary)
        path = system.executable_path(executable, row.secondTypeLibrary, fallback);
    return path;
}

void remember(HostAppSystem& system, const HostApplication& row, const wchar_t* executable,
              RelaunchMap& relaunch) {
    // The map is consulted first: each name is looked up once per run.
    if (relaunch.count(row.displayName)) return;
    relaunch.emplace(row.displayName, find_path(system, row, executable));
}

void remove_all(std::wstring& text, std::wstring_view word) {
    // After an erase the search resumes at the same index, because the following text has shifted
    // left: removing "Office" from "OfficeOffice" clears both.
    for (size_t at = text.find(word); at != std::wstring::npos; at = text.find(word, at))
        text.erase(at, word.size());
}

}  // namespace

bool SystemHostApps::is_running(const std::wstring& executable) {
    return is_process_running(executable, 0, same_session_, method_);
}

std::wstring SystemHostApps::executable_path(const std::wstring& executable, const std::wstring& type_library,
                                             const std::wstring& fallback) {
    return lookup_executable_path(executable, type_library, fallback);
}

std::vector<std::wstring> find_running_applications(HostAppSystem& system,
                                                    std::wstring_view host_applications,
                                                    RelaunchMap* relaunch) {
    std::vector<std::wstring> running;
    for (const std::wstring& entry : split_list(host_applications)) {
        const HostApplication* row = find_host_application(entry);
        // Entries with no table row are skipped without error.
        if (!row) continue;
        const wchar_t* executable = running_executable(system, *row);
        if (!executable) continue;
        running.emplace_back(row->displayName);
        // A name already in the map keeps the path found first.
        if (relaunch) remember(system, *row, executable, *relaunch);
    }
    return running;
}

std::wstring running_applications_text(HostAppSystem& system, std::wstring_view host_applications) {
    std::wstring text;
    // No map is passed, so building the text does no path lookups.
    for (const std::wstring& name : find_running_applications(system, host_applications, nullptr)) {
        if (!text.empty()) text += L';';
        text += name;
    }
    return text;
}

void record_running_applications(HostAppSystem& system, std::wstring_view text, RelaunchMap& relaunch) {
    // Cleared first, so the map holds only applications named in this text.
    relaunch.clear();
    // "Microsoft Office InfoPath" becomes the key "InfoPath", "Microsoft Excel" "Excel".
    std::wstring keys(text);
    remove_all(keys, L"Microsoft");
    remove_all(keys, L"Office");
    for (const std::wstring& item : split_list(keys)) {
        // Empty items are skipped before the table lookup.
        const HostApplication* row = item.empty() ? nullptr : find_host_application(item);
        if (!row) continue;
        // Only applications still running now get an entry; the others named in the text are left
        // out.
        if (const wchar_t* executable = running_executable(system, *row))
            remember(system, *row, executable, relaunch);
    }
}

RunningAppsButtons parse_running_apps_buttons(std::wstring_view setting) {
    if (iequals(setting, L"OkCancel")) return RunningAppsButtons::okCancel;
    if (iequals(setting, L"Ok")) return RunningAppsButtons::ok;
    return RunningAppsButtons::yesNoCancel;
}

bool relaunch_offer_suppressed(bool elevated, bool administrator_mode, bool updater_service) {
    return elevated && !administrator_mode && !updater_service;
}

std::wstring running_apps_message(const std::vector<std::wstring>& running, bool upgrade) {
    // One name takes no plural marker, while two or more take texts::kPluralMarker.
    const wchar_t* marker = running.size() == 1 ? L"" : texts::kPluralMarker;
    const wchar_t* slots[kNameSlots];
    for (size_t i = 0; i < kNameSlots; ++i)
        slots[i] = i < running.size() ? running[i].c_str() : texts::kHostSlot;
    // The upgrade template takes the marker twice and the question template three times, so the
    // two calls differ only in their trailing arguments.
    std::wstring text = upgrade ? format(texts::kRunningAppsUpgrade, marker, slots[0], slots[1], slots[2],
                                         slots[3], slots[4], slots[5], slots[6], slots[7], slots[8], slots[9],
                                         slots[10], slots[11], slots[12], marker)
                                : format(texts::kRunningAppsQuestion, marker, slots[0], slots[1], slots[2],
                                         slots[3], slots[4], slots[5], slots[6], slots[7], slots[8], slots[9],
                                         slots[10], slots[11], slots[12], marker, marker);
    // Unfilled slots go: the names end the list, the closing paragraphs follow.
    const std::wstring_view slot = texts::kHostSlot;
    const size_t first = text.find(slot);
    // No placeholder means all 13 slots were filled, and the text is kept whole.
    if (first == std::wstring::npos) return text;
    const size_t last = text.rfind(slot);
    // Keeps the trimmed text before the first placeholder and the text after the last one: with 2
    // names, the placeholders in slots 2 to 12 and everything between them are removed together.
    return trim(std::wstring_view(text).substr(0, first)) + text.substr(last + slot.size());
}

RunningAppsPrompt running_apps_prompt(const std::vector<std::wstring>& running, RunningAppsButtons buttons,
                                      bool offer_suppressed, const std::wstring& caption, HWND owner) {
    // When relaunching is not offered, a Yes/No/Cancel question becomes OK/Cancel, since Yes would
    // mean relaunch.
    if (offer_suppressed && buttons == RunningAppsButtons::yesNoCancel)
        buttons = RunningAppsButtons::okCancel;
    RunningAppsPrompt prompt;
    prompt.owner = owner;
    prompt.caption = caption;
    // Every button choice other than Yes/No/Cancel uses the upgrade template.
    prompt.text = running_apps_message(running, buttons != RunningAppsButtons::yesNoCancel);
    if (buttons == RunningAppsButtons::yesNoCancel) {
        // MB_DEFBUTTON2 makes No, the plain wait, the default answer.
        prompt.style = kBoxNoStringTable | MB_SETFOREGROUND | MB_ICONWARNING | MB_DEFBUTTON2 | MB_YESNOCANCEL;
        return prompt;
    }
    prompt.style = kBoxNoStringTable | MB_SETFOREGROUND | MB_ICONWARNING;
    // For ok no button bits are added, because MB_OK is zero.
    if (buttons == RunningAppsButtons::okCancel) prompt.style |= MB_OKCANCEL;
    // The check box carries the relaunch offer, so it is left out when relaunching is suppressed.
    if (!offer_suppressed) {
        prompt.style |= kBoxCheckBox;
        const bool one = running.size() == 1;
        prompt.checkBoxText =
            format(texts::kRunningAppsCheckBox, one ? texts::kThisApplication : texts::kTheseApplications,
                   one ? L"" : texts::kPluralMarker);
    }
    return prompt;
}

RunningAppsAnswer read_running_apps_answer(const RunningAppsPrompt& prompt, int result) {
    // A box ended without an answer (-1 when the thread is quitting) only waits.
    if (result < 0) return RunningAppsAnswer::wait;
    // The low 16 bits hold the button id, and kBoxCheckBox lies above them: a result of 0x01000001
    // reads as IDOK with the box ticked.
    const int button = result & 0xFFFF;
    if (button == IDCANCEL) return RunningAppsAnswer::cancel;
    // The low four bits of the style are the MessageBoxW button type, where MB_YESNOCANCEL is 3;
    // in that box No means wait.
    if ((prompt.style & 0x0F) == MB_YESNOCANCEL)
        return button == IDYES ? RunningAppsAnswer::relaunch : RunningAppsAnswer::wait;
    // For OK or OK/Cancel, only a ticked check box on a box that had one means relaunch.
    if ((prompt.style & kBoxCheckBox) && (result & kBoxCheckBox)) return RunningAppsAnswer::relaunch;
    return RunningAppsAnswer::wait;
}

RunningAppsOptions running_apps_options(const RunContext& run) {
    const DeploymentSettings& config = settings();
    const LaunchState& launch = launch_state();
    RunningAppsOptions options;
    options.hostApplications =
        is_empty_value(config.hostApplications) ? std::wstring() : config.hostApplications;
    options.runningAppsButtons = config.runningAppsButtons;
    options.productName = config.productName;
    options.owner = run.start.progressWindow;
    options.showWarning = run.description.preferences.showRunningApplicationsWarning;
    options.warningSwitch = launch.runningAppsWarning;
    options.silent = launch.silentMode;
    options.elevated = run.start.elevated;
    options.administratorMode = run.start.administratorMode;
    options.updaterService = run.start.updaterService;
    return options;
}

bool check_running_applications(HostAppSystem& system, const RunningAppsAsk& ask,
                                const RunningAppsOptions& options, bool any_installed, RelaunchMap& relaunch,
                                bool& relaunch_asked) {
    // With no configured applications or the warning turned off, there is nothing to wait for.
    if (options.hostApplications.empty() || !options.showWarning) return true;
    // With no product installed, the check goes on only under the /showrunningappwarning switch.
    if (!any_installed && !options.warningSwitch) return true;
    const bool suppressed =
        relaunch_offer_suppressed(options.elevated, options.administratorMode, options.updaterService);
    bool asked = options.silent;  // a silent run only waits
    for (;;) {
        // The wait comes before the first look, so even an immediate success takes one poll
        // interval.
        system.wait(kPollInterval);
        const std::vector<std::wstring> running =
            find_running_applications(system, options.hostApplications, &relaunch);
        if (running.empty()) return true;
        // After the single question, the loop keeps polling without asking until the applications
        // close.
        if (asked) continue;
        asked = true;
        const RunningAppsPrompt prompt =
            running_apps_prompt(running, parse_running_apps_buttons(options.runningAppsButtons), suppressed,
                                options.productName, options.owner);
        switch (read_running_apps_answer(prompt, ask(prompt))) {
            case RunningAppsAnswer::cancel:
                return false;
            case RunningAppsAnswer::relaunch:
                // Only recorded here; the caller reads relaunch_asked after the wait ends.
                relaunch_asked = true;
                break;
            case RunningAppsAnswer::wait:
                break;
        }
    }
}

bool report_running_applications(HostAppSystem& system, const HostAppNotice& notice,
                                 std::wstring_view host_applications, bool show_warning,
                                 RelaunchMap& relaunch) {
    if (!show_warning) return true;
    // The first look happens without waiting, and if nothing runs, no notice is sent at all.
    std::wstring text = running_applications_text(system, host_applications);
    if (text.empty()) return true;
    if (!notice(IPC::kNoticeHostsRunning, text)) return false;
    for (;;) {
        system.wait(kPollInterval);
        text = running_applications_text(system, host_applications);
        if (text.empty()) break;
        if (!notice(IPC::kNoticeHostsStillRunning, text)) return false;
        // The first still-running pass fills the map, and later passes leave it alone unless it
        // stayed empty.
        if (relaunch.empty()) record_running_applications(system, text, relaunch);
    }
    // The closed notice carries no text, and its refusal becomes the return value.
    return notice(IPC::kNoticeHostsClosed, L"");
}
