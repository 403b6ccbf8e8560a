// The calls into the custom module. Values the module hands back travel
// through an "address array": a SAFEARRAY of VARIANTs, each the address of
// a native variable as VT_I8 (or, for the host applications, a BSTR copy).
#include <cwchar>
#include <vector>

#include "engine_texts.h"
#include "managed_host.h"

namespace {

// Addresses are sign-extended to 64 bits, handles zero-extended.
LONGLONG address_value(const void* address) {
    // Through INT_PTR, so on a 32-bit build the address 0x80001000 arrives as 0xFFFFFFFF80001000;
    // on a 64-bit build the cast changes no bits.
    return static_cast<LONGLONG>(reinterpret_cast<INT_PTR>(address));
}

// Only lVal is set, so the type must be a 4-byte one; every caller here passes VT_I4.
VARIANT integer_argument(VARTYPE type, LONG value) {
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = type;
    argument.lVal = value;
    return argument;
}

// The length is passed, so embedded nulls survive; the VARIANT owns the BSTR until VariantClear or
// the ArgumentList that takes it frees it.
VARIANT text_argument(const std::wstring& text) {
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    return argument;
}

VARIANT unsigned64_argument(ULONGLONG value) {
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_UI8;
    argument.ullVal = value;
    return argument;
}

// Only the low 8 bits survive the CHAR cast: 300 (0x12C) would reach the module as 44.
VARIANT small_code_argument(int value) {
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_I1;
    argument.cVal = static_cast<CHAR>(value);
    return argument;
}

// The arguments of one call, first to last; cleared when it goes away.
class ArgumentList {
public:
    ArgumentList() = default;
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;
    // The address array is destroyed directly instead of through VariantClear, because its vt
    // carries no element-type bits; every other argument, including each BSTR, is cleared.
    ~ArgumentList() {
        for (VARIANT& argument : arguments_) {
            if (argument.vt == VT_ARRAY)
                SafeArrayDestroy(argument.parray);  // also frees the BSTR copies inside
            else
                VariantClear(&argument);
        }
    }

    // Takes ownership: the list clears the VARIANT when it goes away, so the caller must not clear
    // it too.
    void add(VARIANT argument) { arguments_.push_back(argument); }

    // The address array over `elements`, which are copied into it. False
    // when the array cannot be made.
    bool add_address_array(const std::vector<VARIANT>& elements) {
        // A zero-based vector with one slot per element; an empty list gives a zero-length array.
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(elements.size()));
        if (!array) return false;
        for (LONG index = 0; index < static_cast<LONG>(elements.size()); ++index) {
            // SafeArrayPutElement copies each VARIANT, duplicating any BSTR, so the caller keeps
            // ownership of the originals and must free them itself.
            if (FAILED(SafeArrayPutElement(array, &index, const_cast<VARIANT*>(&elements[index])))) {
                SafeArrayDestroy(array);
                return false;
            }
        }
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_ARRAY;  // exactly 0x2000: the module expects no element-type bits
        argument.parray = array;
        arguments_.push_back(argument);
        return true;
    }

    // IDispatch takes the arguments last to first.
    std::vector<VARIANT> reversed() const { return {arguments_.rbegin(), arguments_.rend()}; }

private:
    // Owns every VARIANT added; reversed() hands out shallow copies that share the BSTRs and the
    // array, so those copies are never cleared and must not outlive the list.
    std::vector<VARIANT> arguments_;
};

// The native variable behind the address must stay alive until Invoke returns, because the module
// writes through it; every use points at a local of the calling method.
VARIANT address_element(const void* address) {
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_I8;
    element.llVal = address_value(address);
    return element;
}

// A text as the module receives it: null for "", otherwise a zeroed
// GlobalAlloc block holding the text and its terminator.
bool text_block(const std::wstring& text, wchar_t*& block) {
    // Empty text gives a null block and success; only a failed allocation returns false.
    block = nullptr;
    if (text.empty()) return true;
    // GMEM_ZEROINIT supplies the terminator: for "ab" the block holds three wchar_t, and wmemcpy
    // fills only the first two.
    block = static_cast<wchar_t*>(GlobalAlloc(GMEM_ZEROINIT, (text.size() + 1) * sizeof(wchar_t)));
    if (!block) return false;
    wmemcpy(block, text.c_str(), text.size());
    return true;
}

void set_call_failed(OperationError& error, ModuleMethod method) {
    // The table is indexed by the ModuleMethod value, so its order must follow that enumeration.
    error.text = texts::kModuleCallFailed[static_cast<int>(method)];
}

}  // namespace

// Base-10 leading digits only: "1033" gives 1033, "1031-x" gives 1031, and text with no leading
// digit gives 0.
int module_language_number(const std::wstring& language) {
    return static_cast<int>(std::wcstol(language.c_str(), nullptr, 10));
}

// Invokes the method with arguments given first to last. False only when an
// exception escaped Invoke; the HRESULT is not examined, because a managed
// exception inside the method comes back as a failure HRESULT after the
// by-reference variables were written.
bool ManagedHost::invoke(ModuleMethod method, VARIANT* arguments, unsigned count) {
    // Each caller checks has_module() first, so module is not null here.
    IDispatch* module = module_.vt == VT_DISPATCH ? module_.pdispVal : nullptr;
    // No named arguments; the array must already run last to first, which is why every caller
    // passes ArgumentList::reversed().
    DISPPARAMS parameters{arguments, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    bool completed = true;
    try {
        module->Invoke(method_id(method), IID_NULL, 0, DISPATCH_METHOD, &parameters, &result, nullptr,
                       nullptr);
    } catch (...) {
        completed = false;
    }
    // Releases whatever the method returned, since no caller reads a return value.
    VariantClear(&result);
    return completed;
}

bool ManagedHost::SetParentWindowHandle(HWND window, OperationError& error) {
    // With no module there is nothing to tell, so the call counts as done.
    if (!has_module()) return true;
    // A zero id means the name was not resolved when the module was created, and the call is
    // reported as failed.
    if (method_id(ModuleMethod::SetParentWindowHandle) == 0) {
        set_call_failed(error, ModuleMethod::SetParentWindowHandle);
        return false;
    }
    ArgumentList arguments;
    arguments.add(unsigned64_argument(static_cast<ULONGLONG>(address_value(window))));
    std::vector<VARIANT> list = arguments.reversed();
    if (!invoke(ModuleMethod::SetParentWindowHandle, list.data(), static_cast<unsigned>(list.size()))) {
        set_call_failed(error, ModuleMethod::SetParentWindowHandle);
        return false;
    }
    return true;
}

bool ManagedHost::DoInitialize(const ModuleStartValues& values, bool& cancel, OperationError& error) {
    if (!has_module()) return true;
    if (method_id(ModuleMethod::DoInitialize) == 0) {
        set_call_failed(error, ModuleMethod::DoInitialize);
        return false;
    }
    // The module writes its answer through the address of this LONG; cancel itself is copied back
    // only after the call completes.
    LONG cancel_variable = cancel ? 1 : 0;
    ArgumentList arguments;
    // The order here must match the managed method's parameter order, because IDispatch binds by
    // position.
    arguments.add(integer_argument(VT_I4, values.silent ? 1 : 0));
    arguments.add(text_argument(values.cache_folder));
    arguments.add(text_argument(values.product_name));
    arguments.add(text_argument(values.product_code));
    arguments.add(text_argument(values.installation_url));
    arguments.add(text_argument(values.version));
    arguments.add(integer_argument(VT_I4, module_language_number(values.language)));
    arguments.add(text_argument(values.privileges));
    if (!arguments.add_address_array({address_element(&cancel_variable)})) {
        set_call_failed(error, ModuleMethod::DoInitialize);
        return false;
    }
    std::vector<VARIANT> list = arguments.reversed();
    if (!invoke(ModuleMethod::DoInitialize, list.data(), static_cast<unsigned>(list.size()))) {
        set_call_failed(error, ModuleMethod::DoInitialize);
        return false;
    }
    // Reached only when Invoke completed; on any failure the caller's cancel keeps its old value.
    cancel = cancel_variable != 0;
    return true;
}

bool ManagedHost::call_with_text(ModuleMethod method, VARIANT* leading, unsigned leading_count,
                                 const std::wstring* host_applications, ModuleRunValues& values,
                                 OperationError& error) {
    // On the first failure path the leading arguments were never handed to a list, so they are
    // cleared here; otherwise the list frees them.
    wchar_t* text = nullptr;
    if (!text_block(values.properties, text)) {
        for (unsigned index = 0; index < leading_count; ++index) VariantClear(&leading[index]);
        return false;
    }
    // The module reads and rewrites these through their addresses, so they are LONG locals rather
    // than the caller's fields.
    LONG level_variable = values.ui_level;
    LONG cancel_variable = values.cancel ? 1 : 0;
    ArgumentList arguments;
    for (unsigned index = 0; index < leading_count; ++index) arguments.add(leading[index]);
    // Element order is fixed: the address of the text pointer (so the module can swap the block),
    // then level, then cancel; host applications follow as a BSTR only for removal.
    std::vector<VARIANT> elements = {address_element(&text), address_element(&level_variable),
                                     address_element(&cancel_variable)};
    if (host_applications) elements.push_back(text_argument(*host_applications));
    bool built = arguments.add_address_array(elements);
    for (VARIANT& element : elements) VariantClear(&element);  // the array holds its own copies

    bool completed = false;
    if (built) {
        std::vector<VARIANT> list = arguments.reversed();
        completed = invoke(method, list.data(), static_cast<unsigned>(list.size()));
    }
    // values changes only when Invoke completed; otherwise it stays as passed and the error text
    // names the method.
    if (completed) {
        // A null pointer, from empty properties or cleared by the module, yields an empty text.
        values.properties = text ? text : L"";
        values.ui_level = level_variable;
        values.cancel = cancel_variable != 0;
    } else {
        set_call_failed(error, method);
    }
    // The block at the pointer now, which the module may have replaced.
    if (text) GlobalFree(text);
    return completed;
}

bool ManagedHost::DoBeforeInstall(ModuleRunValues& values, OperationError& error) {
    if (!has_module()) return true;
    if (method_id(ModuleMethod::DoBeforeInstall) == 0) {
        set_call_failed(error, ModuleMethod::DoBeforeInstall);
        return false;
    }
    // No leading arguments, so the address array is the only one.
    return call_with_text(ModuleMethod::DoBeforeInstall, nullptr, 0, nullptr, values, error);
}

bool ManagedHost::DoBeforeUninstall(const std::wstring& product_code, const std::wstring& install_location,
                                    const std::wstring& host_applications, ModuleRunValues& values,
                                    OperationError& error) {
    if (!has_module()) return true;
    if (method_id(ModuleMethod::DoBeforeUninstall) == 0) {
        set_call_failed(error, ModuleMethod::DoBeforeUninstall);
        return false;
    }
    // Product code then install location go ahead of the address array; call_with_text takes
    // ownership of both BSTRs.
    VARIANT leading[] = {text_argument(product_code), text_argument(install_location)};
    return call_with_text(ModuleMethod::DoBeforeUninstall, leading, 2, &host_applications, values, error);
}

bool ManagedHost::DoAfterInstall(const std::wstring& install_folder, OperationError& error) {
    if (!has_module()) return true;
    if (method_id(ModuleMethod::DoAfterInstall) == 0) {
        set_call_failed(error, ModuleMethod::DoAfterInstall);
        return false;
    }
    ArgumentList arguments;
    arguments.add(text_argument(install_folder));
    std::vector<VARIANT> list = arguments.reversed();
    if (!invoke(ModuleMethod::DoAfterInstall, list.data(), static_cast<unsigned>(list.size()))) {
        set_call_failed(error, ModuleMethod::DoAfterInstall);
        return false;
    }
    return true;
}

bool ManagedHost::DoInstallUIAction(unsigned long installer, unsigned kind, unsigned long record, int buttons,
                                    int icon, int default_button, int& result, OperationError& error) {
    if (!has_module()) return true;
    if (method_id(ModuleMethod::DoInstallUIAction) == 0) {
        set_call_failed(error, ModuleMethod::DoInstallUIAction);
        return false;
    }
    // An in-out value: the caller's result is both the starting answer and, after a completed
    // call, the module's answer.
    LONG result_variable = result;
    ArgumentList arguments;
    // The unsigned long handle is zero-extended into VT_UI8, as is the record below.
    arguments.add(unsigned64_argument(installer));
    VARIANT kind_argument;
    VariantInit(&kind_argument);
    kind_argument.vt = VT_UINT;
    kind_argument.uintVal = kind;
    arguments.add(kind_argument);
    arguments.add(unsigned64_argument(record));
    arguments.add(small_code_argument(buttons));
    arguments.add(small_code_argument(icon));
    arguments.add(small_code_argument(default_button));
    if (!arguments.add_address_array({address_element(&result_variable)})) {
        set_call_failed(error, ModuleMethod::DoInstallUIAction);
        return false;
    }
    std::vector<VARIANT> list = arguments.reversed();
    if (!invoke(ModuleMethod::DoInstallUIAction, list.data(), static_cast<unsigned>(list.size()))) {
        set_call_failed(error, ModuleMethod::DoInstallUIAction);
        return false;
    }
    // Left untouched when any step above failed.
    result = result_variable;
    return true;
}
