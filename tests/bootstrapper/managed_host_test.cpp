// The managed host against the test-only mscoree.dll: the stand-in logs
// every hosting call and every module call with its argument types and
// values; the expected lines below are written from the documented layouts.
#include "managed_host.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "test_support.h"

using testing_support::TempDir;

namespace {

// set_install_root writes this key, and StandinEnvironment deletes it at the end when it was
// absent at the start.
constexpr wchar_t kFrameworkKey[] = L"SOFTWARE\\Microsoft\\.NETFramework";
// error_ starts with this code so a test can tell whether a failure replaced the code or kept it.
constexpr DWORD kEarlierCode = 12345;

std::wstring system_folder() {
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length) + L"\\";
}

// Puts the stand-in where the downloader loads mscoree.dll from (keeping
// the original beside it for restore_mscoree) and removes the .NET registry
// key the tests seed.
class StandinEnvironment : public ::testing::Environment {
public:
    // Runs once for the whole test binary, before any test.
    void SetUp() override {
        target_ = system_folder() + L"mscoree.dll";
        backup_ = system_folder() + L"mscoree.dll.qrtest-original";
        if (GetFileAttributesW(backup_.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ASSERT_TRUE(MoveFileW(target_.c_str(), backup_.c_str())) << GetLastError();
        }
        std::wstring standin = testing_support::bin_dir() + L"..\\standins\\mscoree\\mscoree.dll";
        ASSERT_TRUE(CopyFileW(standin.c_str(), target_.c_str(), FALSE)) << GetLastError();
        HKEY key = nullptr;
        // Remembered so that TearDown deletes the .NET key only when it did not exist before.
        key_existed_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFrameworkKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (key) RegCloseKey(key);
    }
    void TearDown() override {
        // The stand-in stays mapped in this process (a started runtime is
        // never unloaded), so the restore_mscoree step puts the original back.
        if (!key_existed_) RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFrameworkKey);
    }

private:
    std::wstring target_, backup_;
    bool key_existed_ = false;
};

// AddGlobalTestEnvironment takes ownership of the environment; registering it in a namespace-scope
// initializer happens before RUN_ALL_TESTS runs.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new StandinEnvironment);

// A null root deletes the key, so DetectFramework finds no InstallRoot; otherwise InstallRoot is
// written with its terminating null counted.
void set_install_root(const std::wstring* root) {
    if (!root) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFrameworkKey);
        return;
    }
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFrameworkKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExW(key, L"InstallRoot", 0, REG_SZ, reinterpret_cast<const BYTE*>(root->c_str()),
                   static_cast<DWORD>((root->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// One test's folders, script and log.
class ManagedHostTest : public ::testing::Test {
protected:
    // Each test starts with a v4.0.30319 folder holding mscorlib.dll, InstallRoot pointing at it,
    // an actions folder under the cache for the private bin path and the config file, and an empty
    // script.
    void SetUp() override {
        root_ = temp_ / L"framework\\";
        cache_ = temp_ / L"cache";
        CreateDirectoryW(root_.c_str(), nullptr);
        CreateDirectoryW(cache_.c_str(), nullptr);
        CreateDirectoryW((cache_ + L"\\actions").c_str(), nullptr);
        add_version(L"v4.0.30319", true);
        set_install_root(&root_);
        SetEnvironmentVariableW(L"QR_MSCOREE_LOG", (temp_ / L"calls.log").c_str());
        SetEnvironmentVariableW(L"QR_MSCOREE_SCRIPT", (temp_ / L"script.txt").c_str());
        script("");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QR_MSCOREE_LOG", nullptr);
        SetEnvironmentVariableW(L"QR_MSCOREE_SCRIPT", nullptr);
    }

    // A version folder counts for DetectFramework only when it holds mscorlib.dll, as the v3.5
    // cases show.
    void add_version(const std::wstring& name, bool with_mscorlib) {
        std::wstring folder = root_ + name;
        CreateDirectoryW(folder.c_str(), nullptr);
        if (with_mscorlib) testing_support::write_file(folder + L"\\mscorlib.dll", "MZ");
    }
    void script(const std::string& text) { testing_support::write_file(temp_ / L"script.txt", text); }

    // The calls logged so far, addresses replaced by "@", and the log emptied.
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::istringstream stream(testing_support::read_file(temp_ / L"calls.log"));
        for (std::string line; std::getline(stream, line);)
            lines.push_back(std::regex_replace(line, std::regex("\\bI8 0x[0-9a-f]+"), "I8 @"));
        // Deleting the log means the next call returns only what happened after this one.
        DeleteFileW((temp_ / L"calls.log").c_str());
        return lines;
    }

    // Brings the module up to the custom module, as the installation does.
    bool bring_up(ManagedHost& host, const std::wstring& assembly = L"Sample.Actions") {
        std::wstring config;
        // && stops at the first step that fails, leaving that step's text in error_.
        return host.DetectFramework(error_) && host.StartRuntime(error_) &&
               host.CreateAppDomain(cache_, L"C:\\own", assembly, config, error_) &&
               host.CreateCustomModule(assembly, L"Sample.Actions.Module", error_);
    }

    // Narrows each character by truncation, which keeps the ASCII paths and texts of these tests
    // intact.
    static std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    TempDir temp_{L"managedhost"};
    std::wstring root_, cache_;
    OperationError error_{L"", kEarlierCode};
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Version folders: name and whether it holds mscorlib.dll.
struct DetectCase {
    const char* label;
    std::vector<std::pair<std::wstring, bool>> folders;
    const wchar_t* version;  // null: not installed
};

TEST_F(ManagedHostTest, DetectFrameworkTakesTheGreatestFolderNameHoldingMscorlib) {
    // v3.5 lacks mscorlib, so it does not count. "v10.0" loses to "v4.0.30319" because '1' sorts
    // before '4'. "V4.1" wins, which it could not if case counted, since 'V' sorts before 'v'.
    const DetectCase cases[] = {
        {"four versions", {{L"v1.1.4322", true}, {L"v2.0.50727", true}, {L"v3.5", false}}, L"v4.0.30319"},
        {"text comparison", {{L"v10.0", true}}, L"v4.0.30319"},
        {"case does not count", {{L"V4.1", true}}, L"V4.1"},
    };
    for (const DetectCase& test : cases) {
        SCOPED_TRACE(test.label);
        // A fresh root on each pass means no folder of an earlier case is found; root_ keeps its
        // trailing separator, and framework_root must return that as well.
        TempDir root(L"netroot");
        root_ = root.path();
        add_version(L"v4.0.30319", true);
        for (const auto& [name, mscorlib] : test.folders) add_version(name, mscorlib);
        set_install_root(&root_);
        ManagedHost host;
        ASSERT_TRUE(host.DetectFramework(error_)) << narrow(error_.text);
        EXPECT_EQ(host.framework_root(), root_);
        EXPECT_EQ(host.runtime_version(), test.version);
    }
}

TEST_F(ManagedHostTest, DetectFrameworkWithoutAUsableFolderKeepsTheCode) {
    TempDir root(L"netroot");
    root_ = root.path();
    // v3.5 lacks mscorlib and v9.0 is a file, so no folder qualifies; the text is written, but the
    // code is left as kEarlierCode.
    add_version(L"v3.5", false);
    testing_support::write_file(root_ + L"v9.0", "not a folder");
    set_install_root(&root_);
    ManagedHost host;
    EXPECT_FALSE(host.DetectFramework(error_));
    EXPECT_EQ(error_.text, L".NET Framework  is not installed.");
    EXPECT_EQ(error_.code, kEarlierCode);
}

TEST_F(ManagedHostTest, DetectFrameworkWithoutInstallRootGivesTheHresult) {
    // Without the key, the failure carries 0x80070002 in the text and the code alike.
    set_install_root(nullptr);
    ManagedHost host;
    EXPECT_FALSE(host.DetectFramework(error_));
    EXPECT_EQ(error_.text, L"Failed to detect the root folder of the .NET Framework (HRESULT = 0x80070002).");
    EXPECT_EQ(error_.code, 0x80070002u);
}

TEST_F(ManagedHostTest, StartRuntimeWalksTheChainAndReleasesTheHelpers) {
    script("version v4.0.30319.42000\n");
    ManagedHost host;
    ASSERT_TRUE(host.DetectFramework(error_));
    ASSERT_TRUE(host.StartRuntime(error_)) << narrow(error_.text);
    EXPECT_EQ(host.runtime_version_string(), L"v4.0.30319.42000");
    // The meta host and the runtime info are released once the runtime host is obtained and
    // started; the runtime host itself is kept until ShutdownRuntime.
    std::vector<std::string> expected = {"CLRCreateInstance MetaHost",
                                         "GetRuntime v4.0.30319",
                                         "GetInterface CorRuntimeHost",
                                         "Start",
                                         "GetVersionString 255",
                                         "Release runtime info",
                                         "Release meta host"};
    EXPECT_EQ(calls(), expected);
    EXPECT_TRUE(host.StartRuntime(error_));  // already started: nothing is called again
    EXPECT_TRUE(calls().empty());
    host.ShutdownRuntime();
    EXPECT_EQ(calls(), std::vector<std::string>{"Release runtime host"});
}

TEST_F(ManagedHostTest, StartRuntimeFailuresGiveTheirTexts) {
    struct Case {
        const char* step;
        const wchar_t* text;
        bool host_obtained;  // released only by ShutdownRuntime
    } cases[] = {
        {"CLRCreateInstance", L"Failed to call 'CLRCreateInstance' (HRESULT = 0x80004005).", false},
        {"GetRuntime", L"Failed to initialize CLR (HRESULT = 0x80004005).", false},
        {"GetInterface", L"Failed to get 'ICorRuntimeHost' (HRESULT = 0x80004005).", false},
        {"Start", L"Failed to call 'Start' (HRESULT = 0x80004005).", true},
        {"GetVersionString", L"Failed to call 'GetVersionString' (HRESULT = 0x80004005).", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.step);
        // Each pass makes only the named step fail with 0x80004005, which ends up in both the text
        // and the code.
        script(std::string("fail ") + test.step + " 80004005\n");
        ManagedHost host;
        ASSERT_TRUE(host.DetectFramework(error_));
        EXPECT_FALSE(host.StartRuntime(error_));
        EXPECT_EQ(error_.text, test.text);
        EXPECT_EQ(error_.code, 0x80004005u);
        std::vector<std::string> lines = calls();
        // Every step after CLRCreateInstance has a meta host to release, so its release is logged
        // in all but the first case.
        EXPECT_EQ(contains(lines, "Release meta host"), std::string(test.step) != "CLRCreateInstance");
        EXPECT_FALSE(contains(lines, "Release runtime host"));
        host.ShutdownRuntime();
        // The runtime host exists only once GetInterface has succeeded, so ShutdownRuntime
        // releases it only for the Start and GetVersionString failures.
        EXPECT_EQ(contains(calls(), "Release runtime host"), test.host_obtained);
    }
}

TEST_F(ManagedHostTest, CreateAppDomainRootsTheDomainAtTheCacheFolder) {
    ManagedHost host;
    ASSERT_TRUE(host.DetectFramework(error_) && host.StartRuntime(error_));
    // Empties the log of the start-up calls.
    calls();
    std::wstring config;
    ASSERT_TRUE(host.CreateAppDomain(cache_, L"C:\\own", L"Sample.Actions", config, error_));
    // The config name comes back even though no config file exists; the logged calls show it is
    // not put on the setup.
    EXPECT_EQ(config, L"Sample.Actions.dll.config");
    std::string cache = narrow(cache_);
    // The domain keeps its reference through _AppDomain; the setup goes.
    std::vector<std::string> expected = {"CreateDomainSetup", "put_ApplicationBase " + cache,
                                         "put_PrivateBinPath " + cache + "\\actions",
                                         "CreateDomainEx C:\\own setup=set evidence=null", "Release setup"};
    EXPECT_EQ(calls(), expected);
    host.ShutdownRuntime();
    // Shutdown unloads the domain before releasing it and the runtime host.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"UnloadDomain set", "Release domain", "Release runtime host"}));
}

TEST_F(ManagedHostTest, ConfigFileNameAndUseOnlyWhenPresent) {
    // ".dll.config" is appended except when the name already ends in ".DLL", which gets only
    // ".config"; a name that is nothing but ".dll" still gets the full suffix.
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"Sample.Actions", L"Sample.Actions.dll.config"},
        {L"Sample.Actions.DLL", L"Sample.Actions.DLL.config"},
        {L"a.b", L"a.b.dll.config"},
        {L".dll", L".dll.dll.config"},
    };
    for (const auto& [assembly, expected] : names) EXPECT_EQ(managed_config_file_name(assembly), expected);

    // The absent pass runs first, so its folder has no config yet. The present pass then writes
    // the file, and only then is put_ConfigurationFile logged with the full path under actions.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "present" : "absent");
        std::wstring path = cache_ + L"\\actions\\Sample.Actions.dll.config";
        if (present) testing_support::write_file(path, "<configuration/>");
        ManagedHost host;
        ASSERT_TRUE(host.DetectFramework(error_) && host.StartRuntime(error_));
        calls();
        std::wstring config;
        ASSERT_TRUE(host.CreateAppDomain(cache_, L"C:\\own", L"Sample.Actions", config, error_));
        EXPECT_EQ(contains(calls(), "put_ConfigurationFile " + narrow(path)), present);
    }
}

TEST_F(ManagedHostTest, CreateAppDomainFailuresGiveTheirTexts) {
    // The config file exists so that put_ConfigurationFile is reached and can be made to fail.
    testing_support::write_file(cache_ + L"\\actions\\Sample.Actions.dll.config", "<configuration/>");
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"CreateDomainSetup", L"Failed to create the app domain setup(HRESULT = 0x80131500)."},
        {"QuerySetup", L"Failed to obtain the app domain setup (HRESULT = 0x80131500)."},
        {"put_ApplicationBase", L"Failed to set the app base for the domain (HRESULT = 0x80131500)."},
        {"put_PrivateBinPath", L"Failed to set the private bin path for the domain (HRESULT = 0x80131500)."},
        {"put_ConfigurationFile", L"Failed to set the config file for the domain (HRESULT = 0x80131500)."},
        {"CreateDomainEx", L"Failed to create the app domain (HRESULT = 0x80131500)."},
        {"QueryDomain", L"Failed to obtain the app domain (HRESULT = 0x80131500)."},
    };
    for (const auto& [step, text] : cases) {
        SCOPED_TRACE(step);
        ManagedHost host;
        ASSERT_TRUE(host.DetectFramework(error_) && host.StartRuntime(error_));
        // The script is set after StartRuntime so that only the domain step fails, and it is
        // emptied after the call for the next pass.
        script(std::string("fail ") + step + " 80131500\n");
        std::wstring config;
        EXPECT_FALSE(host.CreateAppDomain(cache_, L"C:\\own", L"Sample.Actions", config, error_));
        EXPECT_EQ(error_.text, text);
        EXPECT_EQ(error_.code, 0x80131500u);
        script("");
    }
}

TEST_F(ManagedHostTest, LibraryModuleGetsTheLocaleUnlessItIsZero) {
    const std::string library = "Norvane.Deployment.NVXQuillrunModule";
    for (LCID locale : {LCID{1033}, LCID{0}}) {
        SCOPED_TRACE(locale);
        ManagedHost host;
        std::wstring config;
        ASSERT_TRUE(host.DetectFramework(error_) && host.StartRuntime(error_) &&
                    host.CreateAppDomain(cache_, L"C:\\own", L"Sample.Actions", config, error_));
        calls();
        ASSERT_TRUE(host.CreateLibraryModule(locale, error_)) << narrow(error_.text);
        const std::string invoke =
            " lcid=0 flags=1 riid=null named=0 result=set excepinfo=null argerr=null args:";
        std::vector<std::string> expected = {
            "CreateInstance Norvane.Deployment " + library, "Unwrap " + library,
            "GetIDsOfNames " + library + " Dispose count=1 lcid=0 riid=null"};
        // A non-zero locale adds an Invoke with the id 4097 and the locale as UI4; with zero that
        // call is left out. The Dispose lookup, the Dispose call and both releases happen either
        // way.
        if (locale != 0) expected.push_back("Invoke " + library + " 4097" + invoke + " UI4 1033");
        expected.push_back("Invoke " + library + " Dispose" + invoke);
        expected.push_back("Release module " + library);
        expected.push_back("Release handle");
        EXPECT_EQ(calls(), expected);
    }
}

TEST_F(ManagedHostTest, ModuleCreationFailuresGiveTheirTexts) {
    struct Case {
        const char* script;
        bool library;  // else the custom module
        const wchar_t* text;
        DWORD code;
    } cases[] = {
        {"fail CreateInstance:Norvane.Deployment.NVXQuillrunModule 80070002\n", true,
         L"Failed to create an instance of the 'Norvane.Deployment.NVXQuillrunModule' class (HRESULT = "
         L"0x80070002).",
         0x80070002},
        {"fail Unwrap:Norvane.Deployment.NVXQuillrunModule 80131522\n", true,
         L"Failed to unwrap the 'Norvane.Deployment.NVXQuillrunModule' object (HRESULT = 0x80131522).",
         0x80131522},
        {"methods Norvane.Deployment.NVXQuillrunModule SetParentWindowHandle\n", true,
         L"Failed to get DISPID of the Dispose method (HRESULT = 0x80020006).", 0x80020006},
        {"fail CreateInstance:Sample.Actions.Module 80070002\n", false,
         L"Failed to create an instance of the managed module (HRESULT = 0x80070002).", 0x80070002},
        {"fail Unwrap:Sample.Actions.Module 80131522\n", false,
         L"Failed to unwrap the managed object (HRESULT = 0x80131522).", 0x80131522},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.script);
        ManagedHost host;
        std::wstring config;
        ASSERT_TRUE(host.DetectFramework(error_) && host.StartRuntime(error_) &&
                    host.CreateAppDomain(cache_, L"C:\\own", L"Sample.Actions", config, error_));
        script(test.script);
        // The library module is created with locale 1033 and the custom module with the sample
        // names. The "methods" line leaves the library with only SetParentWindowHandle, so the
        // Dispose lookup fails with 0x80020006.
        bool made = test.library
                        ? host.CreateLibraryModule(1033, error_)
                        : host.CreateCustomModule(L"Sample.Actions", L"Sample.Actions.Module", error_);
        EXPECT_FALSE(made);
        EXPECT_EQ(error_.text, test.text);
        EXPECT_EQ(error_.code, test.code);
        // Whichever step failed, no module is kept.
        EXPECT_FALSE(host.has_module());
        script("");
    }
    ManagedHost no_domain;
    // Without a domain both creations fail with this text, the first also with E_FAIL.
    EXPECT_FALSE(no_domain.CreateLibraryModule(1033, error_));
    EXPECT_EQ(error_.text, L"The app domain was not created.");
    EXPECT_EQ(error_.code, static_cast<DWORD>(E_FAIL));
    EXPECT_FALSE(no_domain.CreateCustomModule(L"a", L"b", error_));
    EXPECT_EQ(error_.text, L"The app domain was not created.");
}

TEST_F(ManagedHostTest, CustomModuleIdsAreLookedUpInOrderUpToTheFirstMissing) {
    ManagedHost host;
    ASSERT_TRUE(bring_up(host)) << narrow(error_.text);
    std::vector<std::string> lookups;
    // Keeps what follows "GetIDsOfNames ": the class, the method name and the lookup's arguments.
    for (const std::string& line : calls())
        if (line.rfind("GetIDsOfNames", 0) == 0) lookups.push_back(line.substr(line.find(' ') + 1));
    const char* order[] = {"Dispose",          "SetParentWindowHandle", "DoAfterInstall",
                           "DoBeforeInstall",  "DoBeforeUninstall",     "DoInitialize",
                           "DoInstallUIAction"};
    ASSERT_EQ(lookups.size(), 7u);
    for (int index = 0; index < 7; ++index) {
        EXPECT_EQ(lookups[index],
                  std::string("Sample.Actions.Module ") + order[index] + " count=1 lcid=0 riid=null");
        // Index i of ModuleMethod is the i-th name in order, and each id found is non-zero.
        EXPECT_NE(host.method_id(static_cast<ModuleMethod>(index)), 0);
    }

    // Lists every method but DoInstallUIAction, so the seventh lookup fails.
    script(
        "methods Sample.Actions.Module Dispose,SetParentWindowHandle,DoAfterInstall,DoBeforeInstall,"
        "DoBeforeUninstall,DoInitialize\n");
    ManagedHost partial;
    EXPECT_FALSE(bring_up(partial));
    EXPECT_EQ(error_.text, L"Failed to get DISPID of the DoInstallUIAction method (HRESULT = 0x80020006).");
    // The ids found before the failure are kept, and the missing one stays 0.
    for (int index = 0; index < 6; ++index) EXPECT_NE(partial.method_id(static_cast<ModuleMethod>(index)), 0);
    EXPECT_EQ(partial.method_id(ModuleMethod::DoInstallUIAction), 0);
    // The module stays until shut-down; the method without an id cannot be called.
    calls();
    int result = 0;
    // Reset because bring_up left 0x80020006; the unchanged code below shows that the call without
    // an id writes only the text.
    error_.code = kEarlierCode;
    EXPECT_FALSE(partial.DoInstallUIAction(1, 0, 2, 0, 0, 0, result, error_));
    EXPECT_EQ(error_.text, L"Failed to call the DoInstallUIAction method of the Quillrun module.");
    EXPECT_EQ(error_.code, kEarlierCode);
    // Nothing is invoked while the id is 0.
    EXPECT_TRUE(calls().empty());
}

// Every Invoke logs these fixed arguments; only what follows "args:" differs per method.
const std::string kInvoke = " lcid=0 flags=1 riid=null named=0 result=set excepinfo=null argerr=null args:";
// The logged start of the array argument passed to DoInitialize, DoInstallUIAction,
// DoBeforeInstall and DoBeforeUninstall; its elements follow, each after a '|'.
const std::string kArray = "[vt=0x2000 dims=1 elements=12 lbound=0";

TEST_F(ManagedHostTest, CallsPassTheirArgumentsAsLaidOut) {
    ManagedHost host;
    ASSERT_TRUE(bring_up(host)) << narrow(error_.text);
    calls();
    const std::string call = "Invoke Sample.Actions.Module ";

    // Handles: the window sign-extended, installer handles zero-extended.
    HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(static_cast<INT32>(0x80001234)));
    // INT32 0x80001234 is negative, so widening it to INT_PTR copies the sign into the upper half,
    // and the module sees 0xffffffff80001234.
    EXPECT_TRUE(host.SetParentWindowHandle(window, error_));
    EXPECT_EQ(calls(),
              std::vector<std::string>{call + "SetParentWindowHandle" + kInvoke + " UI8 0xffffffff80001234"});

    // " -7x" reaches the module as I4 -7 through module_language_number, and true goes as I4 1.
    ModuleStartValues start{true,          L"C:\\cache", L"Product", L"{CODE}",
                            L"https://x/", L"1.2",       L" -7x",    L"user"};
    bool cancel = false;
    EXPECT_TRUE(host.DoInitialize(start, cancel, error_));
    EXPECT_EQ(calls(),
              std::vector<std::string>{call + "DoInitialize" + kInvoke +
                                       " I4 1 BSTR \"C:\\cache\" BSTR \"Product\" BSTR \"{CODE}\" BSTR "
                                       "\"https://x/\" BSTR \"1.2\" I4 -7 BSTR \"user\" " +
                                       kArray + " | I8 @->0]"});

    int result = 0;
    // The handles 0x80000001 and 0xFFFFFFF0 stay positive as UI8, the type 0x0B000000 is logged in
    // decimal as 184549376, and the last three values go as I1.
    EXPECT_TRUE(host.DoInstallUIAction(0x80000001, 0x0B000000, 0xFFFFFFF0, 1, 4, 15, result, error_));
    EXPECT_EQ(calls(),
              std::vector<std::string>{call + "DoInstallUIAction" + kInvoke +
                                       " UI8 0x80000001 UINT 184549376 UI8 0xfffffff0 I1 1 I1 4 I1 15 " +
                                       kArray + " | I8 @->0]"});

    EXPECT_TRUE(host.DoAfterInstall(L"C:\\Program Files\\Product", error_));
    EXPECT_EQ(calls(), std::vector<std::string>{call + "DoAfterInstall" + kInvoke +
                                                " BSTR \"C:\\Program Files\\Product\""});

    ModuleRunValues run{L"", 5, false};
    // Empty properties go as a null pointer, followed by the level 5 and the cancel flag 0; with
    // nothing written back, the properties stay empty.
    EXPECT_TRUE(host.DoBeforeInstall(run, error_));
    EXPECT_EQ(calls(), std::vector<std::string>{call + "DoBeforeInstall" + kInvoke + " " + kArray +
                                                " | I8 @->null | I8 @->5 | I8 @->0]"});
    EXPECT_EQ(run.properties, L"");

    ModuleRunValues removal{L"REMOVE=ALL", 2, false};
    // Non-empty properties go as a block, and the last text goes into the array instead of being
    // passed as an argument of its own.
    EXPECT_TRUE(host.DoBeforeUninstall(L"{OLD}", L"C:\\Old\\", L"Excel;Word", removal, error_));
    EXPECT_EQ(calls(), std::vector<std::string>{call + "DoBeforeUninstall" + kInvoke +
                                                " BSTR \"{OLD}\" BSTR \"C:\\Old\\\" " + kArray +
                                                " | I8 @->\"REMOVE=ALL\" block | I8 @->2 | I8 @->0 | BSTR "
                                                "\"Excel;Word\"]"});
    EXPECT_EQ(removal.properties, L"REMOVE=ALL");

    host.Dispose();
    // Dispose invokes the module but releases nothing; the release comes with ShutdownRuntime,
    // before the domain is unloaded.
    EXPECT_EQ(calls(), std::vector<std::string>{call + "Dispose" + kInvoke});
    host.ShutdownRuntime();
    EXPECT_EQ(calls(), (std::vector<std::string>{"Release module Sample.Actions.Module", "UnloadDomain set",
                                                 "Release domain", "Release runtime host"}));
    EXPECT_EQ(error_.text, L"");
}

TEST_F(ManagedHostTest, ValuesComeBackThroughTheAddresses) {
    ManagedHost host;
    ASSERT_TRUE(bring_up(host)) << narrow(error_.text);
    // Slot numbers index the array. For DoBeforeInstall, 0 is the property text and 1 the level;
    // for DoBeforeUninstall, 2 is the cancel flag and 1 the level. For DoInitialize and
    // DoInstallUIAction, slot 0 takes the cancel flag and the result respectively.
    script(
        "write DoInitialize 0 1\n"
        "write DoInstallUIAction 0 2\n"
        "writetext DoBeforeInstall 0 ALLUSERS=1 X=2\n"
        "write DoBeforeInstall 1 3\n"
        "throw DoBeforeInstall\n"
        "write DoBeforeUninstall 2 1\n"
        "write DoBeforeUninstall 1 67\n");
    bool cancel = false;
    EXPECT_TRUE(host.DoInitialize({}, cancel, error_));
    EXPECT_TRUE(cancel);
    int result = 0;
    EXPECT_TRUE(host.DoInstallUIAction(1, 0, 2, 0, 0, 0, result, error_));
    EXPECT_EQ(result, 2);
    calls();

    // The module replaces the block, sets the level and then throws: the
    // call still counts, and the new block is handed back and freed.
    ModuleRunValues run{L"OLD=1", 5, false};
    EXPECT_TRUE(host.DoBeforeInstall(run, error_));
    EXPECT_EQ(run.properties, L"ALLUSERS=1 X=2");
    EXPECT_EQ(run.ui_level, 3);
    // The cancel slot was not written, so it stays false.
    EXPECT_FALSE(run.cancel);
    std::vector<std::string> lines = calls();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Invoke Sample.Actions.Module DoBeforeInstall" + kInvoke + " " + kArray +
                            " | I8 @->\"OLD=1\" block | I8 @->5 | I8 @->0]");
    std::smatch block;
    ASSERT_TRUE(std::regex_match(lines[1], block, std::regex("NewBlock DoBeforeInstall 0x([0-9a-f]+)")));
    void* address = reinterpret_cast<void*>(static_cast<INT_PTR>(std::stoull(block[1].str(), nullptr, 16)));
    EXPECT_FALSE(HeapValidate(GetProcessHeap(), 0, address)) << "the new block was not freed";

    ModuleRunValues removal{L"", 5, false};
    EXPECT_TRUE(host.DoBeforeUninstall(L"{OLD}", L"", L"", removal, error_));
    EXPECT_TRUE(removal.cancel);
    EXPECT_EQ(removal.ui_level, 67);
    // The properties stay empty because the script writes nothing to slot 0 of DoBeforeUninstall.
    EXPECT_EQ(removal.properties, L"");
    EXPECT_EQ(error_.text, L"");
}

// Without a module each method called here returns true, leaves its outputs and the earlier error
// untouched, and calls nothing, as the empty log shows.
TEST_F(ManagedHostTest, WithoutAModuleEveryCallSucceedsAndChangesNothing) {
    ManagedHost host;
    OperationError error{L"earlier", kEarlierCode};
    bool cancel = true;
    int result = 7;
    ModuleRunValues run{L"A=1", 4, true};
    EXPECT_TRUE(host.SetParentWindowHandle(nullptr, error));
    EXPECT_TRUE(host.DoInitialize({}, cancel, error));
    EXPECT_TRUE(host.DoBeforeInstall(run, error));
    EXPECT_TRUE(host.DoBeforeUninstall(L"{X}", L"", L"", run, error));
    EXPECT_TRUE(host.DoInstallUIAction(1, 2, 3, 4, 5, 6, result, error));
    EXPECT_TRUE(host.DoAfterInstall(L"C:\\x", error));
    host.Dispose();
    host.ShutdownRuntime();
    EXPECT_TRUE(cancel);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(run.properties, L"A=1");
    EXPECT_EQ(run.ui_level, 4);
    EXPECT_TRUE(run.cancel);
    EXPECT_EQ(error.text, L"earlier");
    EXPECT_EQ(error.code, kEarlierCode);
    EXPECT_TRUE(calls().empty());
}

TEST(ModuleLanguageNumber, ReadsADecimalInteger) {
    const std::pair<const wchar_t*, int> cases[] = {
        {L"1033", 1033}, {L"  -7x", -7}, {L"+12", 12}, {L"abc", 0}, {L"", 0}, {L"\t42", 42},
    };
    // Leading spaces and tabs are skipped and a sign is read; digits stop at the first other
    // character, and text without digits gives 0.
    for (const auto& [text, number] : cases) EXPECT_EQ(module_language_number(text), number) << text;
}

}  // namespace
