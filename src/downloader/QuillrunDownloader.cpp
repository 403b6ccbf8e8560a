// Process entry: a thin wWinMain over the downloader library.
#include <windows.h>

#include "engine_registration.h"
#include "startup.h"
#include "system_library.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR arguments, int show) {
    // Before anything can load a library: the program runs elevated from
    // wherever it was saved, next to whatever else was saved there.
    restrict_library_search();
    return RunDownloader(instance, arguments, show);
}
