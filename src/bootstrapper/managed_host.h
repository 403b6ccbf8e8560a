#pragma once
// Hosts the .NET Framework runtime in the downloader and the publisher's
// custom-action module inside it. The installation task brings the module
// up with DetectFramework .. SetParentWindowHandle (in that order, stopping
// at the first false), calls it at fixed points of the installation and
// shuts it down at the end of the task.
//
// Every operation returns bool; on false it fills `error` (text, and the
// code where the operation has one: DetectFramework's "not installed" case
// and the call failures leave the code as the caller passed it in).
// Everything runs on the task executor's thread; nothing here is locked.
#include <windows.h>

#include <oaidl.h>

#include <array>
#include <string>

#include "clr_hosting.h"
#include "operation_error.h"

// The custom module's methods, in the order their ids are looked up.
enum class ModuleMethod {
    Dispose,
    SetParentWindowHandle,
    DoAfterInstall,
    DoBeforeInstall,
    DoBeforeUninstall,
    DoInitialize,
    DoInstallUIAction,
};
inline constexpr int kModuleMethodCount = 7;

// What DoInitialize hands the module.
struct ModuleStartValues {
    bool silent = false;
    std::wstring cache_folder;
    std::wstring product_name;
    std::wstring product_code;
    std::wstring installation_url;
    std::wstring version;
    std::wstring language;  // read as a decimal integer
    std::wstring privileges;
};

// The values a removal or installation hands the module by reference.
struct ModuleRunValues {
    std::wstring properties;
    int ui_level = 0;
    bool cancel = false;
};

class ManagedHost {
public:
    ManagedHost();
    // Unloads the domain and releases the runtime host; the runtime itself
    // is never stopped and mscoree.dll stays loaded.
    ~ManagedHost();
    ManagedHost(const ManagedHost&) = delete;
    ManagedHost& operator=(const ManagedHost&) = delete;

    // Finds the greatest "v*" folder under the "InstallRoot" value that
    // holds mscorlib.dll.
    bool DetectFramework(OperationError& error);
    // Loads mscoree.dll from the system folder and starts the runtime of
    // the detected version. True at once when the runtime host exists.
    bool StartRuntime(OperationError& error);
    // Creates the module's application domain rooted at the cache folder.
    // managed_config_file receives the configuration file name derived from
    // the assembly name, also when the file does not exist.
    bool CreateAppDomain(const std::wstring& cache_folder, const std::wstring& own_folder,
                         const std::wstring& assembly, std::wstring& managed_config_file,
                         OperationError& error);
    // Hands the user's locale to the deployment library's module (locale 0:
    // not handed) and disposes that module again.
    bool CreateLibraryModule(LCID user_locale, OperationError& error);
    // Creates the custom module and looks up the ids of its seven methods.
    bool CreateCustomModule(const std::wstring& assembly, const std::wstring& class_name,
                            OperationError& error);

    // The calls into the custom module. Without a module each returns true
    // and leaves its by-reference values alone. A managed exception inside
    // the method does not fail the call.
    bool SetParentWindowHandle(HWND window, OperationError& error);
    bool DoInitialize(const ModuleStartValues& values, bool& cancel, OperationError& error);
    bool DoBeforeInstall(ModuleRunValues& values, OperationError& error);
    bool DoAfterInstall(const std::wstring& install_folder, OperationError& error);
    bool DoInstallUIAction(unsigned long installer, unsigned kind, unsigned long record, int buttons,
                           int icon, int default_button, int& result, OperationError& error);
    bool DoBeforeUninstall(const std::wstring& product_code, const std::wstring& install_location,
                           const std::wstring& host_applications, ModuleRunValues& values,
                           OperationError& error);
    // The module's Dispose, when the module exists and its id was found;
    // the outcome is not examined.
    void Dispose();

    // Releases the module, unloads the domain and releases the runtime host.
    void ShutdownRuntime();

    bool has_module() const;
    DISPID method_id(ModuleMethod method) const { return method_ids_[static_cast<int>(method)]; }
    const std::wstring& framework_root() const { return framework_root_; }
    const std::wstring& runtime_version() const { return runtime_version_; }
    // The version the started runtime reports.
    const std::wstring& runtime_version_string() const { return runtime_version_string_; }

private:
    bool invoke(ModuleMethod method, VARIANT* arguments, unsigned count);
    bool call_with_text(ModuleMethod method, VARIANT* leading, unsigned leading_count,
                        const std::wstring* host_applications, ModuleRunValues& values,
                        OperationError& error);
    void release_domain();

    std::wstring framework_root_;
    std::wstring runtime_version_;
    std::wstring runtime_version_string_;
    HMODULE mscoree_ = nullptr;  // never freed once the runtime started
    clr::ICorRuntimeHost* runtime_host_ = nullptr;
    clr::AppDomain* domain_ = nullptr;
    VARIANT module_;
    std::array<DISPID, kModuleMethodCount> method_ids_{};
};

// The name of the domain's configuration file: the assembly name with
// ".dll" added unless it ends in it (any case, and longer than 4), then
// ".config".
std::wstring managed_config_file_name(const std::wstring& assembly);

// The module's `language` argument: leading white space, an optional sign,
// then digits; 0 when no number can be read.
int module_language_number(const std::wstring& language);
