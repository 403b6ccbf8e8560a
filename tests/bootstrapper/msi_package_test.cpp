// The installer command lines and queries against Wine's Windows Installer,
// with packages built from tests/fixtures/msi for this run.
#include <gtest/gtest.h>

#include "RegistryKey.h"
#include "installer_queries.h"
#include "loader_manifest.h"
#include "msi_api.h"
#include "msiexec.h"
#include "test_support.h"
#include "text.h"

namespace {

// Product and component codes of the fixture packages; they must match the codes built into the
// .msi files, or the queries and removals below find nothing.
const std::wstring kV1 = L"{7A3E5C21-4B6D-4E8F-9A1B-2C3D4E5F6071}";
const std::wstring kV2 = L"{7A3E5C21-4B6D-4E8F-9A1B-2C3D4E5F6072}";
const std::wstring kFailing = L"{5B0E2C71-3D4A-4F8B-9E61-7A2C5D3B1F09}";
const std::wstring kManifestComponent = L"{2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F62}";
const std::wstring kPayloadComponent = L"{1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E51}";
const std::wstring kSample = L"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
const std::wstring kSampleManifestComponent = L"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}";

// A package of this run, as a path through Wine's Z: drive.
std::wstring package(const wchar_t* name) {
    // A zero-filled buffer, so an unset QR_MSI_DIR leaves the folder empty and the path becomes
    // just "Z:\" plus the name.
    char folder[MAX_PATH] = {};
    GetEnvironmentVariableA("QR_MSI_DIR", folder, MAX_PATH);
    std::wstring path = L"Z:" + widen(folder) + L"/" + name;
    // Wine maps the Unix root to Z:, so a QR_MSI_DIR of "/tmp/msi" gives
    // "Z:\tmp\msi\testproduct-v1.msi" once the slashes are turned around.
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// Every command line goes to the system's msiexec; shown, error and cancelled pass straight
// through to run_msiexec.
bool run(const std::wstring& arguments, bool shown, OperationError& error, bool& cancelled) {
    return run_msiexec(system_msiexec_path(), arguments, shown, error, cancelled);
}

// Removes whatever a test left installed.
void remove_quietly(const std::wstring& code) {
    // The check comes first because removing a product that is not installed fails with the
    // installer's 1605 code, as the first test shows.
    if (!system_installer_queries().product_installed(code)) return;
    OperationError error;
    bool cancelled = false;
    // The result is ignored: cleanup does its best and never fails a test.
    run(removal_arguments(code, L" /quiet"), false, error, cancelled);
}

// Wine's enumeration with a product code finds nothing; the enumeration of
// every product does list it, so this stand-in looks through that instead.
class EnumerateAllProducts : public InstallerQueries {
public:
    // Only the enumeration is replaced; this query and locate_component go to the system queries
    // unchanged.
    bool product_installed(const std::wstring& code) override {
        return system_installer_queries().product_installed(code);
    }
    bool installed_for_any_user(const std::wstring& code) override {
        const MsiFunctions* api = msi_api();
        // The index climbs until the call returns anything but success, such as when no items are
        // left, so a code that is never listed gives false.
        for (DWORD i = 0;; ++i) {
            // A braced product code is 38 characters, plus the terminating null.
            wchar_t found[39] = {};
            MSIINSTALLCONTEXT context{};
            // The SID "s-1-1-0" asks for products of all users, and context 7 joins the per-user
            // managed, per-user unmanaged and machine contexts.
            if (api->MsiEnumProductsExW(nullptr, L"s-1-1-0", 7, i, found, &context, nullptr, nullptr) !=
                ERROR_SUCCESS)
                return false;
            if (iequals(found, code)) return true;
        }
    }
    INSTALLSTATE locate_component(const std::wstring& code, std::wstring& path) override {
        return system_installer_queries().locate_component(code, path);
    }
};

// SetUp and TearDown both remove all four products, so each test starts clean even when an earlier
// one stopped halfway.
class MsiPackage : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here stops the test before any msiexec run when the Windows Installer
        // functions could not be loaded.
        ASSERT_NE(msi_api(), nullptr);
        for (auto& code : {kV1, kV2, kFailing, kSample}) remove_quietly(code);
    }
    void TearDown() override {
        for (auto& code : {kV1, kV2, kFailing, kSample}) remove_quietly(code);
    }
};

TEST_F(MsiPackage, InstallWriteTheManifestAndRemove) {
    InstallerQueries& queries = system_installer_queries();
    ASSERT_FALSE(queries.product_installed(kV1));
    OperationError error;
    bool cancelled = false;
    ASSERT_TRUE(run(install_arguments(package(L"testproduct-v1.msi"), msiexec_switches(true, 35)), false,
                    error, cancelled))
        << error.text;
    EXPECT_TRUE(queries.product_installed(kV1));
    // The manifest and payload components must resolve to one folder; the manifest step later
    // writes into the folder it finds from the component codes.
    const std::wstring folder = install_location(queries, kManifestComponent);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(install_location(queries, kPayloadComponent), folder);
    EXPECT_TRUE(testing_support::file_exists(folder + L"\\payload.txt"));

    // The manifest of the installed product, found through the component
    // codes; the product's own uninstall entry receives the folder unless
    // the installer already wrote one.
    DeploymentSettings settings;
    settings.application = L"QuillTest";
    settings.productCode = kV1;
    settings.installationUrl = L"http://127.0.0.1/quill?x=1&y=2";
    // Component codes are joined with ';'; the lookup below has to arrive at kManifestComponent's
    // folder for install_folder to equal folder.
    settings.componentCodes = L"{00000000-0000-0000-0000-000000000000};" + kManifestComponent;
    const ManifestContent content = manifest_content(settings, true, L"C:\\ProgramData\\quilltest");
    // Wine's installer leaves the location out; the manifest step adds it.
    RegistryKey uninstall(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(uninstall.open(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kV1, KEY_READ),
              ERROR_SUCCESS);
    // Before the manifest step the uninstall entry carries no location, which is what lets the
    // step write one.
    EXPECT_EQ(uninstall.value(L"InstallLocation").read().text(), L"");
    std::wstring install_folder, error_text;
    ASSERT_TRUE(write_loader_manifests(
        settings.componentCodes, [&](const std::wstring& code) { return install_location(queries, code); },
        content, install_folder, error_text))
        << error_text;
    EXPECT_EQ(install_folder, folder);
    const std::string manifest = testing_support::read_file(folder + L"\\" + kManifestFileName);
    EXPECT_NE(manifest.find("<application>quilltest</application>"), std::string::npos) << manifest;
    // The '&' of the URL shows up XML-escaped as "&amp;" in the manifest.
    EXPECT_NE(manifest.find("<installationUrl>http://127.0.0.1/quill?x=1&amp;y=2</installationUrl>"),
              std::string::npos);
    const RegistryKey::Value location = uninstall.value(L"InstallLocation");
    // After the write, the product's uninstall entry holds the very folder the components resolve
    // to.
    EXPECT_EQ(location, RegistryKey::Value(folder));

    // v1 is a previous version of v2 and may be removed; v2 itself never.
    EnumerateAllProducts enumerate;
    EXPECT_TRUE(enumerate.installed_for_any_user(kV1));
    ProductRecord v1;
    v1.productCode = kV1;
    // A different new product code allows v1's removal; the same code keeps it, so a product never
    // removes itself.
    EXPECT_EQ(previous_version_decision(enumerate, v1, kV2, true), PreviousVersion::remove);
    EXPECT_EQ(previous_version_decision(enumerate, v1, kV1, true), PreviousVersion::keep);

    ASSERT_TRUE(run(removal_arguments(kV1, msiexec_switches(true, 0)), false, error, cancelled))
        << error.text;
    EXPECT_FALSE(queries.product_installed(kV1));
    EXPECT_EQ(install_location(queries, kManifestComponent), L"");
    EXPECT_FALSE(testing_support::file_exists(folder + L"\\payload.txt"));
    // Once v1 is gone the decision falls back to keep, because the enumeration no longer lists it.
    EXPECT_EQ(previous_version_decision(enumerate, v1, kV2, true), PreviousVersion::keep);

    // Removing what is not installed is a failure with the installer's code.
    EXPECT_FALSE(run(removal_arguments(kV1, L" /quiet"), false, error, cancelled));
    EXPECT_EQ(error.text, L" The installation failed. Error: -2147023291.");  // 1605
    // A failed removal is not a cancellation.
    EXPECT_FALSE(cancelled);
}

TEST_F(MsiPackage, SecondVersionInstallsBesideTheFirstUntilItIsRemoved) {
    InstallerQueries& queries = system_installer_queries();
    OperationError error;
    bool cancelled = false;
    ASSERT_TRUE(run(install_arguments(package(L"testproduct-v1.msi"), L" /quiet"), false, error, cancelled));
    // v2 is installed without removing v1 first; both stay registered side by side.
    ASSERT_TRUE(run(install_arguments(package(L"testproduct-v2.msi"), L" /quiet"), false, error, cancelled));
    EXPECT_TRUE(queries.product_installed(kV1));
    EXPECT_TRUE(queries.product_installed(kV2));
    ASSERT_TRUE(run(removal_arguments(kV1, L" /quiet"), false, error, cancelled));
    EXPECT_FALSE(queries.product_installed(kV1));
    EXPECT_TRUE(queries.product_installed(kV2));
    // The manifest component still has a location after v1 is removed, because v2 is still
    // installed.
    EXPECT_FALSE(install_location(queries, kManifestComponent).empty());
}

TEST_F(MsiPackage, FailingPackageGivesTheInstallerCodeOnlyWhenNoUiWasShown) {
    OperationError error;
    bool cancelled = false;
    EXPECT_FALSE(run(install_arguments(package(L"failing.msi"), L" /quiet"), false, error, cancelled));
    EXPECT_EQ(error.text, L" The installation failed. Error: -2147023293.");  // 1603
    // The code is the HRESULT form of 1603: 0x80070643 is 2147944003 unsigned, and minus 2^32 it
    // is the -2147023293 in the text.
    EXPECT_EQ(error.code, 0x80070643u);
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(system_installer_queries().product_installed(kFailing));

    // Filled with earlier values to show that a run with UI shown clears both the text and the
    // code, rather than leaving them alone.
    error = {L"earlier", 5};
    EXPECT_FALSE(run(install_arguments(package(L"failing.msi"), L" /quiet"), true, error, cancelled));
    EXPECT_EQ(error.text, L"");
    EXPECT_EQ(error.code, 0u);

    // Not a package at all.
    EXPECT_FALSE(run(install_arguments(package(L"missing.msi"), L" /quiet"), false, error, cancelled));
    // Only the failure wording and the Win32 facility prefix are checked, leaving the exact code
    // for a missing package open.
    EXPECT_TRUE(error.text.starts_with(L" The installation failed. Error: -2147")) << error.text;
    EXPECT_EQ(error.code & 0xFFFF0000u, 0x80070000u);
}

TEST_F(MsiPackage, SamplePackageInstallsItsFilesAndManifest) {
    InstallerQueries& queries = system_installer_queries();
    OperationError error;
    bool cancelled = false;
    ASSERT_TRUE(run(install_arguments(package(L"SampleProduct.msi"), L" /quiet"), false, error, cancelled))
        << error.text;
    EXPECT_TRUE(queries.product_installed(kSample));
    const std::wstring folder = install_location(queries, kSampleManifestComponent);
    ASSERT_FALSE(folder.empty());
    for (const wchar_t* name : {L"readme.txt", L"sample.dat"})
        EXPECT_TRUE(testing_support::file_exists(folder + L"\\" + name)) << name;
    DeploymentSettings settings;
    settings.productCode = kSample;
    std::wstring error_text;
    // The manifest goes into the folder of the sample's own manifest component, and the update has
    // to succeed before removal.
    EXPECT_TRUE(update_loader_manifest(folder, manifest_content(settings, false, L"C:\\Base"), error_text))
        << error_text;
    // Removal must succeed as well, leaving nothing behind for TearDown.
    ASSERT_TRUE(run(removal_arguments(kSample, L" /quiet"), false, error, cancelled)) << error.text;
    EXPECT_FALSE(queries.product_installed(kSample));
}

}  // namespace
