// Process entry: a thin wWinMain over the downloader library.
#include <windows.h>

#include <cstdlib>

#include "engine_registration.h"
#include "startup.h"
#include "system_library.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR arguments, int show) {
    // Before anything can load a library: the program runs elevated from
    // wherever it was saved, next to whatever else was saved there.
    restrict_library_search();
    return RunDownloader(instance, arguments, show);
}

// An exception nobody caught ends the process. The library's own handler
// would first print the demangled type name to a console this program does
// not have, and its demangler is a sixth of the exe's size; defined here,
// in the exe's own object, it replaces the library's.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx
