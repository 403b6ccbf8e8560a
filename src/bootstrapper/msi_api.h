#pragma once
// Windows Installer (msi.dll), reached at run time from the system folder:
// the downloader imports nothing beyond what Windows never searches for
// beside the program.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include "unique_handle.h"

// The process-wide table of the entry points in use. An entry point the
// library lacks stays null.
struct MsiFunctions {
    HMODULE msi = nullptr;

    // Queries about installed products.
    decltype(&::MsiGetProductInfoW) MsiGetProductInfoW = nullptr;
    decltype(&::MsiEnumProductsExW) MsiEnumProductsExW = nullptr;
    decltype(&::MsiLocateComponentW) MsiLocateComponentW = nullptr;
    decltype(&::MsiCloseHandle) MsiCloseHandle = nullptr;

    // In-process removal and installation.
    decltype(&::MsiSetInternalUI) MsiSetInternalUI = nullptr;
    decltype(&::MsiOpenProductW) MsiOpenProductW = nullptr;
    decltype(&::MsiOpenPackageW) MsiOpenPackageW = nullptr;
    decltype(&::MsiSetPropertyW) MsiSetPropertyW = nullptr;
    decltype(&::MsiDoActionW) MsiDoActionW = nullptr;
    decltype(&::MsiSetExternalUIRecord) MsiSetExternalUIRecord = nullptr;
};

// Loads msi.dll from the system folder once and resolves the table; the
// library then stays loaded for the life of the process. Null when it
// cannot be loaded.
const MsiFunctions* msi_api();

// An installer handle (package, record, database), closed through the table.
struct msi_handle_traits {
    using pointer = MSIHANDLE;
    static constexpr pointer invalid() noexcept { return 0; }
    static bool is_valid(pointer value) noexcept { return value != 0; }
    static void close(pointer value) noexcept {
        if (const MsiFunctions* api = msi_api(); api && api->MsiCloseHandle) api->MsiCloseHandle(value);
    }
};
using unique_msi_handle = unique_handle<msi_handle_traits>;
