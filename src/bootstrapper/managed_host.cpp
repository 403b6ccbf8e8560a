/*
 * Hosts the .NET Framework runtime inside the process and creates the managed objects the engine
 * calls. DetectFramework reads the framework InstallRoot from the registry and chooses a v* folder
 * that holds mscorlib.dll; StartRuntime loads mscoree.dll from the system folder and starts the
 * runtime of that version; CreateAppDomain builds an application domain rooted at the cache
 * folder; CreateLibraryModule and CreateCustomModule then instantiate classes inside it. Each step
 * depends on state the previous one left in runtime_version_, runtime_host_ or domain_, so they
 * must run in that order. CreateCustomModule stores the module's dispatch interface in module_ and
 * resolves every method id; ShutdownRuntime and the destructor unload the domain and release the
 * host.
 */
#include "managed_host.h"

#include <cwchar>

#include "engine_texts.h"
#include "error_suffix.h"
#include "hresult.h"
#include "text.h"
#include "unique_handle.h"

namespace {

// The InstallRoot value under this key must end in a separator, because folder names are appended
// to it directly.
constexpr wchar_t kFrameworkKey[] = L"SOFTWARE\\Microsoft\\.NETFramework";
constexpr wchar_t kLibraryAssembly[] = L"Norvane.Deployment";
constexpr wchar_t kLibraryClass[] = L"Norvane.Deployment.NVXQuillrunModule";
// Invoked by this fixed id, not looked up by name, to hand the library the user locale.
constexpr DISPID kLibraryLocaleMember = 4097;
// Indexed in ModuleMethod order, as is kModuleMethodIdHresultStem; Dispose at index 0 is the one
// CreateLibraryModule also relies on.
constexpr const wchar_t* kMethodNames[kModuleMethodCount] = {
    L"Dispose",           L"SetParentWindowHandle", L"DoAfterInstall",    L"DoBeforeInstall",
    L"DoBeforeUninstall", L"DoInitialize",          L"DoInstallUIAction",
};

// The error code is the HRESULT's bit pattern as a DWORD; the text carries it through
// with_hresult.
void set_hresult(OperationError& error, const wchar_t* stem, HRESULT result) {
    error.set(with_hresult(stem, result), static_cast<DWORD>(result));
}

void set_hresult(OperationError& error, const wchar_t* stem, const wchar_t* name, HRESULT result) {
    error.set(with_hresult(format(stem, name), result), static_cast<DWORD>(result));
}

// Its text has no space before the parenthesis, so it is formatted whole.
void set_domain_setup_failure(OperationError& error, HRESULT result) {
    error.set(format(texts::kCreateDomainSetup, static_cast<unsigned>(result)), static_cast<DWORD>(result));
}

// Holds a BSTR for one call: a temporary such as Bstr(x).get() lives until the end of the full
// expression, so it outlives the COM call that receives it.
class Bstr {
public:
    explicit Bstr(const std::wstring& text)
        : value_(SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

// The dispatch interface a VARIANT holds, or null.
IDispatch* dispatch_of(const VARIANT& value) {
    return value.vt == VT_DISPATCH ? value.pdispVal : nullptr;
}

// A null object gives E_NOINTERFACE instead of a call; one name, locale 0.
HRESULT id_of(IDispatch* object, const wchar_t* name, DISPID& id) {
    if (!object) return E_NOINTERFACE;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
}

// A call whose outcome is not examined; any exception is swallowed.
void invoke_ignoring_outcome(IDispatch* object, DISPID id, VARIANT* arguments, UINT count) {
    DISPPARAMS parameters{arguments, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    try {
        object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr);
    } catch (...) {
    }
    VariantClear(&result);
}

}  // namespace

// Case-insensitive: "Custom" and "Custom.dll" both give "Custom.dll.config", and "Custom.DLL"
// gives "Custom.DLL.config".
std::wstring managed_config_file_name(const std::wstring& assembly) {
    std::wstring name = assembly;
    if (name.size() <= 4 || !iequals(std::wstring_view(name).substr(name.size() - 4), L".dll"))
        name += L".dll";
    return name + L".config";
}

ManagedHost::ManagedHost() {
    // Starts as VT_EMPTY, so has_module() is false and VariantClear is harmless before any module
    // exists.
    VariantInit(&module_);
}

ManagedHost::~ManagedHost() {
    release_domain();
}

bool ManagedHost::has_module() const {
    return dispatch_of(module_) != nullptr;
}

// On success framework_root_ and runtime_version_ hold the values StartRuntime needs.
bool ManagedHost::DetectFramework(OperationError& error) {
    wchar_t root[256] = {};
    // RegQueryValueExW takes the size in bytes: 256 wide characters give 512.
    DWORD size = sizeof(root);
    DWORD type = 0;
    unique_hkey key;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFrameworkKey, 0, KEY_READ, key.put());
    if (status == ERROR_SUCCESS)
        status =
            RegQueryValueExW(key.get(), L"InstallRoot", nullptr, &type, reinterpret_cast<BYTE*>(root), &size);
    if (status != ERROR_SUCCESS) {
        // The registry status is turned into an HRESULT so the text and code match the other
        // failures.
        set_hresult(error, texts::kFrameworkRootNotFoundHresultStem,
                    failure_hresult(static_cast<DWORD>(status)));
        return false;
    }
    // A value that fills the buffer exactly carries no terminator of its own.
    root[255] = L'\0';
    framework_root_ = root;

    std::wstring best;
    WIN32_FIND_DATAW entry;
    // Each match must be a folder that SearchPathW finds mscorlib.dll in; plain files and empty
    // version folders are skipped.
    unique_find_handle find(FindFirstFileW((framework_root_ + L"v*").c_str(), &entry));
    if (find) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            std::wstring folder = framework_root_ + entry.cFileName;
            wchar_t found[MAX_PATH];
            if (SearchPathW(folder.c_str(), L"mscorlib.dll", nullptr, MAX_PATH, found, nullptr) == 0)
                continue;
            // Keeps the greatest name in case-insensitive ordinal order: "v4.0.30319" wins over
            // "v2.0.50727".
            if (best.empty() ||
                CompareStringOrdinal(entry.cFileName, -1, best.c_str(), -1, TRUE) == CSTR_GREATER_THAN)
                best = entry.cFileName;
        } while (FindNextFileW(find.get(), &entry));
    }
    runtime_version_ = best;
    if (best.empty()) {
        error.text = format(texts::kFrameworkNotInstalled, L"");
        return false;
    }
    return true;
}

bool ManagedHost::StartRuntime(OperationError& error) {
    // Already started: the runtime host is reused and nothing is loaded again.
    if (runtime_host_) return true;

    wchar_t system_folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    // GetSystemDirectoryW returns MAX_PATH or more when the buffer is too small, and then the text
    // is discarded.
    std::wstring path(system_folder, length < MAX_PATH ? length : 0);
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += L"mscoree.dll";
    // A full path, so the library is taken from the system folder and from nowhere else.
    unique_module library(LoadLibraryW(path.c_str()));
    if (!library) {
        set_hresult(error, texts::kLoadMscoreeHresultStem, last_error_hresult());
        return false;
    }

    // Declared after the library, so released before it is freed.
    com_ptr<clr::ICLRMetaHost> meta_host;
    com_ptr<clr::ICLRRuntimeInfo> runtime_info;
    auto fail = [&](const wchar_t* stem, HRESULT result) {
        set_hresult(error, stem, result);
        return false;
    };

    // FARPROC is converted through a plain function pointer before becoming the typed creation
    // function.
    auto create = reinterpret_cast<clr::CLRCreateInstanceFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "CLRCreateInstance")));
    if (!create) return fail(texts::kNoClrCreateInstanceHresultStem, last_error_hresult());
    HRESULT result =
        create(clr::kClsidMetaHost, clr::kIidMetaHost, reinterpret_cast<void**>(meta_host.put()));
    if (FAILED(result)) return fail(texts::kClrCreateInstanceHresultStem, result);
    // Uses the version DetectFramework chose, so DetectFramework must have succeeded first.
    result = meta_host.get()->GetRuntime(runtime_version_.c_str(), clr::kIidRuntimeInfo,
                                         reinterpret_cast<void**>(runtime_info.put()));
    if (FAILED(result)) return fail(texts::kClrInitializeHresultStem, result);
    result = runtime_info.get()->GetInterface(clr::kClsidCorRuntimeHost, clr::kIidCorRuntimeHost,
                                              reinterpret_cast<void**>(&runtime_host_));
    if (FAILED(result)) {
        // GetInterface may have written a value before failing; clearing it keeps a later release
        // from touching it.
        runtime_host_ = nullptr;
        return fail(texts::kGetCorRuntimeHostHresultStem, result);
    }
    // From here the runtime host stays set on failure; ShutdownRuntime
    // releases it.
    result = runtime_host_->Start();
    if (FAILED(result)) return fail(texts::kClrStartHresultStem, result);
    wchar_t version[256] = {};
    // The capacity is 255 characters, so the last element of version always stays zero.
    DWORD version_size = 255;
    result = runtime_info.get()->GetVersionString(version, &version_size);
    if (FAILED(result)) return fail(texts::kClrVersionStringHresultStem, result);
    runtime_version_string_ = version;
    // Released from the guard so mscoree.dll stays loaded for as long as the runtime runs.
    mscoree_ = library.release();
    return true;
}

bool ManagedHost::CreateAppDomain(const std::wstring& cache_folder, const std::wstring& own_folder,
                                  const std::wstring& assembly, std::wstring& managed_config_file,
                                  OperationError& error) {
    // One domain per host: a second call keeps the first domain and its settings.
    if (domain_) return true;
    if (!runtime_host_) {
        // CreateAppDomain needs StartRuntime to have succeeded; otherwise it fails with E_POINTER.
        set_domain_setup_failure(error, E_POINTER);
        return false;
    }
    com_ptr<IUnknown> setup_object;
    HRESULT result = runtime_host_->CreateDomainSetup(setup_object.put());
    if (FAILED(result) || !setup_object) {
        set_domain_setup_failure(error, FAILED(result) ? result : E_POINTER);
        return false;
    }
    com_ptr<clr::IAppDomainSetup> setup;
    result =
        setup_object.get()->QueryInterface(clr::kIidAppDomainSetup, reinterpret_cast<void**>(setup.put()));
    if (FAILED(result)) {
        set_hresult(error, texts::kObtainDomainSetupHresultStem, result);
        return false;
    }
    result = setup.get()->put_ApplicationBase(Bstr(cache_folder).get());
    if (FAILED(result)) {
        set_hresult(error, texts::kSetAppBaseHresultStem, result);
        return false;
    }
    // Assemblies are also probed for in the actions folder below the cache folder.
    result = setup.get()->put_PrivateBinPath(Bstr(cache_folder + L"\\actions").get());
    if (FAILED(result)) {
        set_hresult(error, texts::kSetPrivateBinPathHresultStem, result);
        return false;
    }
    // The file name goes back to the caller even when no such file exists.
    managed_config_file = managed_config_file_name(assembly);
    std::wstring config_path = cache_folder + L"\\actions\\" + managed_config_file;
    // The domain gets a configuration file only when one is present in the actions folder.
    if (GetFileAttributesW(config_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        result = setup.get()->put_ConfigurationFile(Bstr(config_path).get());
        if (FAILED(result)) {
            set_hresult(error, texts::kSetConfigFileHresultStem, result);
            return false;
        }
    }
    com_ptr<IUnknown> domain_object;
    result = runtime_host_->CreateDomainEx(own_folder.c_str(), setup.get(), nullptr, domain_object.put());
    if (FAILED(result) || !domain_object) {
        set_hresult(error, texts::kCreateDomainHresultStem, FAILED(result) ? result : E_POINTER);
        return false;
    }
    // The domain keeps this reference until release_domain unloads and releases it.
    result = domain_object.get()->QueryInterface(clr::kIidAppDomain, reinterpret_cast<void**>(&domain_));
    if (FAILED(result)) {
        domain_ = nullptr;
        set_hresult(error, texts::kObtainDomainHresultStem, result);
        return false;
    }
    return true;
}

// The library object lives only for this call: it receives the user locale, is disposed, and its
// last reference drops when object is cleared.
bool ManagedHost::CreateLibraryModule(LCID user_locale, OperationError& error) {
    if (!domain_) {
        error.set(texts::kNoAppDomain, static_cast<DWORD>(E_FAIL));
        return false;
    }
    com_ptr<clr::ObjectHandle> handle;
    HRESULT result =
        domain_->CreateInstance(Bstr(kLibraryAssembly).get(), Bstr(kLibraryClass).get(), handle.put());
    if (FAILED(result) || !handle) {
        set_hresult(error, texts::kCreateClassInstanceHresultStem, kLibraryClass,
                    FAILED(result) ? result : E_POINTER);
        return false;
    }
    VARIANT object;
    VariantInit(&object);
    result = handle.get()->Unwrap(&object);
    if (FAILED(result)) {
        set_hresult(error, texts::kUnwrapClassObjectHresultStem, kLibraryClass, result);
        VariantClear(&object);
        return false;
    }
    IDispatch* library = dispatch_of(object);
    DISPID dispose = 0;
    // The Dispose id must resolve even though a zero id skips the call; its failure uses the stem
    // of method index 0.
    result = id_of(library, L"Dispose", dispose);
    if (FAILED(result)) {
        set_hresult(error, texts::kModuleMethodIdHresultStem[0], result);
        VariantClear(&object);
        return false;
    }
    // A zero locale is not passed on.
    if (user_locale != 0) {
        VARIANT locale;
        VariantInit(&locale);
        locale.vt = VT_UI4;
        locale.ulVal = user_locale;
        invoke_ignoring_outcome(library, kLibraryLocaleMember, &locale, 1);
    }
    if (dispose != 0) invoke_ignoring_outcome(library, dispose, nullptr, 0);
    VariantClear(&object);
    return true;
}

bool ManagedHost::CreateCustomModule(const std::wstring& assembly, const std::wstring& class_name,
                                     OperationError& error) {
    if (!domain_) {
        error.set(texts::kNoAppDomain, static_cast<DWORD>(E_FAIL));
        return false;
    }
    com_ptr<clr::ObjectHandle> handle;
    HRESULT result = domain_->CreateInstance(Bstr(assembly).get(), Bstr(class_name).get(), handle.put());
    if (FAILED(result) || !handle) {
        set_hresult(error, texts::kCreateModuleInstanceHresultStem, FAILED(result) ? result : E_POINTER);
        return false;
    }
    // Any earlier module is released before the new one replaces it.
    VariantClear(&module_);
    result = handle.get()->Unwrap(&module_);
    if (FAILED(result)) {
        set_hresult(error, texts::kUnwrapModuleHresultStem, result);
        return false;
    }
    // Resolution stops at the first name that fails; that id becomes 0 and later ids keep their
    // old values, so calls to them report failure.
    for (int index = 0; index < kModuleMethodCount; ++index) {
        result = id_of(dispatch_of(module_), kMethodNames[index], method_ids_[index]);
        if (FAILED(result)) {
            method_ids_[index] = 0;
            set_hresult(error, texts::kModuleMethodIdHresultStem[index], result);
            return false;
        }
    }
    return true;
}

void ManagedHost::Dispose() {
    IDispatch* module = dispatch_of(module_);
    DISPID id = method_id(ModuleMethod::Dispose);
    // Does nothing when no module exists or its Dispose id is 0.
    if (module && id != 0) invoke_ignoring_outcome(module, id, nullptr, 0);
}

void ManagedHost::ShutdownRuntime() {
    // The module is released before its domain is unloaded.
    VariantClear(&module_);
    release_domain();
}

void ManagedHost::release_domain() {
    // A domain exists only after CreateAppDomain, which needs the runtime host, so without a host
    // there is nothing to release.
    if (!runtime_host_) return;
    if (domain_) {
        // The domain is unloaded before its last reference and the host are released.
        runtime_host_->UnloadDomain(domain_);
        domain_->Release();
        domain_ = nullptr;
    }
    runtime_host_->Release();
    runtime_host_ = nullptr;
}
