#pragma once
// Where the executable of a running host application lies: asked from WMI,
// else found through the folders of its registered type library.
#include <functional>
#include <string>
#include <vector>

// What WMI said about the processes of one executable name.
struct WmiPathAnswer {
    bool available = false;  // the WMI locator could be created
    std::wstring path;       // ExecutablePath of the last process returned, or empty
};

// Asks WMI (ROOT\CIMV2, Win32_Process) for the ExecutablePath of every
// process named executable. Initialises COM on the calling thread when it
// is not yet.
WmiPathAnswer query_wmi_executable_path(const std::wstring& executable);

using WmiPathQuery = std::function<WmiPathAnswer(const std::wstring& executable)>;

// The folders of the files HKCR\TypeLib\<type_library> registers, one per
// version subkey in enumeration order ("0\win32", else "0\win64"), where
// the registered file exists.
std::vector<std::wstring> type_library_folders(const std::wstring& type_library);

// The full path of executable: WMI's answer; when WMI is missing, fallback
// (may be empty); when still empty and type_library is not, the last type
// library folder holding executable with a file version other than
// 0.0.0.0. Empty when nothing is found.
std::wstring lookup_executable_path(const std::wstring& executable, const std::wstring& type_library,
                                    const std::wstring& fallback,
                                    const WmiPathQuery& wmi = query_wmi_executable_path);
