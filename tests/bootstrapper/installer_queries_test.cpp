/*
 * Tests for the installer helpers: deciding whether an earlier product is removed, kept or
 * forbidden; whether removal is permitted; turning a component's location into an install folder;
 * finding installed products and flagging when elevation is needed; loading the system installer
 * library; and global atoms keyed by install folder. FakeQueries answers from sets and a map that
 * each test fills in. The free functions under test take these queries as their only view of what
 * is installed. The registry test creates keys under both the user's and the machine's hive and
 * deletes them at its end.
 */
#include "installer_queries.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "RegistryKey.h"
#include "folder_atoms.h"
#include "msi_api.h"
#include "test_support.h"
#include "text.h"

using testing_support::TempDir;

namespace {

// Answers as a table: installed products per user, installations of any
// user, component locations.
class FakeQueries : public InstallerQueries {
public:
    std::set<std::wstring> installed;            // for the current user
    std::set<std::wstring> installed_elsewhere;  // for any user
    std::map<std::wstring, std::pair<INSTALLSTATE, std::wstring>> components;

    bool product_installed(const std::wstring& code) override { return installed.count(code) != 0; }
    // A code in the current user's set also counts here, so any product installed for this user is
    // also installed for some user.
    bool installed_for_any_user(const std::wstring& code) override {
        return installed.count(code) || installed_elsewhere.count(code);
    }
    // Unknown codes give INSTALLSTATE_UNKNOWN and leave path as it was. Known codes overwrite path
    // whatever their state, so callers must check the state too: {SOURCE} below has a real folder
    // yet resolves to "".
    INSTALLSTATE locate_component(const std::wstring& code, std::wstring& path) override {
        auto it = components.find(code);
        if (it == components.end()) return INSTALLSTATE_UNKNOWN;
        path = it->second.second;
        return it->second.first;
    }
};

// Builds a record with only code, component and scope set. The empty defaults mean no component to
// locate and no scope.
ProductRecord record(const wchar_t* code, const wchar_t* component = L"", const wchar_t* scope = L"") {
    ProductRecord r;
    r.productCode = code;
    r.component = component;
    r.scope = scope;
    return r;
}

TEST(InstallerQueries, RemovalPermittedAndThePreviousVersionDecision) {
    FakeQueries queries;
    queries.installed = {L"{OLD}", L"{CURRENT}"};
    queries.installed_elsewhere = {L"{OTHER-USER}"};
    const struct {
        const wchar_t* code;
        bool administrator_mode;
        PreviousVersion decision;
    } cases[] = {
        {L"{OLD}", true, PreviousVersion::remove},
        {L"{OLD}", false, PreviousVersion::remove},
        {L"{MISSING}", true, PreviousVersion::keep},
        // The product being installed is never a previous version.
        {L"{CURRENT}", true, PreviousVersion::keep},
        {L"{current}", false, PreviousVersion::keep},
    };
    // The streamed code and mode identify which row failed.
    for (auto& c : cases)
        EXPECT_EQ(previous_version_decision(queries, record(c.code), L"{CURRENT}", c.administrator_mode),
                  c.decision)
            << c.code << c.administrator_mode;

    // Installed for another user only: not removable from here in
    // administrator mode; the decision never gets that far because the
    // product is not installed for this user.
    EXPECT_FALSE(removal_permitted(queries, L"{OTHER-USER}", true));
    EXPECT_TRUE(removal_permitted(queries, L"{OTHER-USER}", false));
    EXPECT_TRUE(removal_permitted(queries, L"{NOWHERE}", true));
    EXPECT_TRUE(removal_permitted(queries, L"{OLD}", true));
}

TEST(InstallerQueries, ForbiddenWhenOnlyAnotherUsersInstallationIsVisible) {
    // Installed for this user by the version check, but the all-users
    // enumeration finds it and the per-user check does not: a product the
    // version check sees through another context.
    class Split : public FakeQueries {
    public:
        int calls = 0;
        // The first call reports the product installed and every later call reports it absent. The
        // version check therefore sees {OLD}, the per-user check that follows does not, and
        // installed_elsewhere makes the any-user check true.
        bool product_installed(const std::wstring&) override { return ++calls == 1; }
    } queries;
    queries.installed_elsewhere = {L"{OLD}"};
    EXPECT_EQ(previous_version_decision(queries, record(L"{OLD}"), L"{NEW}", true),
              PreviousVersion::forbidden);
}

TEST(InstallerQueries, InstallLocationOfFoldersFilesAndRegistryPaths) {
    TempDir dir(L"qrlocate");
    // This is the temp path minus its final character. {FILE} expecting this value shows that a
    // file's location is reduced to its containing folder in this form.
    const std::wstring folder = dir.path().substr(0, dir.path().size() - 1);
    ASSERT_TRUE(testing_support::write_file(dir / L"payload.txt", "x"));
    // The process id in the key name keeps parallel runs from sharing keys.
    const std::wstring key_path = format(L"Software\\QrLocateTest%lu", GetCurrentProcessId());
    {
        RegistryKey key(HKEY_CURRENT_USER);
        ASSERT_EQ(key.create(key_path, KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.set_value(L"Folder", RegistryKey::Value(L"C:\\From Registry"));
        // A DWORD value, which {REGISTRY-DWORD} expects to give no location: only string values
        // become folders.
        key.set_value(L"Number", RegistryKey::Value::from_dword(5));
    }
    // Only in the machine's registry: read when the user's has no such key.
    const std::wstring machine_path = key_path + L"Machine";
    {
        // Creating this key needs write access to HKEY_LOCAL_MACHINE; without it the assertion
        // stops the test.
        RegistryKey key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.create(machine_path, KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.set_value(L"Folder", RegistryKey::Value(L"C:\\Machine"));
    }
    FakeQueries queries;
    queries.components = {
        {L"{FOLDER}", {INSTALLSTATE_LOCAL, folder}},
        {L"{FILE}", {INSTALLSTATE_LOCAL, dir / L"payload.txt"}},
        {L"{SOURCE}", {INSTALLSTATE_SOURCE, folder}},
        {L"{ABSENT}", {INSTALLSTATE_ABSENT, folder}},
        {L"{REGISTRY}", {INSTALLSTATE_LOCAL, L"01:" + key_path + L"\\Folder"}},
        {L"{REGISTRY-ANY-ROOT}", {INSTALLSTATE_LOCAL, L"02:" + key_path + L"\\Folder"}},
        {L"{REGISTRY-DWORD}", {INSTALLSTATE_LOCAL, L"01:" + key_path + L"\\Number"}},
        {L"{REGISTRY-MISSING}", {INSTALLSTATE_LOCAL, L"01:" + key_path + L"\\Nothing"}},
        {L"{MACHINE}", {INSTALLSTATE_LOCAL, L"02:" + machine_path + L"\\Folder"}},
        {L"{DOCUMENTED-FORM}", {INSTALLSTATE_LOCAL, L"01:\\" + key_path + L"\\Folder"}},
    };
    // With the 01: prefix the value comes from HKEY_CURRENT_USER. With 02: it comes from the
    // user's key when that key exists ({REGISTRY-ANY-ROOT}) and otherwise from the machine's
    // ({MACHINE}). A backslash after the colon is accepted ({DOCUMENTED-FORM}).
    const std::pair<const wchar_t*, std::wstring> cases[] = {
        {L"{FOLDER}", folder},
        {L"{FILE}", folder},
        {L"{SOURCE}", L""},
        {L"{ABSENT}", L""},
        {L"{UNKNOWN}", L""},
        {L"{REGISTRY}", L"C:\\From Registry"},
        {L"{REGISTRY-ANY-ROOT}", L"C:\\From Registry"},
        {L"{REGISTRY-DWORD}", L""},
        {L"{REGISTRY-MISSING}", L""},
        {L"{MACHINE}", L"C:\\Machine"},
        {L"{DOCUMENTED-FORM}", L"C:\\From Registry"},
    };
    for (auto& [code, expected] : cases) {
        const std::wstring found = install_location(queries, code);
        // Compared case-insensitively, so differences in drive or folder case do not fail the
        // test.
        EXPECT_TRUE(iequals(found, expected)) << code << " gave " << found;
    }
    // Removes both trees created above, including their values.
    RegDeleteTreeW(HKEY_CURRENT_USER, key_path.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, machine_path.c_str());
}

TEST(InstallerQueries, InstalledProductsGetTheirFolders) {
    FakeQueries queries;
    queries.installed = {L"{A}", L"{B}", L"{MACHINE}"};
    queries.components = {{L"{CA}", {INSTALLSTATE_LOCAL, L"C:\\windows"}}};
    std::vector<ProductRecord> products = {record(L"{A}", L"{CA}"), record(L"{NOT}", L"{CA}"),
                                           record(L"{B}", L"{CB}", L"perUser")};
    // {NOT} is not installed, so it gets no location. {B} is installed, but its component {CB} is
    // missing from the map, so locating it gives INSTALLSTATE_UNKNOWN and an empty location.
    InstalledProducts found = find_installed_products(queries, products, false, false);
    EXPECT_TRUE(found.any_installed);
    EXPECT_FALSE(found.elevation_required);
    EXPECT_TRUE(iequals(products[0].installLocation, L"C:\\windows"));
    EXPECT_EQ(products[1].installLocation, L"");
    EXPECT_EQ(products[2].installLocation, L"");

    // A per-machine product blocks a per-user run that is not elevated.
    const struct {
        bool administrator_mode, elevated, elevation_required;
    } cases[] = {{false, false, true}, {false, true, false}, {true, false, false}};
    // Elevation is required only for a run that is neither in administrator mode nor elevated,
    // when a PERMACHINE product is installed. In that case any_installed stays false and {A},
    // listed after it, gets no location.
    for (auto& c : cases) {
        std::vector<ProductRecord> machine = {record(L"{MACHINE}", L"", L"PERMACHINE"),
                                              record(L"{A}", L"{CA}")};
        found = find_installed_products(queries, machine, c.administrator_mode, c.elevated);
        EXPECT_EQ(found.elevation_required, c.elevation_required);
        EXPECT_EQ(found.any_installed, !c.elevation_required);
        EXPECT_EQ(machine[1].installLocation.empty(), c.elevation_required);
    }
    std::vector<ProductRecord> none = {record(L"{NOT}")};
    // With nothing installed, any_installed is false even for an elevated administrator run.
    EXPECT_FALSE(find_installed_products(queries, none, true, true).any_installed);
}

TEST(MsiApi, LoadedFromTheSystemFolderWithEveryEntryPoint) {
    const MsiFunctions* api = msi_api();
    ASSERT_NE(api, nullptr);
    // A second call returns the same table, so the library is loaded once and reused.
    EXPECT_EQ(msi_api(), api);
    wchar_t system[MAX_PATH] = {}, loaded[MAX_PATH] = {};
    ASSERT_TRUE(GetSystemDirectoryW(system, MAX_PATH));
    ASSERT_TRUE(GetModuleFileNameW(api->msi, loaded, MAX_PATH));
    EXPECT_TRUE(iequals(loaded, std::wstring(system) + L"\\msi.dll")) << loaded;
    EXPECT_NE(api->MsiGetProductInfoW, nullptr);
    EXPECT_NE(api->MsiEnumProductsExW, nullptr);
    EXPECT_NE(api->MsiLocateComponentW, nullptr);
    EXPECT_NE(api->MsiCloseHandle, nullptr);
    // Nothing installed under a made-up code.
    EXPECT_FALSE(system_installer_queries().product_installed(L"{00000000-1111-2222-3333-444444444444}"));
    std::wstring path = L"unchanged";
    // Only the state is checked; the path may or may not stay "unchanged".
    EXPECT_NE(system_installer_queries().locate_component(L"{00000000-1111-2222-3333-444444444444}", path),
              INSTALLSTATE_LOCAL);
}

TEST(FolderAtoms, OneAtomPerFolderWhateverTheCaseOrTrailingBackslash) {
    const std::wstring folder = format(L"C:\\Program Files\\QrAtomTest%lu", GetCurrentProcessId());
    const std::wstring text = folder_atom_text(folder + L"\\");
    EXPECT_EQ(text, to_lower(folder));
    EXPECT_EQ(folder_atom_text(L"C:\\A\\\\"), L"c:\\a\\");

    // Records 0 and 1 differ only in case and trailing backslash, so they share one atom. Record 2
    // has the same folder but shows its own uninstall UI.
    std::vector<ProductRecord> products(4);
    products[0].installLocation = folder + L"\\";
    products[1].installLocation = to_lower(folder);
    products[2].installLocation = folder;
    products[2].showUninstallUI = true;  // its own removal UI: no atom
    products[3].folderAtom = 99;         // no folder: cleared
    register_folder_atoms(products);
    const ATOM atom = GlobalFindAtomW(text.c_str());
    ASSERT_NE(atom, 0);
    EXPECT_EQ(products[0].folderAtom, atom);
    EXPECT_EQ(products[1].folderAtom, atom);
    EXPECT_EQ(products[2].folderAtom, 0);
    EXPECT_EQ(products[3].folderAtom, 0);

    delete_folder_atoms(products);
    for (auto& p : products) EXPECT_EQ(p.folderAtom, 0);
    // After deletion the global atom no longer exists, even though two records held it.
    EXPECT_EQ(GlobalFindAtomW(text.c_str()), 0);
}

}  // namespace
