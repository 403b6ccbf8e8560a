#pragma once
// What the installation asks Windows Installer about installed products and
// components, behind one interface so the decisions built on it can be
// shown with answers the test system cannot give.
#include <string>
#include <vector>

#include <windows.h>

#include <msi.h>

#include "description.h"

class InstallerQueries {
public:
    virtual ~InstallerQueries() = default;
    // The product's "VersionString" can be read for the current user.
    virtual bool product_installed(const std::wstring& product_code) = 0;
    // An installation of the product exists for any user in any context
    // (the first entry of the enumeration for "s-1-1-0", all contexts).
    virtual bool installed_for_any_user(const std::wstring& product_code) = 0;
    // The component's state and path (a file, a folder or a registry path).
    virtual INSTALLSTATE locate_component(const std::wstring& component_code, std::wstring& path) = 0;
};

// The answers of msi.dll; without it nothing is installed.
InstallerQueries& system_installer_queries();

// In administrator mode a product installed for some user may be removed
// only when it is installed for this one; otherwise always.
bool removal_permitted(InstallerQueries& queries, const std::wstring& product_code, bool administrator_mode);

// The folder of a component installed locally ("" otherwise): a folder as
// given, a file's folder, or the text of a registry path
// ("<root>:<key>\<value>", read under HKCU, then HKLM).
std::wstring install_location(InstallerQueries& queries, const std::wstring& component_code);

// What happens to one product record before the package is installed.
enum class PreviousVersion {
    keep,       // not installed, or the product being installed
    remove,     // installed older version
    forbidden,  // installed, but policy forbids removing it here
};
PreviousVersion previous_version_decision(InstallerQueries& queries, const ProductRecord& record,
                                          const std::wstring& product_code, bool administrator_mode);

// The records installed now: their install folders are filled in. Stops at
// a per-machine record when a per-user run is not elevated.
struct InstalledProducts {
    bool any_installed = false;
    bool elevation_required = false;
};
InstalledProducts find_installed_products(InstallerQueries& queries, std::vector<ProductRecord>& products,
                                          bool administrator_mode, bool elevated);
