/*
 * Declares, in namespace clr, the GUIDs and COM interface layouts that a native host needs to get
 * a runtime from the meta host, start it, and create an application domain from a setup object.
 * The same declarations let the host create a managed object in that domain and unwrap it. Each
 * struct mirrors a vtable: its members follow IUnknown in slot order, and a call goes through the
 * slot at the member's position. Only the order and the signatures of the members that are called
 * therefore matter. The slot macro is undefined at the end so that it does not reach files that
 * include this one.
 */
#pragma once
// The .NET Framework hosting interfaces the managed host calls, declared
// from their documented layouts (the toolchain lacks most of them). Only
// the members we call have real parameter types; the others keep their
// vtable slot with a placeholder signature and must not be called.
#include <windows.h>

#include <oaidl.h>

namespace clr {

// CLSID_CLRMetaHost {9280188D-0E8E-4867-B30C-7FA83884E8DE}
inline constexpr GUID kClsidMetaHost = {
    0x9280188D, 0x0E8E, 0x4867, {0xB3, 0x0C, 0x7F, 0xA8, 0x38, 0x84, 0xE8, 0xDE}};
// IID_ICLRMetaHost {D332DB9E-B9B3-4125-8207-A14884F53216}
inline constexpr GUID kIidMetaHost = {
    0xD332DB9E, 0xB9B3, 0x4125, {0x82, 0x07, 0xA1, 0x48, 0x84, 0xF5, 0x32, 0x16}};
// IID_ICLRRuntimeInfo {BD39D1D2-BA2F-486A-89B0-B4B0CB466891}
inline constexpr GUID kIidRuntimeInfo = {
    0xBD39D1D2, 0xBA2F, 0x486A, {0x89, 0xB0, 0xB4, 0xB0, 0xCB, 0x46, 0x68, 0x91}};
// CLSID_CorRuntimeHost {CB2F6723-AB3A-11D2-9C40-00C04FA30A3E}
inline constexpr GUID kClsidCorRuntimeHost = {
    0xCB2F6723, 0xAB3A, 0x11D2, {0x9C, 0x40, 0x00, 0xC0, 0x4F, 0xA3, 0x0A, 0x3E}};
// IID_ICorRuntimeHost {CB2F6722-AB3A-11D2-9C40-00C04FA30A3E}
inline constexpr GUID kIidCorRuntimeHost = {
    0xCB2F6722, 0xAB3A, 0x11D2, {0x9C, 0x40, 0x00, 0xC0, 0x4F, 0xA3, 0x0A, 0x3E}};
// IID_IAppDomainSetup {27FFF232-A7A8-40DD-8D4A-734AD59FCD41}
inline constexpr GUID kIidAppDomainSetup = {
    0x27FFF232, 0xA7A8, 0x40DD, {0x8D, 0x4A, 0x73, 0x4A, 0xD5, 0x9F, 0xCD, 0x41}};
// IID__AppDomain {05F696DC-2B29-3663-AD8B-C4389CF2A713}
inline constexpr GUID kIidAppDomain = {
    0x05F696DC, 0x2B29, 0x3663, {0xAD, 0x8B, 0xC4, 0x38, 0x9C, 0xF2, 0xA7, 0x13}};

using CLRCreateInstanceFunction = HRESULT(WINAPI*)(REFCLSID clsid, REFIID riid, void** result);

// Stands in for the parameters of a slot we never call.
#define QR_CLR_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// Only GetVersionString and GetInterface are called. GetInterface comes after five unused slots,
// so adding or dropping a slot above it would send the call to a different method.
struct ICLRRuntimeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetVersionString(LPWSTR buffer, DWORD* size) = 0;
    QR_CLR_UNUSED_SLOT(GetRuntimeDirectory);
    QR_CLR_UNUSED_SLOT(IsLoaded);
    QR_CLR_UNUSED_SLOT(LoadErrorString);
    // windows.h defines LoadLibrary as a macro, so this member is declared under the expanded
    // name; only its position in the vtable counts.
    QR_CLR_UNUSED_SLOT(LoadLibrary);
    QR_CLR_UNUSED_SLOT(GetProcAddress);
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFCLSID clsid, REFIID riid, void** result) = 0;
    QR_CLR_UNUSED_SLOT(IsLoadable);
    QR_CLR_UNUSED_SLOT(SetDefaultStartupFlags);
    QR_CLR_UNUSED_SLOT(GetDefaultStartupFlags);
    QR_CLR_UNUSED_SLOT(BindAsLegacyV2Runtime);
    QR_CLR_UNUSED_SLOT(IsStarted);
};

// GetRuntime is the first slot after IUnknown and the only member called.
struct ICLRMetaHost : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRuntime(LPCWSTR version, REFIID riid, void** result) = 0;
    QR_CLR_UNUSED_SLOT(GetVersionFromFile);
    QR_CLR_UNUSED_SLOT(EnumerateInstalledRuntimes);
    QR_CLR_UNUSED_SLOT(EnumerateLoadedRuntimes);
    QR_CLR_UNUSED_SLOT(RequestRuntimeLoadedNotification);
    QR_CLR_UNUSED_SLOT(QueryLegacyV2RuntimeBinding);
    QR_CLR_UNUSED_SLOT(ExitProcess);
};

// Start is the eighth member, after seven unused slots. CreateDomainEx, CreateDomainSetup and
// UnloadDomain follow with unused slots between them, so every slot up to UnloadDomain must stay
// in place.
struct ICorRuntimeHost : IUnknown {
    QR_CLR_UNUSED_SLOT(CreateLogicalThreadState);
    QR_CLR_UNUSED_SLOT(DeleteLogicalThreadState);
    QR_CLR_UNUSED_SLOT(SwitchInLogicalThreadState);
    QR_CLR_UNUSED_SLOT(SwitchOutLogicalThreadState);
    QR_CLR_UNUSED_SLOT(LocksHeldByLogicalThread);
    QR_CLR_UNUSED_SLOT(MapFile);
    QR_CLR_UNUSED_SLOT(GetConfiguration);
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    QR_CLR_UNUSED_SLOT(Stop);
    QR_CLR_UNUSED_SLOT(CreateDomain);
    QR_CLR_UNUSED_SLOT(GetDefaultDomain);
    QR_CLR_UNUSED_SLOT(EnumDomains);
    QR_CLR_UNUSED_SLOT(NextDomain);
    QR_CLR_UNUSED_SLOT(CloseEnum);
    // The setup, evidence and domain objects are typed as IUnknown; the IIDs above name the
    // interfaces those objects carry.
    virtual HRESULT STDMETHODCALLTYPE CreateDomainEx(LPCWSTR friendly_name, IUnknown* setup,
                                                     IUnknown* evidence, IUnknown** domain) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDomainSetup(IUnknown** setup) = 0;
    QR_CLR_UNUSED_SLOT(CreateEvidence);
    virtual HRESULT STDMETHODCALLTYPE UnloadDomain(IUnknown* domain) = 0;
    QR_CLR_UNUSED_SLOT(CurrentDomain);
};

// System.AppDomainSetup as seen from native code; the members are BSTR
// property accessors in declaration order.
struct IAppDomainSetup : IUnknown {
    // The getters and setters alternate, so each property takes two slots. put_ApplicationBase is
    // therefore the 2nd member, put_ConfigurationFile the 8th and put_PrivateBinPath the 14th.
    QR_CLR_UNUSED_SLOT(get_ApplicationBase);
    // Takes a BSTR, which carries a length prefix, so a plain wide-string pointer must not be
    // passed.
    virtual HRESULT STDMETHODCALLTYPE put_ApplicationBase(BSTR value) = 0;
    QR_CLR_UNUSED_SLOT(get_ApplicationName);
    QR_CLR_UNUSED_SLOT(put_ApplicationName);
    QR_CLR_UNUSED_SLOT(get_CachePath);
    QR_CLR_UNUSED_SLOT(put_CachePath);
    QR_CLR_UNUSED_SLOT(get_ConfigurationFile);
    virtual HRESULT STDMETHODCALLTYPE put_ConfigurationFile(BSTR value) = 0;
    QR_CLR_UNUSED_SLOT(get_DynamicBase);
    QR_CLR_UNUSED_SLOT(put_DynamicBase);
    QR_CLR_UNUSED_SLOT(get_LicenseFile);
    QR_CLR_UNUSED_SLOT(put_LicenseFile);
    QR_CLR_UNUSED_SLOT(get_PrivateBinPath);
    virtual HRESULT STDMETHODCALLTYPE put_PrivateBinPath(BSTR value) = 0;
    QR_CLR_UNUSED_SLOT(get_PrivateBinPathProbe);
    QR_CLR_UNUSED_SLOT(put_PrivateBinPathProbe);
    QR_CLR_UNUSED_SLOT(get_ShadowCopyDirectories);
    QR_CLR_UNUSED_SLOT(put_ShadowCopyDirectories);
    QR_CLR_UNUSED_SLOT(get_ShadowCopyFiles);
    QR_CLR_UNUSED_SLOT(put_ShadowCopyFiles);
};

// System.Runtime.Remoting.ObjectHandle: eleven members before Unwrap.
struct ObjectHandle : IUnknown {
    // The first four slots are IDispatch's members; the next seven are the object and lifetime
    // members.
    QR_CLR_UNUSED_SLOT(GetTypeInfoCount);
    QR_CLR_UNUSED_SLOT(GetTypeInfo);
    QR_CLR_UNUSED_SLOT(GetIDsOfNames);
    QR_CLR_UNUSED_SLOT(Invoke);
    QR_CLR_UNUSED_SLOT(get_ToString);
    QR_CLR_UNUSED_SLOT(Equals);
    QR_CLR_UNUSED_SLOT(GetHashCode);
    QR_CLR_UNUSED_SLOT(GetType);
    QR_CLR_UNUSED_SLOT(GetLifetimeService);
    QR_CLR_UNUSED_SLOT(InitializeLifetimeService);
    QR_CLR_UNUSED_SLOT(CreateObjRef);
    // The instance comes back in a VARIANT, which the caller initialises beforehand and clears
    // afterwards.
    virtual HRESULT STDMETHODCALLTYPE Unwrap(VARIANT* object) = 0;
};

// System._AppDomain: CreateInstance(assembly, type) is its 35th member,
// after the dispatch and object members, the lifetime and evidence members,
// seven events (add and remove each) and nine DefineDynamicAssembly forms.
struct AppDomain : IUnknown {
    // Equals the number of unused slots below, slot0 through slot33; adding or removing one would
    // move CreateInstance onto another method.
    static constexpr int kMembersBeforeCreateInstance = 34;
    QR_CLR_UNUSED_SLOT(slot0);
    QR_CLR_UNUSED_SLOT(slot1);
    QR_CLR_UNUSED_SLOT(slot2);
    QR_CLR_UNUSED_SLOT(slot3);
    QR_CLR_UNUSED_SLOT(slot4);
    QR_CLR_UNUSED_SLOT(slot5);
    QR_CLR_UNUSED_SLOT(slot6);
    QR_CLR_UNUSED_SLOT(slot7);
    QR_CLR_UNUSED_SLOT(slot8);
    QR_CLR_UNUSED_SLOT(slot9);
    QR_CLR_UNUSED_SLOT(slot10);
    QR_CLR_UNUSED_SLOT(slot11);
    QR_CLR_UNUSED_SLOT(slot12);
    QR_CLR_UNUSED_SLOT(slot13);
    QR_CLR_UNUSED_SLOT(slot14);
    QR_CLR_UNUSED_SLOT(slot15);
    QR_CLR_UNUSED_SLOT(slot16);
    QR_CLR_UNUSED_SLOT(slot17);
    QR_CLR_UNUSED_SLOT(slot18);
    QR_CLR_UNUSED_SLOT(slot19);
    QR_CLR_UNUSED_SLOT(slot20);
    QR_CLR_UNUSED_SLOT(slot21);
    QR_CLR_UNUSED_SLOT(slot22);
    QR_CLR_UNUSED_SLOT(slot23);
    QR_CLR_UNUSED_SLOT(slot24);
    QR_CLR_UNUSED_SLOT(slot25);
    QR_CLR_UNUSED_SLOT(slot26);
    QR_CLR_UNUSED_SLOT(slot27);
    QR_CLR_UNUSED_SLOT(slot28);
    QR_CLR_UNUSED_SLOT(slot29);
    QR_CLR_UNUSED_SLOT(slot30);
    QR_CLR_UNUSED_SLOT(slot31);
    QR_CLR_UNUSED_SLOT(slot32);
    QR_CLR_UNUSED_SLOT(slot33);
    // Both names are BSTRs. The returned ObjectHandle yields the instance through Unwrap.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(BSTR assembly_name, BSTR type_name,
                                                     ObjectHandle** handle) = 0;
};

#undef QR_CLR_UNUSED_SLOT

}  // namespace clr
