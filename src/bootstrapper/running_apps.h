#pragma once
// Running host applications: which of the configured ones run, the question
// asked before installing while they do, the wait until they are closed,
// and the list text exchanged with the updater.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Protocol.h"
#include "process_check.h"

struct RunContext;

// Display name -> full executable path of each host application that was
// running and may be started again after the installation. An empty path is
// kept too, so that a name is looked up once per run.
using RelaunchMap = std::unordered_map<std::wstring, std::wstring>;

// What the checks need from the system.
class HostAppSystem {
public:
    virtual ~HostAppSystem() = default;
    // Some process runs the executable file name (compared without case).
    virtual bool is_running(const std::wstring& executable) = 0;
    // The full path of executable, as lookup_executable_path finds it.
    virtual std::wstring executable_path(const std::wstring& executable, const std::wstring& type_library,
                                         const std::wstring& fallback) = 0;
    virtual void wait(DWORD milliseconds) = 0;
};

// The real processes, WMI, registry and clock. With same_session only the
// processes of our own Windows session count.
class SystemHostApps : public HostAppSystem {
public:
    explicit SystemHostApps(bool same_session, ProcessEnumeration method = ProcessEnumeration::snapshot)
        : same_session_(same_session), method_(method) {}
    bool is_running(const std::wstring& executable) override;
    std::wstring executable_path(const std::wstring& executable, const std::wstring& type_library,
                                 const std::wstring& fallback) override;
    void wait(DWORD milliseconds) override { Sleep(milliseconds); }

private:
    bool same_session_;
    ProcessEnumeration method_;
};

// One pass over the ";"-separated host_applications: the display names of
// the running ones in the order of the setting (an entry named twice is
// listed twice). With relaunch, each running name not yet in it is looked
// up and added.
std::vector<std::wstring> find_running_applications(HostAppSystem& system,
                                                    std::wstring_view host_applications,
                                                    RelaunchMap* relaunch);

// Updater mode: the running list joined with ";", empty when none runs.
std::wstring running_applications_text(HostAppSystem& system, std::wstring_view host_applications);

// Updater mode: empties relaunch and fills it from such a text ("Microsoft"
// and "Office" dropped, each remaining item a table key) with the
// applications of the text that still run.
void record_running_applications(HostAppSystem& system, std::wstring_view text, RelaunchMap& relaunch);

// The buttons of the question, from the `runningAppsButtons` setting.
enum class RunningAppsButtons { yesNoCancel, okCancel, ok };

// "OkCancel" and "Ok" in any case; any other text is yesNoCancel.
RunningAppsButtons parse_running_apps_buttons(std::wstring_view setting);

// Host applications are not started again by an elevated run in per-user
// mode that the updater service did not start, so the question must not
// offer it.
bool relaunch_offer_suppressed(bool elevated, bool administrator_mode, bool updater_service);

// Message-box style bits of the downloader's own box beyond MessageBoxW's.
inline constexpr UINT kBoxNoStringTable = 0x20000000;  // captions are not looked up
inline constexpr UINT kBoxCheckBox = 0x01000000;       // check box; a ticked box adds it to the result

// What the question shows; `style` is the style word of the message box.
struct RunningAppsPrompt {
    HWND owner = nullptr;
    std::wstring caption;
    std::wstring text;
    UINT style = 0;
    std::wstring checkBoxText;  // set exactly when style has kBoxCheckBox
};

// The text listing running (never empty): the question template, or the
// upgrade template when upgrade is set; at most 13 names, the unfilled
// slots removed.
std::wstring running_apps_message(const std::vector<std::wstring>& running, bool upgrade);

// The whole question for running with the given setting.
RunningAppsPrompt running_apps_prompt(const std::vector<std::wstring>& running, RunningAppsButtons buttons,
                                      bool offer_suppressed, const std::wstring& caption, HWND owner);

enum class RunningAppsAnswer {
    cancel,    // the installation ends without a message
    wait,      // wait until the applications are closed
    relaunch,  // the same, and start them again after the installation
};

// What the result of the message box showing prompt means.
RunningAppsAnswer read_running_apps_answer(const RunningAppsPrompt& prompt, int result);

// Shows the question (the downloader's own message box) and returns its result.
using RunningAppsAsk = std::function<int(const RunningAppsPrompt& prompt)>;

// Everything the interactive check reads besides the system.
struct RunningAppsOptions {
    std::wstring hostApplications;    // `hostApplications` setting
    std::wstring runningAppsButtons;  // `runningAppsButtons` setting
    std::wstring productName;         // caption of the question
    HWND owner = nullptr;             // the progress window
    bool showWarning = true;          // `showRunningApplicationsWarning` of the description
    bool warningSwitch = false;       // "/showrunningappwarning"
    bool silent = false;              // "/silentmode": never ask
    bool elevated = false;
    bool administratorMode = false;
    bool updaterService = false;  // started by the updater service
};

// The options of this run, from the settings, the launch state and run.
RunningAppsOptions running_apps_options(const RunContext& run);

// The real system for this run: the session filter applies outside
// administrator mode.
inline SystemHostApps system_host_apps(const RunningAppsOptions& options) {
    return SystemHostApps(!options.administratorMode);
}

// Outside updater mode: waits, polling every second, until no configured
// host application runs; asks once (never in a silent run) while they do.
// Fills relaunch with the paths of the running ones and sets relaunch_asked
// when the user wants them started again. False only when the user chose
// Cancel. The wait has no time limit.
bool check_running_applications(HostAppSystem& system, const RunningAppsAsk& ask,
                                const RunningAppsOptions& options, bool any_installed, RelaunchMap& relaunch,
                                bool& relaunch_asked);

// Sends a notice to the updater; false when it refused it.
using HostAppNotice = std::function<bool(std::uint32_t kind, const std::wstring& text)>;

// Updater mode: when host applications run, tells the updater (0x1005),
// then every second while they still run (5, recording them into relaunch
// while it is empty), and once they are closed (0x2005). False when the
// updater refused a notice. Nothing happens without show_warning.
bool report_running_applications(HostAppSystem& system, const HostAppNotice& notice,
                                 std::wstring_view host_applications, bool show_warning,
                                 RelaunchMap& relaunch);
