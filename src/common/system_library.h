#pragma once
// Libraries loaded while the program runs come from the system folder only:
// the downloader runs elevated from wherever it was saved (a Downloads
// folder), and a DLL planted beside it must never be loaded.
#include <windows.h>

// Limits the search of every later load, and of the loads the system makes
// for a library's own imports, to the system folder. Call first thing at
// start. False on systems that cannot restrict the search (the explicit
// loads below still name the system folder).
bool restrict_library_search();

// Loads the named system library (a bare file name such as L"msi.dll") from
// the system folder, or returns null with the last error set. The library
// stays loaded for the life of the process.
HMODULE load_system_library(const wchar_t* name);

// GetProcAddress into a typed slot; a missing entry point leaves it null.
template <typename Function>
void resolve_entry(HMODULE module, const char* name, Function& slot) {
    // Through void(*)() so the conversion compiles without cast warnings.
    slot = module ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                  : nullptr;
}
