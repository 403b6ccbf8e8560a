// Test-only mscoree.dll: a CLR host whose only "runtime" is a scriptable
// fake module. It implements CLRCreateInstance and the chain meta host ->
// runtime info -> runtime host -> domain setup / application domain ->
// object handle -> IDispatch module, and logs every call it receives.
//
// QR_MSCOREE_LOG    file the calls are appended to, one UTF-8 line each
// QR_MSCOREE_SCRIPT file read again at every call; lines:
//   fail <step> <hex HRESULT>    step: CLRCreateInstance GetRuntime GetInterface
//                                Start GetVersionString CreateDomainSetup QuerySetup
//                                put_ApplicationBase put_PrivateBinPath
//                                put_ConfigurationFile CreateDomainEx QueryDomain
//                                CreateInstance:<type> Unwrap:<type>
//   methods <type> <name,...>    the names a class answers (default: all)
//   write <method> <index> <n>   stores n through address-array element index
//   writetext <method> <index> <text>  stores a new GlobalAlloc block there
//   writeif <method> <word> <index> <n>  as write, only for a call whose
//                                logged arguments contain word
//   throw <method>               Invoke reports a managed exception afterwards
//   version <text>               what GetVersionString answers
#include <windows.h>

#include <oaidl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "standin_interfaces.h"

namespace {

// Returns an empty string when the variable is unset or empty, and also when its value has 1024 or
// more characters, because GetEnvironmentVariableW then reports the size it needs rather than the
// size it copied.
std::wstring environment(const wchar_t* name) {
    wchar_t value[1024];
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// Converts in two passes: the first call only measures the UTF-8 length and the second fills a
// string of exactly that size. Empty text measures 0 and yields an empty string.
std::string utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Opens, appends and closes the file for each line, so every call is on disk before the next one
// starts. With QR_MSCOREE_LOG unset or the file not openable, the line is silently dropped.
void log_line(const std::wstring& line) {
    std::wstring path = environment(L"QR_MSCOREE_LOG");
    if (path.empty()) return;
    FILE* file = _wfopen(path.c_str(), L"ab");
    if (!file) return;
    std::string bytes = utf8(line) + "\n";
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Reads and decodes the whole script again on each call, so a test can rewrite the file between
// two calls and change behaviour mid-run. Lines are split on LF, a trailing CR is stripped and
// blank lines are dropped; with no variable or no file there are no lines and nothing is scripted.
std::vector<std::wstring> script_lines() {
    std::vector<std::wstring> lines;
    std::wstring path = environment(L"QR_MSCOREE_SCRIPT");
    if (path.empty()) return lines;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return lines;
    std::string bytes;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, got);
    fclose(file);
    int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    std::wstringstream stream(text);
    std::wstring line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The words of a script line; the last one takes the rest of the line.
std::vector<std::wstring> words(const std::wstring& line, size_t count) {
    // For example, words("fail Start 80004005", 3) gives fail, Start and 80004005, and
    // words("writetext DoInitialize 0 a b", 4) keeps "a b" together as the last word. A line with
    // fewer spaces gives fewer words, which is why every caller checks the size.
    std::vector<std::wstring> out;
    size_t at = 0;
    while (out.size() + 1 < count) {
        size_t space = line.find(L' ', at);
        if (space == std::wstring::npos) break;
        out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    out.push_back(line.substr(at));
    return out;
}

// The scripted failure of a step, S_OK when none.
HRESULT scripted_failure(const std::wstring& step) {
    // The first matching fail line wins. wcstoul with base 16 accepts both 80004005 and
    // 0x80004005, and text that does not parse gives 0, i.e. S_OK. A scripted success code is
    // returned as is, and callers test it with FAILED, so it acts as no failure.
    for (const std::wstring& line : script_lines()) {
        std::vector<std::wstring> w = words(line, 3);
        if (w.size() == 3 && w[0] == L"fail" && w[1] == step)
            return static_cast<HRESULT>(std::wcstoul(w[2].c_str(), nullptr, 16));
    }
    return S_OK;
}

// Lowercase hexadecimal with a 0x prefix, used for addresses, 64-bit values and variant types in
// the log.
std::wstring hex(unsigned long long value) {
    wchar_t text[32];
    swprintf(text, 32, L"0x%llx", value);
    return text;
}

// The order fixes the DISPIDs: Dispose is 1 and DoInstallUIAction is 7. Invoke and GetIDsOfNames
// both rely on exactly seven entries.
const wchar_t* const kAllMethods[] = {L"Dispose",          L"SetParentWindowHandle", L"DoAfterInstall",
                                      L"DoBeforeInstall",  L"DoBeforeUninstall",     L"DoInitialize",
                                      L"DoInstallUIAction"};

// The fake managed object: ids are 1 + the index in kAllMethods; 4097 is
// the library's locale member.
class FakeModule final : public IDispatch {
public:
    // The count starts at 1, so whoever calls new owns the first reference without calling AddRef.
    explicit FakeModule(std::wstring type) : type_(std::move(type)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) {
            log_line(L"Release module " + type_);
            delete this;
        }
        return left;
    }
    // Reporting no type info leaves GetIDsOfNames as the only way to learn ids.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

    // Only names[0] is resolved; further names are logged by count but get no id. A name gets an
    // id only when it is in kAllMethods and the script's methods line for this type allows it;
    // otherwise the answer is DISPID_UNKNOWN and DISP_E_UNKNOWNNAME. No id outside 1 to 7 is ever
    // handed out.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        std::wstring name = count > 0 ? names[0] : L"";
        log_line(L"GetIDsOfNames " + type_ + L" " + name + L" count=" + std::to_wstring(count) + L" lcid=" +
                 std::to_wstring(lcid) + L" riid=" + (riid == IID_NULL ? L"null" : L"other"));
        for (int index = 0; index < 7; ++index) {
            if (name == kAllMethods[index] && offers(name)) {
                ids[0] = index + 1;
                return S_OK;
            }
        }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }

    // Logs the call with every argument, then applies the scripted writes to the address array and
    // finally decides whether to report an exception. Writes happen even for a throwing method,
    // and the exception argument is left untouched.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argument_error) override {
        // Ids outside 1 to 7, such as 4097, are logged as their decimal number, and script lines
        // can only match them by that number.
        std::wstring method = id >= 1 && id <= 7 ? kAllMethods[id - 1] : std::to_wstring(id);
        std::wstring line = L"Invoke " + type_ + L" " + method + L" lcid=" + std::to_wstring(lcid) +
                            L" flags=" + std::to_wstring(flags) + L" riid=" +
                            (riid == IID_NULL ? L"null" : L"other") + L" named=" +
                            std::to_wstring(parameters->cNamedArgs) + L" result=" +
                            (result ? L"set" : L"null") + L" excepinfo=" + (exception ? L"set" : L"null") +
                            L" argerr=" + (argument_error ? L"set" : L"null") + L" args:";
        // First to last: the vector holds them the other way round.
        for (UINT n = parameters->cArgs; n-- > 0;) line += L" " + describe(method, parameters->rgvarg[n]);
        log_line(line);
        // rgvarg[0] is the last argument in call order. Writes run only when its vt is exactly
        // VT_ARRAY, with no element-type bits set.
        VARIANT* array = parameters->cArgs > 0 ? &parameters->rgvarg[0] : nullptr;
        if (array && array->vt == VT_ARRAY) run_writes(method, line, array->parray);
        for (const std::wstring& script : script_lines()) {
            std::vector<std::wstring> w = words(script, 2);
            if (w.size() == 2 && w[0] == L"throw" && w[1] == method) return DISP_E_EXCEPTION;
        }
        return S_OK;
    }

private:
    // The first methods line naming this type decides. Wrapping both the list and the name in
    // commas makes the match exact: with "Dispose,DoInitialize", "Do" finds no ",Do," and is
    // refused. With no line for the type, every method is offered.
    bool offers(const std::wstring& name) const {
        for (const std::wstring& script : script_lines()) {
            std::vector<std::wstring> w = words(script, 3);
            if (w.size() == 3 && w[0] == L"methods" && w[1] == type_)
                return (L"," + w[2] + L",").find(L"," + name + L",") != std::wstring::npos;
        }
        return true;
    }

    // Which address-array elements of a method point to a text pointer.
    static bool is_text_slot(const std::wstring& method, LONG index) {
        // Only element 0, and only for these two methods; any other I8 element is read as a LONG.
        return index == 0 && (method == L"DoBeforeInstall" || method == L"DoBeforeUninstall");
    }

    // An I8 element is taken as an address in this process and dereferenced. A text slot holds a
    // wchar_t pointer whose string is printed, together with whether HeapValidate accepts it as a
    // process-heap block. Any other slot is read as a LONG, BSTR elements are printed directly,
    // and other types show only their vt in decimal.
    static std::wstring describe_element(const std::wstring& method, LONG index, const VARIANT& element) {
        if (element.vt == VT_BSTR)
            return L"BSTR \"" + std::wstring(element.bstrVal ? element.bstrVal : L"") + L"\"";
        if (element.vt != VT_I8) return L"vt=" + std::to_wstring(element.vt);
        std::wstring out = L"I8 " + hex(static_cast<unsigned long long>(element.llVal));
        if (is_text_slot(method, index)) {
            wchar_t* text = *reinterpret_cast<wchar_t**>(static_cast<INT_PTR>(element.llVal));
            if (!text) return out + L"->null";
            bool live = HeapValidate(GetProcessHeap(), 0, text) != FALSE;
            return out + L"->\"" + text + L"\"" + (live ? L" block" : L" not-heap");
        }
        return out + L"->" + std::to_wstring(*reinterpret_cast<LONG*>(static_cast<INT_PTR>(element.llVal)));
    }

    // Scalars print with a type tag. A non-array type that is not listed prints its vt in hex. For
    // arrays, only the first dimension is walked: bounds 0 to 2 produce three " | " entries after
    // the header.
    static std::wstring describe(const std::wstring& method, const VARIANT& value) {
        switch (value.vt) {
            case VT_I4:
                return L"I4 " + std::to_wstring(value.lVal);
            case VT_UI4:
                return L"UI4 " + std::to_wstring(value.ulVal);
            case VT_UINT:
                return L"UINT " + std::to_wstring(value.uintVal);
            case VT_I1:
                return L"I1 " + std::to_wstring(static_cast<int>(value.cVal));
            case VT_UI8:
                return L"UI8 " + hex(value.ullVal);
            case VT_BSTR:
                return L"BSTR \"" + std::wstring(value.bstrVal ? value.bstrVal : L"") + L"\"";
            default:
                break;
        }
        if (!(value.vt & VT_ARRAY)) return L"vt=" + hex(value.vt);
        SAFEARRAY* array = value.parray;
        VARTYPE element_type = VT_EMPTY;
        // If these queries fail, element_type stays VT_EMPTY and the bounds stay 0 and -1, so the
        // loop below does not run.
        SafeArrayGetVartype(array, &element_type);
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        std::wstring out = L"[vt=" + hex(value.vt) + L" dims=" + std::to_wstring(SafeArrayGetDim(array)) +
                           L" elements=" + std::to_wstring(element_type) + L" lbound=" +
                           std::to_wstring(lower);
        for (LONG index = lower; index <= upper; ++index) {
            VARIANT element;
            VariantInit(&element);
            SafeArrayGetElement(array, &index, &element);
            // Slots are passed zero-based from the lower bound, so is_text_slot sees 0 for the
            // first element whatever the array's bounds.
            out += L" | " + describe_element(method, index - lower, element);
            VariantClear(&element);
        }
        return out + L"]";
    }

    // Every matching line is applied in file order, so a later write to the same slot overwrites
    // an earlier one. The index is passed to SafeArrayGetElement as the array's own subscript, not
    // as an offset from the lower bound as in the log.
    static void run_writes(const std::wstring& method, const std::wstring& call, SAFEARRAY* array) {
        for (const std::wstring& script : script_lines()) {
            std::vector<std::wstring> w = words(script, 4);
            if (w.size() == 4 && w[0] == L"writeif" && w[1] == method) {
                // writeif <method> <word> <index> <n>: the plain write when the call matches.
                std::vector<std::wstring> c = words(script, 5);
                // call is the whole logged line, including fields such as lcid= and the described
                // arguments. For example, "writeif DoInitialize BSTR 1 5" fires for any
                // DoInitialize call whose log contains BSTR.
                if (c.size() != 5 || call.find(c[2]) == std::wstring::npos) continue;
                w = {L"write", method, c[3], c[4]};
            }
            // This also skips write lines for other methods and any other verb, such as fail or
            // methods.
            if (w.size() != 4 || w[1] != method || (w[0] != L"write" && w[0] != L"writetext")) continue;
            // wcstol with base 10 turns text that does not parse into 0, so a bad index targets
            // element 0.
            LONG index = std::wcstol(w[2].c_str(), nullptr, 10);
            VARIANT element;
            VariantInit(&element);
            // Slots that are missing or not I8 carry no address and are skipped.
            if (FAILED(SafeArrayGetElement(array, &index, &element)) || element.vt != VT_I8) continue;
            void* address = reinterpret_cast<void*>(static_cast<INT_PTR>(element.llVal));
            if (w[0] == L"write") {
                *static_cast<LONG*>(address) = std::wcstol(w[3].c_str(), nullptr, 10);
                continue;
            }
            // The module owns the block it was handed and replaces it.
            wchar_t*& text = *static_cast<wchar_t**>(address);
            // The old block is freed with GlobalFree. The new one is zero-filled with room for a
            // terminator, so copying only the characters keeps it: for "abc", 8 bytes are
            // allocated, 3 characters are copied and the fourth stays 0. The logged address lets a
            // test match it against what the caller later frees.
            if (text) GlobalFree(text);
            text = static_cast<wchar_t*>(GlobalAlloc(GMEM_ZEROINIT, (w[3].size() + 1) * sizeof(wchar_t)));
            wmemcpy(text, w[3].c_str(), w[3].size());
            log_line(L"NewBlock " + method + L" " + hex(reinterpret_cast<UINT_PTR>(text)));
        }
    }

    std::wstring type_;
    ULONG references_ = 1;
};

// Reference-counted COM object base for the hosting chain.
template <typename Interface>
class Counted : public Interface {
public:
    // name_ appears only in the release log line, and iid_ is the one interface answered besides
    // IUnknown.
    Counted(const wchar_t* name, const GUID& iid) : name_(name), iid_(iid) {}
    virtual ~Counted() = default;
    // The script is consulted only for a query of iid_ on an object that sets query_step_, so
    // IUnknown queries never fail. A scripted failure is returned as its own HRESULT; any other
    // unknown interface gets E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        HRESULT scripted = S_OK;
        if (riid == iid_ && query_step_) scripted = scripted_failure(query_step_);
        if ((riid == IID_IUnknown || riid == iid_) && SUCCEEDED(scripted)) {
            *out = this;
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return FAILED(scripted) ? scripted : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) {
            log_line(std::wstring(L"Release ") + name_);
            delete this;
        }
        return left;
    }

protected:
    // Derived constructors set this to the step name; when it is left null, queries are never
    // scripted.
    const wchar_t* query_step_ = nullptr;

private:
    const wchar_t* name_;
    GUID iid_;
    ULONG references_ = 1;
};

// SysStringLen keeps embedded null characters; a null BSTR shows as (null), which also ends up in
// step names such as CreateInstance:(null).
std::wstring text_of(BSTR value) {
    return value ? std::wstring(value, SysStringLen(value)) : L"(null)";
}

// Carries the type name from CreateInstance to the module, so the module's log lines and its
// methods, throw and Unwrap: script lookups all use that name.
class Handle final : public Counted<standin::ObjectHandle> {
public:
    explicit Handle(std::wstring type)
        : Counted(L"handle", standin::kIidObjectHandle), type_(std::move(type)) {}
    // The call is logged before the scripted failure is checked, and object is left untouched on
    // failure. Each success creates a new module whose initial reference passes to the caller
    // through the VARIANT.
    HRESULT STDMETHODCALLTYPE Unwrap(VARIANT* object) override {
        log_line(L"Unwrap " + type_);
        if (HRESULT failure = scripted_failure(L"Unwrap:" + type_); FAILED(failure)) return failure;
        object->vt = VT_DISPATCH;
        object->pdispVal = new FakeModule(type_);
        return S_OK;
    }

private:
    std::wstring type_;
};

class Domain final : public Counted<standin::AppDomain> {
public:
    Domain() : Counted(L"domain", standin::kIidAppDomain) { query_step_ = L"QueryDomain"; }
    // *handle is cleared before the failure check, so a failed call always leaves it null. The
    // step name includes the type, so one type can fail while others succeed.
    HRESULT STDMETHODCALLTYPE CreateInstance(BSTR assembly, BSTR type,
                                             standin::ObjectHandle** handle) override {
        log_line(L"CreateInstance " + text_of(assembly) + L" " + text_of(type));
        *handle = nullptr;
        if (HRESULT failure = scripted_failure(L"CreateInstance:" + text_of(type)); FAILED(failure))
            return failure;
        *handle = new Handle(text_of(type));
        return S_OK;
    }
};

class Setup final : public Counted<standin::IAppDomainSetup> {
public:
    Setup() : Counted(L"setup", standin::kIidAppDomainSetup) { query_step_ = L"QuerySetup"; }
    HRESULT STDMETHODCALLTYPE put_ApplicationBase(BSTR value) override {
        return put(L"put_ApplicationBase", value);
    }
    HRESULT STDMETHODCALLTYPE put_ConfigurationFile(BSTR value) override {
        return put(L"put_ConfigurationFile", value);
    }
    HRESULT STDMETHODCALLTYPE put_PrivateBinPath(BSTR value) override {
        return put(L"put_PrivateBinPath", value);
    }

private:
    // The value is only logged, never stored; the result is whatever the script says for this
    // member, or S_OK.
    static HRESULT put(const wchar_t* member, BSTR value) {
        log_line(std::wstring(member) + L" " + text_of(value));
        return scripted_failure(member);
    }
};

class RuntimeHost final : public Counted<standin::ICorRuntimeHost> {
public:
    RuntimeHost() : Counted(L"runtime host", standin::kIidCorRuntimeHost) {}
    // Logs and returns the scripted result; no state changes, so later calls work whether or not
    // Start succeeded.
    HRESULT STDMETHODCALLTYPE Start() override {
        log_line(L"Start");
        return scripted_failure(L"Start");
    }
    HRESULT STDMETHODCALLTYPE CreateDomainSetup(IUnknown** setup) override {
        log_line(L"CreateDomainSetup");
        *setup = nullptr;
        if (HRESULT failure = scripted_failure(L"CreateDomainSetup"); FAILED(failure)) return failure;
        *setup = static_cast<standin::IAppDomainSetup*>(new Setup);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateDomainEx(LPCWSTR name, IUnknown* setup, IUnknown* evidence,
                                             IUnknown** domain) override {
        // The setup and evidence objects are not inspected, and whether each was passed is only
        // logged.
        log_line(L"CreateDomainEx " + std::wstring(name ? name : L"(null)") + L" setup=" +
                 (setup ? L"set" : L"null") + L" evidence=" + (evidence ? L"set" : L"null"));
        *domain = nullptr;
        if (HRESULT failure = scripted_failure(L"CreateDomainEx"); FAILED(failure)) return failure;
        *domain = static_cast<standin::AppDomain*>(new Domain);
        return S_OK;
    }
    // Always succeeds and does not release the domain it is given.
    HRESULT STDMETHODCALLTYPE UnloadDomain(IUnknown* domain) override {
        log_line(std::wstring(L"UnloadDomain ") + (domain ? L"set" : L"null"));
        return S_OK;
    }
};

class RuntimeInfo final : public Counted<standin::ICLRRuntimeInfo> {
public:
    RuntimeInfo() : Counted(L"runtime info", standin::kIidRuntimeInfo) {}
    // *characters is read first and must count room for the terminator: the default "v4.0.30319"
    // has 10 characters, so 10 gives ERROR_INSUFFICIENT_BUFFER with *characters unchanged, while
    // 11 succeeds and sets it to 11. Unlike fail lines, the last version line wins.
    HRESULT STDMETHODCALLTYPE GetVersionString(LPWSTR buffer, DWORD* characters) override {
        log_line(L"GetVersionString " + std::to_wstring(*characters));
        if (HRESULT failure = scripted_failure(L"GetVersionString"); FAILED(failure)) return failure;
        std::wstring version = L"v4.0.30319";
        for (const std::wstring& line : script_lines()) {
            std::vector<std::wstring> w = words(line, 2);
            if (w.size() == 2 && w[0] == L"version") version = w[1];
        }
        if (*characters <= version.size()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        wcscpy(buffer, version.c_str());
        *characters = static_cast<DWORD>(version.size() + 1);
        return S_OK;
    }
    // The scripted failure is checked before the GUIDs, so it overrides a wrong pair; the log
    // records whether the pair matched.
    HRESULT STDMETHODCALLTYPE GetInterface(REFCLSID clsid, REFIID riid, void** out) override {
        bool right = clsid == standin::kClsidCorRuntimeHost && riid == standin::kIidCorRuntimeHost;
        log_line(std::wstring(L"GetInterface ") + (right ? L"CorRuntimeHost" : L"wrong-guid"));
        *out = nullptr;
        if (HRESULT failure = scripted_failure(L"GetInterface"); FAILED(failure)) return failure;
        if (!right) return E_NOINTERFACE;
        *out = static_cast<standin::ICorRuntimeHost*>(new RuntimeHost);
        return S_OK;
    }
};

class MetaHost final : public Counted<standin::ICLRMetaHost> {
public:
    MetaHost() : Counted(L"meta host", standin::kIidMetaHost) {}
    // A wrong riid is logged but still gets a runtime info object, and the version string is never
    // checked.
    HRESULT STDMETHODCALLTYPE GetRuntime(LPCWSTR version, REFIID riid, void** runtime) override {
        log_line(L"GetRuntime " + std::wstring(version ? version : L"(null)") +
                 (riid == standin::kIidRuntimeInfo ? L"" : L" wrong-iid"));
        *runtime = nullptr;
        if (HRESULT failure = scripted_failure(L"GetRuntime"); FAILED(failure)) return failure;
        *runtime = static_cast<standin::ICLRRuntimeInfo*>(new RuntimeInfo);
        return S_OK;
    }
};

}  // namespace

// Each byte of member is widened to one wchar_t, so only ASCII names log correctly.
HRESULT standin::unexpected(const char* member) {
    log_line(L"Unexpected " + std::wstring(member, member + strlen(member)));
    return E_NOTIMPL;
}

// Follows the same order as GetInterface: log, clear *out, apply the scripted failure, check the
// GUIDs, then return a new meta host that carries the caller's single reference.
extern "C" __declspec(dllexport) HRESULT WINAPI CLRCreateInstance(REFCLSID clsid, REFIID riid, void** out) {
    bool right = clsid == standin::kClsidMetaHost && riid == standin::kIidMetaHost;
    log_line(std::wstring(L"CLRCreateInstance ") + (right ? L"MetaHost" : L"wrong-guid"));
    *out = nullptr;
    if (HRESULT failure = scripted_failure(L"CLRCreateInstance"); FAILED(failure)) return failure;
    if (!right) return E_NOINTERFACE;
    *out = static_cast<standin::ICLRMetaHost*>(new MetaHost);
    return S_OK;
}
