/*
 * Declares the class and interface ids of the runtime hosting objects, and abstract structs that
 * copy those interfaces slot for slot, so a pointer to an implementation can be handed out as the
 * real interface. Each struct derives from IUnknown, which keeps QueryInterface, AddRef and
 * Release in the first three slots, and then lists its own members in order. The few members an
 * implementation must supply are pure virtual. Every other slot is filled by STANDIN_SLOT with a
 * body that calls unexpected. A vtable is found by position alone, so the order and number of
 * entries are what matter, and the names only label them.
 */
#pragma once
// The hosting interfaces as the stand-in implements them: every member in
// its documented vtable order. Members the downloader must never call
// answer E_NOTIMPL and log themselves (see mscoree.cpp).
#include <windows.h>

#include <oaidl.h>

namespace standin {

// With inline constexpr, every unit that includes this header shares one definition of each id,
// and no separate source file has to define them.
inline constexpr GUID kClsidMetaHost = {
    0x9280188d, 0x0e8e, 0x4867, {0xb3, 0x0c, 0x7f, 0xa8, 0x38, 0x84, 0xe8, 0xde}};
inline constexpr GUID kIidMetaHost = {
    0xd332db9e, 0xb9b3, 0x4125, {0x82, 0x07, 0xa1, 0x48, 0x84, 0xf5, 0x32, 0x16}};
inline constexpr GUID kIidRuntimeInfo = {
    0xbd39d1d2, 0xba2f, 0x486a, {0x89, 0xb0, 0xb4, 0xb0, 0xcb, 0x46, 0x68, 0x91}};
inline constexpr GUID kClsidCorRuntimeHost = {
    0xcb2f6723, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
inline constexpr GUID kIidCorRuntimeHost = {
    0xcb2f6722, 0xab3a, 0x11d2, {0x9c, 0x40, 0x00, 0xc0, 0x4f, 0xa3, 0x0a, 0x3e}};
inline constexpr GUID kIidAppDomainSetup = {
    0x27fff232, 0xa7a8, 0x40dd, {0x8d, 0x4a, 0x73, 0x4a, 0xd5, 0x9f, 0xcd, 0x41}};
inline constexpr GUID kIidAppDomain = {
    0x05f696dc, 0x2b29, 0x3663, {0xad, 0x8b, 0xc4, 0x38, 0x9c, 0xf2, 0xa7, 0x13}};
inline constexpr GUID kIidObjectHandle = {
    0xea675b47, 0x64e0, 0x3b5f, {0x9b, 0xe7, 0xf7, 0xdc, 0x29, 0x90, 0x73, 0x0d}};

// Fills one vtable slot with a virtual member that takes no arguments and passes its own name,
// stringized by #name, to unexpected. Its job is to hold every later member at the right offset,
// so dropping, adding or reordering one slot shifts all the slots after it.
#define STANDIN_SLOT(name)                     \
    virtual HRESULT STDMETHODCALLTYPE name() { \
        return unexpected(#name);              \
    }

// Logs a call to a member the downloader has no business calling.
HRESULT unexpected(const char* member);

// GetRuntime is the first slot after IUnknown's three and the only member an implementation has to
// write; the six slots after it keep the struct the right shape.
struct ICLRMetaHost : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRuntime(LPCWSTR version, REFIID riid, void** runtime) = 0;
    STANDIN_SLOT(GetVersionFromFile)
    STANDIN_SLOT(EnumerateInstalledRuntimes)
    STANDIN_SLOT(EnumerateLoadedRuntimes)
    STANDIN_SLOT(RequestRuntimeLoadedNotification)
    STANDIN_SLOT(QueryLegacyV2RuntimeBinding)
    STANDIN_SLOT(ExitProcess)
};

// Two members are real: GetVersionString comes first and GetInterface seventh, with five slots
// between them. Moving GetInterface by one position would send calls to a neighbouring slot.
struct ICLRRuntimeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetVersionString(LPWSTR buffer, DWORD* characters) = 0;
    STANDIN_SLOT(GetRuntimeDirectory)
    STANDIN_SLOT(IsLoaded)
    STANDIN_SLOT(LoadErrorString)
    STANDIN_SLOT(LoadLibrary)
    STANDIN_SLOT(GetProcAddress)
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFCLSID clsid, REFIID riid, void** out) = 0;
    STANDIN_SLOT(IsLoadable)
    STANDIN_SLOT(SetDefaultStartupFlags)
    STANDIN_SLOT(GetDefaultStartupFlags)
    STANDIN_SLOT(BindAsLegacyV2Runtime)
    STANDIN_SLOT(IsStarted)
};

// Start comes after seven slots, and CreateDomainEx, CreateDomainSetup and UnloadDomain come
// further down with single slots between them; these four pure members are what an implementation
// supplies.
struct ICorRuntimeHost : IUnknown {
    STANDIN_SLOT(CreateLogicalThreadState)
    STANDIN_SLOT(DeleteLogicalThreadState)
    STANDIN_SLOT(SwitchInLogicalThreadState)
    STANDIN_SLOT(SwitchOutLogicalThreadState)
    STANDIN_SLOT(LocksHeldByLogicalThread)
    STANDIN_SLOT(MapFile)
    STANDIN_SLOT(GetConfiguration)
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    STANDIN_SLOT(Stop)
    STANDIN_SLOT(CreateDomain)
    STANDIN_SLOT(GetDefaultDomain)
    STANDIN_SLOT(EnumDomains)
    STANDIN_SLOT(NextDomain)
    STANDIN_SLOT(CloseEnum)
    virtual HRESULT STDMETHODCALLTYPE CreateDomainEx(LPCWSTR name, IUnknown* setup, IUnknown* evidence,
                                                     IUnknown** domain) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDomainSetup(IUnknown** setup) = 0;
    STANDIN_SLOT(CreateEvidence)
    virtual HRESULT STDMETHODCALLTYPE UnloadDomain(IUnknown* domain) = 0;
    STANDIN_SLOT(CurrentDomain)
};

// Only the three setters are pure. Each getter and setter pair takes two consecutive slots, so
// leaving out one getter would shift every setter after it.
struct IAppDomainSetup : IUnknown {
    STANDIN_SLOT(get_ApplicationBase)
    virtual HRESULT STDMETHODCALLTYPE put_ApplicationBase(BSTR) = 0;
    STANDIN_SLOT(get_ApplicationName)
    STANDIN_SLOT(put_ApplicationName)
    STANDIN_SLOT(get_CachePath)
    STANDIN_SLOT(put_CachePath)
    STANDIN_SLOT(get_ConfigurationFile)
    virtual HRESULT STDMETHODCALLTYPE put_ConfigurationFile(BSTR) = 0;
    STANDIN_SLOT(get_DynamicBase)
    STANDIN_SLOT(put_DynamicBase)
    STANDIN_SLOT(get_LicenseFile)
    STANDIN_SLOT(put_LicenseFile)
    STANDIN_SLOT(get_PrivateBinPath)
    virtual HRESULT STDMETHODCALLTYPE put_PrivateBinPath(BSTR) = 0;
    STANDIN_SLOT(get_PrivateBinPathProbe)
    STANDIN_SLOT(put_PrivateBinPathProbe)
    STANDIN_SLOT(get_ShadowCopyDirectories)
    STANDIN_SLOT(put_ShadowCopyDirectories)
    STANDIN_SLOT(get_ShadowCopyFiles)
    STANDIN_SLOT(put_ShadowCopyFiles)
};

// The struct has no IDispatch base, so the four dispatch members are spelled out as the first
// slots, then the object members; Unwrap is the twelfth and last.
struct ObjectHandle : IUnknown {
    STANDIN_SLOT(GetTypeInfoCount)
    STANDIN_SLOT(GetTypeInfo)
    STANDIN_SLOT(GetIDsOfNames)
    STANDIN_SLOT(Invoke)
    STANDIN_SLOT(get_ToString)
    STANDIN_SLOT(Equals)
    STANDIN_SLOT(GetHashCode)
    STANDIN_SLOT(GetType)
    STANDIN_SLOT(GetLifetimeService)
    STANDIN_SLOT(InitializeLifetimeService)
    STANDIN_SLOT(CreateObjRef)
    virtual HRESULT STDMETHODCALLTYPE Unwrap(VARIANT* object) = 0;
};

// _AppDomain up to CreateInstance(assemblyName, typeName).
struct AppDomain : IUnknown {
    // The dispatch members are repeated by hand as in ObjectHandle, but here
    // InitializeLifetimeService comes before GetLifetimeService, the reverse of ObjectHandle's
    // order. The numbered DefineDynamicAssembly names give each overload its own slot.
    STANDIN_SLOT(GetTypeInfoCount)
    STANDIN_SLOT(GetTypeInfo)
    STANDIN_SLOT(GetIDsOfNames)
    STANDIN_SLOT(Invoke)
    STANDIN_SLOT(get_ToString)
    STANDIN_SLOT(Equals)
    STANDIN_SLOT(GetHashCode)
    STANDIN_SLOT(GetType)
    STANDIN_SLOT(InitializeLifetimeService)
    STANDIN_SLOT(GetLifetimeService)
    STANDIN_SLOT(get_Evidence)
    STANDIN_SLOT(add_DomainUnload)
    STANDIN_SLOT(remove_DomainUnload)
    STANDIN_SLOT(add_AssemblyLoad)
    STANDIN_SLOT(remove_AssemblyLoad)
    STANDIN_SLOT(add_ProcessExit)
    STANDIN_SLOT(remove_ProcessExit)
    STANDIN_SLOT(add_TypeResolve)
    STANDIN_SLOT(remove_TypeResolve)
    STANDIN_SLOT(add_ResourceResolve)
    STANDIN_SLOT(remove_ResourceResolve)
    STANDIN_SLOT(add_AssemblyResolve)
    STANDIN_SLOT(remove_AssemblyResolve)
    STANDIN_SLOT(add_UnhandledException)
    STANDIN_SLOT(remove_UnhandledException)
    STANDIN_SLOT(DefineDynamicAssembly)
    STANDIN_SLOT(DefineDynamicAssembly_2)
    STANDIN_SLOT(DefineDynamicAssembly_3)
    STANDIN_SLOT(DefineDynamicAssembly_4)
    STANDIN_SLOT(DefineDynamicAssembly_5)
    STANDIN_SLOT(DefineDynamicAssembly_6)
    STANDIN_SLOT(DefineDynamicAssembly_7)
    STANDIN_SLOT(DefineDynamicAssembly_8)
    STANDIN_SLOT(DefineDynamicAssembly_9)
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(BSTR assembly, BSTR type, ObjectHandle** handle) = 0;
    STANDIN_SLOT(CreateInstanceFrom)
};

#undef STANDIN_SLOT

}  // namespace standin
