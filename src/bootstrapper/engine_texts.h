// Texts the engine reports to the user and the updater. Tests compare them exactly.
#pragma once

namespace texts {

// Task loop.
inline constexpr wchar_t kNotEnoughMemory[] = L"Not enough memory.";
// A failure of an unknown kind ended a task or a transfer callback.
inline constexpr wchar_t kUnexpectedFailure[] = L"An unexpected error ended the deployment.";
// Whole text, ending in its own period; unlike the stems below, nothing is appended to it.
inline constexpr wchar_t kIndexOutOfRange[] = L"The file index is outside the allowable range of values.";
// Whole text as well; compared exactly, so even its final period is part of what tests expect.
inline constexpr wchar_t kUnsupportedTask[] = L"Unsupported task.";

// Shown with the product name in the service list.
inline constexpr wchar_t kServiceDescriptionSuffix[] = L" Service Installer";

// Every text named *Stem gets its ending from error_suffix.h: with_error_code
// (". Error: %d." or "."), or with_hresult for *HresultStem (" (HRESULT = 0x%x).").

// Reading and keeping the description file.
inline constexpr wchar_t kCopyDescriptionStem[] = L"Failed to copy the 'version_info.xml' file";
// kCopyDescriptionStem and this stem take no arguments; the next three each take one %s.
inline constexpr wchar_t kCreateDescriptionStem[] = L"Failed to create the 'version_info.xml' file";
// Not a stem although it has a %s argument: it carries its own closing parenthesis and period.
inline constexpr wchar_t kDescriptionNotFound[] = L"Can't find the 'version_info.xml' file (%s).";
// A stem with a %s argument; its closing parenthesis is written here and the ending follows it.
inline constexpr wchar_t kReadDescriptionStem[] = L"Failed to read 'version_info.xml' file (%s)";
inline constexpr wchar_t kLoadDescription[] = L"Failed to load 'version_info.xml' file (%s).";

// Description content.
inline constexpr wchar_t kNoPrerequisites[] =
    L"No prerequisites were found in the 'version_info.xml' file. Source url: %s.";
// Unlike kNoPrerequisites, this one has no final period after its %s; tests compare it as written.
inline constexpr wchar_t kNoProducts[] = L"No products found in 'version_info.xml'. Source url: %s";
inline constexpr wchar_t kNoMsiAttribute[] =
    L"The 'msi' attribute is not defined in the 'version_info.xml' file.";
// Whole text without arguments; the 'XML error:' opening is shared only with kNoApplicationTag.
inline constexpr wchar_t kNoFilesTag[] = L"XML error: Can't find the 'files' tag.";
inline constexpr wchar_t kNoApplicationTag[] = L"XML error: Can't find the 'application' tag.";
// One %s argument inside quotes, closed by its own period.
inline constexpr wchar_t kInvalidFileName[] = L"Invalid file name '%s' in version_info.xml.";

// Notices shown instead of an install.
inline constexpr wchar_t kProductNotAvailable[] = L"The %s v%s product is not available.";
// Not passed to fail: ResponseReceived stores it as the run's notice text when a response carries
// status 0, then raises the finished event.
inline constexpr wchar_t kServerNotAvailable[] =
    L"The server is not available at the moment. Please try again later.";
// Prerequisites setup.
inline constexpr wchar_t kPrerequisiteFileMissing[] =
    L"Failed to install prerequisites. The '%s' file doesn't exists.";
// The four setup.exe texts below are all stems and take no arguments, so only the error-code
// ending varies.
inline constexpr wchar_t kRunSetupStem[] = L"Failed to run 'setup.exe'";
inline constexpr wchar_t kWaitSetupStem[] = L"Failed to wait for 'setup.exe' process to complete";
inline constexpr wchar_t kSetupExitCodeStem[] = L"Failed to get 'setup.exe' return code";
inline constexpr wchar_t kSetupSignalStem[] = L"Failed to wait the 'setup.exe' return code";

// The updater service after an installation.
inline constexpr wchar_t kInstallServiceStem[] = L"Failed to install the '%s' service";
// Takes the service name through %s before the error-code ending; kInstallServiceStem works the
// same way.
inline constexpr wchar_t kStartServiceStem[] = L"Failed to start the '%s' service";

// Downloads.
inline constexpr wchar_t kDownloadErrorNoRange[] = L"Download error (not support range).";
// RequestFinished picks this text for an incomplete status-200 body when the request's range start
// is 0, and kDownloadErrorNoRange when it is not.
inline constexpr wchar_t kDownloadError[] = L"Download error.";
// Joined to the URL with +, not formatted, so it ends in a space and the URL follows it directly;
// a % in the URL stays literal.
inline constexpr wchar_t kForbiddenPrefix[] = L"403 error: Forbidden: ";
// Formatted with the URL as its only argument.
inline constexpr wchar_t kNotFound[] = L"404 error: Not Found: %s.";
inline constexpr wchar_t kProxyAuthenticationPrefix[] = L"407 error: Proxy Authentication Required: ";
// Argument order is status then URL, matching the format call in RequestFinished.
inline constexpr wchar_t kDownloadStatus[] = L"Download error, status code: %d, url: %s.";

// Placing files.
inline constexpr wchar_t kDeleteFileStem[] = L"Failed to delete '%s' file";
inline constexpr wchar_t kCopyFileStem[] = L"Failed to copy '%s' file";
inline constexpr wchar_t kCreateFileStem[] = L"Failed to create '%s' file";
inline constexpr wchar_t kRenameFileStem[] = L"Failed to rename '%s' file";
inline constexpr wchar_t kCreateDirectoryStem[] = L"Failed to create directory (%s)";
// Whole text with one quoted %s; no error-code ending.
inline constexpr wchar_t kWrongFileHash[] = L"Wrong file hash: '%s'.";

// Cache folders and their permissions.
inline constexpr wchar_t kLocalAppDataNotFound[] = L"Failed to find local appdata directory.";
inline constexpr wchar_t kSidAllocationFailed[] = L"Failed to allocate memory for well known SID.";
inline constexpr wchar_t kSidCreationFailed[] = L"Failed to create well known SID.";
// The only text here that names its wide argument with %ls rather than %s.
inline constexpr wchar_t kResetAclFailed[] = L"Failed to reset the ACL on cached file: %ls.";

// Signature and integrity of the description and the downloader.
inline constexpr wchar_t kCryptXmlInitHresultStem[] = L"Failed to initialize CryptoXML API";
inline constexpr wchar_t kSignatureCheckHresultStem[] = L"Failed to check the signature of version_info.xml";
// kKeyMismatch and kKeyEmpty are whole texts; neither takes an argument or an ending.
inline constexpr wchar_t kKeyMismatch[] =
    L"Security error: The security key doesn't match the signature of 'version_info.xml'.";
inline constexpr wchar_t kKeyEmpty[] = L"Security error: The security key is empty.";
// program_matches passes this through with_error_code with the code from the failed path lookup or
// digest read.
inline constexpr wchar_t kProgramUnreadableStem[] =
    L"The downloader program cannot be read to check it against 'version_info.xml'";
// Whole text; program_matches reports it with ERROR_INVALID_DATA when the digests differ by more
// than letter case.
inline constexpr wchar_t kProgramMismatch[] =
    L"The downloader program does not match 'version_info.xml' (its digest differs); download the setup "
    L"program again.";

// The loader manifest of the installed product.
inline constexpr wchar_t kManifestNotFound[] = L"Can't find the manifest file.";
// The manifest texts are whole; only kManifestNoElement takes an argument, the element name.
inline constexpr wchar_t kManifestUnreadable[] = L"Failed to read the manifest file.";
inline constexpr wchar_t kManifestNoConfiguration[] =
    L"Can't find the 'configuration' section in the manifest file.";
inline constexpr wchar_t kManifestNoMsi[] = L"Can't find the 'msi' section in the manifest file.";
inline constexpr wchar_t kManifestNoElement[] = L"Can't find the '%s' element in the manifest file.";
inline constexpr wchar_t kManifestNotSaved[] = L"Can't save the manifest file.";

// Package installation.
inline constexpr wchar_t kInstallationFailedStem[] = L" The installation failed";
// The three process stems below take no arguments and, unlike kInstallationFailedStem just above,
// do not begin with a space.
inline constexpr wchar_t kCreateProcessStem[] = L"CreateProcess failed";
inline constexpr wchar_t kWaitProcessStem[] = L"WaitForSingleObject failed";
inline constexpr wchar_t kExitCodeStem[] = L"GetExitCodeProcess failed";
inline constexpr wchar_t kCommandLineTooLong[] = L"The installer command line is too long.";
// Whole text; the number in parentheses is part of the compared text, and no error-code ending is
// appended.
inline constexpr wchar_t kRemovalForbidden[] =
    L"This installation is forbidden by system policy (1625). Contact your system administrator.";

// Hosting the custom-action module.
inline constexpr wchar_t kFrameworkRootNotFoundHresultStem[] =
    L"Failed to detect the root folder of the .NET Framework";
// A whole text taking one %s, not a stem, so it keeps its own period.
inline constexpr wchar_t kFrameworkNotInstalled[] = L".NET Framework %s is not installed.";
inline constexpr wchar_t kLoadMscoreeHresultStem[] = L"Failed to load mscoree.dll";
inline constexpr wchar_t kNoClrCreateInstanceHresultStem[] =
    L"Failed to get procedure address for 'CLRCreateInstance'";
inline constexpr wchar_t kClrCreateInstanceHresultStem[] = L"Failed to call 'CLRCreateInstance'";
inline constexpr wchar_t kClrInitializeHresultStem[] = L"Failed to initialize CLR";
inline constexpr wchar_t kGetCorRuntimeHostHresultStem[] = L"Failed to get 'ICorRuntimeHost'";
inline constexpr wchar_t kClrStartHresultStem[] = L"Failed to call 'Start'";
inline constexpr wchar_t kClrVersionStringHresultStem[] = L"Failed to call 'GetVersionString'";
// Whole: the one HRESULT text with no space before its parenthesis.
inline constexpr wchar_t kCreateDomainSetup[] = L"Failed to create the app domain setup(HRESULT = 0x%x).";
// Unlike kCreateDomainSetup above it, this is a stem, so its HRESULT ending comes with the usual
// space.
inline constexpr wchar_t kObtainDomainSetupHresultStem[] = L"Failed to obtain the app domain setup";
inline constexpr wchar_t kSetAppBaseHresultStem[] = L"Failed to set the app base for the domain";
inline constexpr wchar_t kSetPrivateBinPathHresultStem[] =
    L"Failed to set the private bin path for the domain";
inline constexpr wchar_t kSetConfigFileHresultStem[] = L"Failed to set the config file for the domain";
inline constexpr wchar_t kCreateDomainHresultStem[] = L"Failed to create the app domain";
inline constexpr wchar_t kObtainDomainHresultStem[] = L"Failed to obtain the app domain";
// One of the few whole texts among the hosting ones; it carries no HRESULT.
inline constexpr wchar_t kNoAppDomain[] = L"The app domain was not created.";
// Formatted with a class name through %s before with_hresult adds its ending;
// kUnwrapClassObjectHresultStem takes its argument the same way.
inline constexpr wchar_t kCreateClassInstanceHresultStem[] =
    L"Failed to create an instance of the '%s' class";
inline constexpr wchar_t kUnwrapClassObjectHresultStem[] = L"Failed to unwrap the '%s' object";
inline constexpr wchar_t kCreateModuleInstanceHresultStem[] =
    L"Failed to create an instance of the managed module";
inline constexpr wchar_t kUnwrapModuleHresultStem[] = L"Failed to unwrap the managed object";
// Indexed like ModuleMethod.
inline constexpr const wchar_t* kModuleMethodIdHresultStem[] = {
    L"Failed to get DISPID of the Dispose method",
    L"Failed to get DISPID of the SetParentWindowHandle method",
    L"Failed to get DISPID of the DoAfterInstall method",
    L"Failed to get DISPID of the DoBeforeInstall method",
    L"Failed to get DISPID of the DoBeforeUninstall method",
    L"Failed to get DISPID of the DoInitialize method",
    L"Failed to get DISPID of the DoInstallUIAction method",
};
// Indexed like ModuleMethod; Dispose is never reported.
inline constexpr const wchar_t* kModuleCallFailed[] = {
    L"",
    L"Failed to call the SetParentWindowHandle method of the Quillrun module.",
    L"Failed to call the DoAfterInstall method of the Quillrun module.",
    L"Failed to call the DoBeforeInstall method of the Quillrun module.",
    L"Failed to call the DoBeforeUninstall method of the Quillrun module.",
    L"Failed to call the DoInitialize method of the Quillrun module.",
    L"Failed to call the DoInstallUIAction method of the Quillrun module.",
};

// In-process installer runs; the endings come from set_installer_error.
inline constexpr wchar_t kOpenPackage[] = L"Failed to open the msi package";
inline constexpr wchar_t kSetCustomUi[] = L"Failed to set the custom UI for the msi package";
inline constexpr wchar_t kSetClientUiLevel[] = L"Failed to modify msi properties: CLIENTUILEVEL=0";
// One %s argument, placed after the equals sign; kSetProperty takes its %s after the colon
// instead.
inline constexpr wchar_t kSetUpgradingCode[] = L"Failed to modify msi properties: UPGRADINGPRODUCTCODE=%s";
inline constexpr wchar_t kSetProperty[] = L"Failed to modify msi properties: %s";
inline constexpr wchar_t kUninstallActionFailed[] = L"Failed to execute the uninstall action";
// Paired with kUninstallActionFailed; both are plain stems with no arguments.
inline constexpr wchar_t kInstallActionFailed[] = L"Failed to execute the install action";

}  // namespace texts
