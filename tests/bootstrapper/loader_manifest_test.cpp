/*
 * Checks how update_loader_manifest rewrites the msi section under configuration in a folder's
 * manifest file, how write_loader_manifests does so for each product code of a list, and how the
 * folder is recorded in an existing uninstall entry. sample_content turns one fixed
 * DeploymentSettings into a ManifestContent. sample_values lists what that content must read back
 * as after escaping, and with_sample_values fills those values into expected child lists, keyed by
 * lower-case name. msi_children parses each written file afresh, so every case also shows the file
 * is still well-formed. UninstallKey creates a per-user uninstall entry under a product code
 * unique to the process and deletes it when it goes out of scope.
 */
#include "loader_manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "RegistryKey.h"
#include "engine_texts.h"
#include "test_support.h"
#include "text.h"
#include "xml_document.h"

using testing_support::TempDir;

namespace {

// Ends in a backslash so a product code can be appended as the last part of the path.
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string utf8(const std::wstring& text) {
    return narrow(text);
}

// TempDir paths end in a separator; dropping the last character gives the folder the manifest
// functions take, in the form later compared with the registered InstallLocation.
std::wstring folder_of(const TempDir& dir) {
    return dir.path().substr(0, dir.path().size() - 1);
}

// A product code no other test uses, so its uninstall key is ours alone.
std::wstring unique_product_code(const wchar_t* tag) {
    // For example, tag M in process 4321 gives {QRTEST-M-4321}.
    return format(L"{QRTEST-%s-%lu}", tag, GetCurrentProcessId());
}

// An uninstall key under HKEY_CURRENT_USER, removed with its values at the end.
class UninstallKey {
public:
    // A creation failure is reported with EXPECT, and the destructor still deletes the tree.
    explicit UninstallKey(std::wstring product_code) : code_(std::move(product_code)) {
        RegistryKey key(HKEY_CURRENT_USER);
        EXPECT_EQ(key.create(path(), KEY_ALL_ACCESS), ERROR_SUCCESS);
    }
    ~UninstallKey() { RegDeleteTreeW(HKEY_CURRENT_USER, path().c_str()); }
    std::wstring path() const { return kUninstallKey + code_; }
    // On failure, ASSERT here only returns from set; the calling test carries on.
    void set(const RegistryKey::Value& value) const {
        RegistryKey key(HKEY_CURRENT_USER);
        ASSERT_EQ(key.open(path(), KEY_WRITE), ERROR_SUCCESS);
        ASSERT_EQ(key.set_value(L"InstallLocation", value), ERROR_SUCCESS);
    }
    RegistryKey::Value read() const {
        RegistryKey key(HKEY_CURRENT_USER);
        key.open(path(), KEY_READ);
        return key.value(L"InstallLocation");
    }

private:
    std::wstring code_;
};

bool key_exists(const std::wstring& path) {
    RegistryKey key(HKEY_CURRENT_USER);
    return key.open(path, KEY_READ) == ERROR_SUCCESS;
}

// The URL holds & and <, and the application name is in mixed case, so the cases exercise escaping
// and lower-casing. Privileges "user" choose the per-user uninstall root, and the true argument
// becomes autoUpdateEnabled.
ManifestContent sample_content(const std::wstring& product_code) {
    DeploymentSettings settings;
    settings.application = L"QuillApp";
    settings.id = L"0123abcd";
    settings.installationUrl = L"http://updates.example/app?channel=a&b=<2>";
    settings.additionalInstallationUrls = L"http://mirror.example/app";
    settings.language = L"1033";
    settings.version = L"2.1.0";
    settings.productCode = product_code;
    settings.updaterAutoDownload = L"true";
    settings.silent = L"false";
    settings.privileges = L"user";
    return manifest_content(settings, true, L"C:\\ProgramData\\quillapp");
}

// The values sample_content writes, as they read back from the file.
const std::vector<std::pair<std::wstring, std::wstring>>& sample_values(const std::wstring& product_code) {
    // The vector is refilled on every call, so a reference taken earlier shows the values of the
    // latest product code.
    static std::vector<std::pair<std::wstring, std::wstring>> values;
    // & and < come back as entities while > stays as it is, and the application name comes back in
    // lower case.
    values = {{L"application", L"quillapp"},
              {L"id", L"0123abcd"},
              {L"autoUpdateEnabled", L"true"},
              {L"installationUrl", L"http://updates.example/app?channel=a&amp;b=&lt;2>"},
              {L"additionalInstallationUrls", L"http://mirror.example/app"},
              {L"language", L"1033"},
              {L"version", L"2.1.0"},
              {L"productCode", product_code},
              {L"updaterAutoDownload", L"true"},
              {L"silent", L"false"},
              {L"appDataDirectory", L"C:\\ProgramData\\quillapp"}};
    return values;
}

// The children of configuration/msi as (name, content), after a fresh parse
// that must find the file well-formed.
std::vector<std::pair<std::wstring, std::wstring>> msi_children(const std::wstring& path) {
    xml::CXmlDocument document;
    // Ignoring name case lets the capitalised fixture's Configuration and Application be found.
    document.SetFlags(xml::kIgnoreNameCase);
    EXPECT_TRUE(document.LoadFile(path));
    EXPECT_TRUE(document.Parse()) << document.ErrorText();
    std::vector<std::pair<std::wstring, std::wstring>> children;
    // Without configuration/msi the list is empty, so the comparison fails instead of passing with
    // nothing to compare.
    if (!document.FindElement(L"configuration") || !document.IntoElement() || !document.FindElement(L"msi") ||
        !document.IntoElement())
        return children;
    while (document.FindElement()) children.emplace_back(document.GetTagName(), document.GetData());
    return children;
}

// Each child goes on its own CRLF line at four spaces, and indent puts the closing tag in line
// with the opening one, for example two spaces under configuration.
std::wstring filled_section(const std::wstring& product_code, const wchar_t* indent) {
    std::wstring text = L"<msi>";
    for (auto& [name, value] : sample_values(product_code))
        text += L"\r\n    <" + name + L">" + value + L"</" + name + L">";
    return text + L"\r\n" + indent + L"</msi>";
}

struct ManifestCase {
    const char* name;
    std::wstring input;
    // Expected children of msi; the sample values stand where the name is
    // one of the eleven and no text is given.
    std::vector<std::pair<std::wstring, std::wstring>> children;
    std::wstring whole;  // the whole file afterwards, when the layout matters
};

// A name given with text keeps it ("older", "kept"). One without text takes the sample value of
// the name it matches regardless of case, so Application gets quillapp; names matching none stay
// empty.
std::vector<std::pair<std::wstring, std::wstring>> with_sample_values(
    const std::vector<std::pair<std::wstring, std::wstring>>& names, const std::wstring& product_code) {
    std::map<std::wstring, std::wstring> values;
    for (auto& [name, value] : sample_values(product_code)) values[to_lower(name)] = value;
    std::vector<std::pair<std::wstring, std::wstring>> children;
    for (auto& [name, value] : names)
        children.emplace_back(name,
                              value.empty() && values.count(to_lower(name)) ? values[to_lower(name)] : value);
    return children;
}

std::vector<std::pair<std::wstring, std::wstring>> eleven() {
    std::vector<std::pair<std::wstring, std::wstring>> names;
    for (const wchar_t* name : kManifestElements) names.emplace_back(name, L"");
    return names;
}

// Each element holds old, so the test sees every value replaced. The two tags given stand in for
// application and appDataDirectory to try other cases of those names.
std::wstring full_section(const wchar_t* application_tag, const wchar_t* directory_tag) {
    std::wstring text = L"  <msi>\r\n";
    for (const wchar_t* name : kManifestElements) {
        std::wstring tag = name;
        if (tag == L"application") tag = application_tag;
        if (tag == L"appDataDirectory") tag = directory_tag;
        text += L"    <" + tag + L">old</" + tag + L">\r\n";
    }
    return text + L"  </msi>\r\n";
}

TEST(LoaderManifest, SectionTemplateIs252CharactersOfCrLfLines) {
    const std::wstring text = manifest_section_template();
    EXPECT_EQ(text.size(), 252u);
    EXPECT_EQ(text.substr(0, 27), L"<msi>\r\n    <application/>\r\n");
    EXPECT_EQ(text.substr(text.size() - 33), L"    <appDataDirectory/>\r\n  </msi>");
}

// Each fixture runs in a fresh folder and must end with the error empty and the msi children equal
// to the expected list; some cases also check the exact text.
TEST(LoaderManifest, UpdatesTheMsiSectionOfEachFixture) {
    const std::wstring code = unique_product_code(L"M");
    std::vector<std::pair<std::wstring, std::wstring>> id_first = eleven();
    id_first.insert(id_first.begin(), {L"id", L"older"});
    std::vector<std::pair<std::wstring, std::wstring>> capitalised = eleven();
    capitalised.front().first = L"Application";
    capitalised.back().first = L"AppDataDirectory";
    std::vector<std::pair<std::wstring, std::wstring>> with_other = eleven();
    with_other.emplace_back(L"other", L"kept");

    // configuration/msi holding the given elements, one a line.
    auto section = [](std::vector<std::wstring> elements) {
        std::wstring text = L"<configuration>\r\n  <msi>\r\n";
        for (auto& element : elements) text += L"    " + element + L"\r\n";
        return text + L"  </msi>\r\n</configuration>";
    };
    std::vector<std::wstring> all;
    for (const wchar_t* name : kManifestElements) all.push_back(L"<" + std::wstring(name) + L"/>");
    std::vector<std::wstring> without_silent = all;
    // Index 9 is silent in the element order, so this section lacks only that element.
    without_silent.erase(without_silent.begin() + 9);
    std::vector<std::wstring> id_before = all;
    // Swapping the first two puts an id holding older in front of application.
    id_before[1] = L"<application/>";
    id_before[0] = L"<id>older</id>";
    // Only three of the elements, followed by an element the update does not know.
    std::vector<std::wstring> other_inside = {L"<application/>", L"<id/>", L"<autoUpdateEnabled/>",
                                              L"<other>kept</other>"};

    // Without an msi section, one is written before Signature, or before </configuration> when
    // there is none, at two-space indent, and the whole file is compared.
    const ManifestCase cases[] = {
        {"no msi, Signature",
         L"<configuration>\r\n  <startup/>\r\n  <Signature>sig</Signature>\r\n</configuration>", eleven(),
         L"<configuration>\r\n  <startup/>\r\n  " + filled_section(code, L"  ") +
             L"\r\n  <Signature>sig</Signature>\r\n</configuration>"},
        {"no msi, no Signature", L"<configuration>\r\n  <startup/>\r\n</configuration>", eleven(),
         L"<configuration>\r\n  <startup/>\r\n  " + filled_section(code, L"  ") + L"\r\n</configuration>"},
        {"msi lacking silent", section(without_silent), eleven(), L""},
        {"id before application", section(id_before), id_first, L""},
        {"capitalised names",
         L"<?xml version=\"1.0\"?>\r\n<Configuration>\r\n" +
             full_section(L"Application", L"AppDataDirectory") + L"</Configuration>",
         capitalised, L""},
        {"other children stay", section(other_inside), with_other, L""},
        {"empty msi element", L"<configuration><msi/></configuration>", eleven(), L""},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(L"qrmanifest");
        const std::wstring path = dir / kManifestFileName;
        ASSERT_TRUE(testing_support::write_file(path, utf8(c.input)));
        std::wstring error;
        ASSERT_TRUE(update_loader_manifest(folder_of(dir), sample_content(code), error)) << error;
        EXPECT_EQ(error, L"");
        EXPECT_EQ(msi_children(path), with_sample_values(c.children, code));
        if (!c.whole.empty()) {
            EXPECT_EQ(widen(testing_support::read_file(path)), c.whole);
        }
        // The out-of-place id holding older is left in front, and a new id with the sample value
        // follows application, which is why id_first holds id twice.
        if (std::string(c.name) == "id before application") {
            EXPECT_NE(testing_support::read_file(path).find("<id>older</id>\r\n    <application>quillapp"),
                      std::string::npos);
        }
        // The missing silent element is added on a line of its own right after
        // updaterAutoDownload.
        if (std::string(c.name) == "msi lacking silent") {
            EXPECT_NE(
                testing_support::read_file(path).find("<updaterAutoDownload>true</updaterAutoDownload>\r\n"
                                                      "    <silent>false</silent>\r\n<appDataDirectory>"),
                std::string::npos);
        }
        // The declaration and the capitalised root line stay byte for byte as they were.
        if (std::string(c.name) == "capitalised names") {
            EXPECT_TRUE(testing_support::read_file(path).starts_with(
                "<?xml version=\"1.0\"?>\r\n<Configuration>\r\n"));
        }
    }
}

// The UTF-8 byte order mark, the comment before the root, the root's attribute and the trailing
// CRLF all survive. The new section goes after the last child at two spaces.
TEST(LoaderManifest, ByteOrderMarkAndSurroundingsAreCarriedThrough) {
    TempDir dir(L"qrmanifest");
    const std::wstring path = dir / kManifestFileName;
    const std::string input =
        "\xEF\xBB\xBF<!-- product -->\r\n<configuration a=\"1\">\r\n  <x>y</x>\r\n</configuration>\r\n";
    ASSERT_TRUE(testing_support::write_file(path, input));
    std::wstring error;
    ASSERT_TRUE(update_loader_manifest(folder_of(dir), sample_content(L"{QRTEST-NONE}"), error)) << error;
    const std::string output = testing_support::read_file(path);
    EXPECT_TRUE(output.starts_with(
        "\xEF\xBB\xBF<!-- product -->\r\n<configuration a=\"1\">\r\n  <x>y</x>\r\n  <msi>"))
        << output;
    EXPECT_TRUE(output.ends_with("  </msi>\r\n</configuration>\r\n")) << output;
}

// Each failure replaces the earlier text with its reason and leaves the folder with the same files
// and contents.
TEST(LoaderManifest, FailuresNameTheReasonAndLeaveTheFileAsItWas) {
    const struct {
        const char* name;
        const char* content;  // null: no file
        const wchar_t* error;
    } cases[] = {
        {"no file", nullptr, texts::kManifestNotFound},
        {"empty file", "", texts::kManifestUnreadable},
        {"not ended", "<configuration><msi>", texts::kManifestUnreadable},
        {"two roots", "<configuration/><configuration/>", texts::kManifestUnreadable},
        {"other root", "<settings><msi/></settings>", texts::kManifestNoConfiguration},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(L"qrmanifest");
        if (c.content) {
            ASSERT_TRUE(testing_support::write_file(dir / kManifestFileName, c.content));
        }
        // Compared afterwards, this snapshot also shows that no temporary file was left behind.
        const auto before = testing_support::folder_files(dir.path());
        std::wstring error = L"earlier";
        EXPECT_FALSE(update_loader_manifest(folder_of(dir), sample_content(L"{QRTEST-NONE}"), error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(testing_support::folder_files(dir.path()), before);
    }
}

TEST(LoaderManifest, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    // A reader that shares neither writing nor deletion makes the
    // replacement fail after the new text was written beside the file.
    TempDir dir(L"qrmanifest");
    const std::wstring path = dir / kManifestFileName;
    const std::string original = "<configuration>\r\n</configuration>";
    ASSERT_TRUE(testing_support::write_file(path, original));
    // Sharing only reading blocks writing, deleting and renaming the file, so the update fails
    // when it comes to replace it.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::wstring error;
    EXPECT_FALSE(update_loader_manifest(folder_of(dir), sample_content(L"{QRTEST-NONE}"), error));
    // The handle is closed before the folder is read, so the original can be compared.
    CloseHandle(reader);
    EXPECT_EQ(error, texts::kManifestNotSaved);
    const auto files = testing_support::folder_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second, original);
}

// Only an existing entry is written to. A missing or empty InstallLocation gets the folder, a
// non-empty REG_SZ value is kept and a REG_EXPAND_SZ value is replaced; without the key the call
// fails and creates none.
TEST(LoaderManifest, RegistersTheFolderInAnExistingUninstallEntryOnly) {
    const std::wstring code = unique_product_code(L"R");
    const std::wstring folder = L"C:\\Program Files\\Quill";
    const struct {
        const char* name;
        bool key;
        RegistryKey::Value before;  // type 0: no value
        bool result;
        RegistryKey::Value after;
    } cases[] = {
        {"no value", true, {}, true, RegistryKey::Value(folder)},
        {"empty value", true, RegistryKey::Value(std::wstring()), true, RegistryKey::Value(folder)},
        {"other folder kept", true, RegistryKey::Value(L"D:\\Elsewhere"), true,
         RegistryKey::Value(L"D:\\Elsewhere")},
        {"expandable text replaced", true, RegistryKey::Value(REG_EXPAND_SZ, {'D', 0, ':', 0, 0, 0}), true,
         RegistryKey::Value(folder)},
        {"no key", false, {}, false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block destroys the key before the check below, which then sees both that
            // UninstallKey removed its key and, in the no-key case, that the call created none.
            std::unique_ptr<UninstallKey> key;
            if (c.key) {
                key = std::make_unique<UninstallKey>(code);
                if (c.before.type) key->set(c.before);
            }
            EXPECT_EQ(register_install_location(HKEY_CURRENT_USER, code, folder), c.result);
            if (key) {
                EXPECT_EQ(key->read(), c.after);
            }
        }
        EXPECT_FALSE(key_exists(kUninstallKey + code));
    }
}

TEST(LoaderManifest, UpdateRegistersTheFolderOfTheUserOrTheMachine) {
    // "User" here, and "user" through sample_content below, give the per-user root;
    // "administrator" and empty text give the machine root.
    EXPECT_EQ(uninstall_root(L"User"), HKEY_CURRENT_USER);
    EXPECT_EQ(uninstall_root(L"administrator"), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(uninstall_root(L""), HKEY_LOCAL_MACHINE);

    const std::wstring code = unique_product_code(L"U");
    UninstallKey key(code);
    TempDir dir(L"qrmanifest");
    ASSERT_TRUE(testing_support::write_file(dir / kManifestFileName, "<configuration/>"));
    std::wstring error;
    // sample_content asks for the per-user root, so the folder lands in the key made above,
    // without its trailing separator.
    ASSERT_TRUE(update_loader_manifest(folder_of(dir), sample_content(code), error));
    EXPECT_EQ(key.read(), RegistryKey::Value(folder_of(dir)));
}

TEST(LoaderManifest, StepUpdatesEveryFolderFoundAndKeepsTheLastOne) {
    TempDir first(L"qrmanifest"), second(L"qrmanifest"), bare(L"qrmanifest");
    for (const TempDir* dir : {&first, &second})
        ASSERT_TRUE(testing_support::write_file(*dir / kManifestFileName, "<configuration/>"));
    const std::map<std::wstring, std::wstring> folders = {
        {L"{C1}", folder_of(first)}, {L"{C2}", folder_of(second)}, {L"{BARE}", folder_of(bare)}};
    // Codes outside the map give empty text; {BARE} maps to a folder that has no manifest.
    auto lookup = [&](const std::wstring& code) {
        auto it = folders.find(code);
        return it == folders.end() ? std::wstring() : it->second;
    };
    const ManifestContent content = sample_content(L"{QRTEST-NONE}");

    std::wstring folder = L"unset", error;
    // Spaces around a code and empty entries are passed over, and {MISSING}, for which lookup
    // gives nothing, is skipped. The folder ends as the last one updated.
    EXPECT_TRUE(write_loader_manifests(L" {C1} ;;{MISSING};{C2}", lookup, content, folder, error));
    EXPECT_EQ(folder, folder_of(second));
    EXPECT_EQ(error, L"");
    for (const TempDir* dir : {&first, &second})
        EXPECT_EQ(msi_children(*dir / kManifestFileName), with_sample_values(eleven(), L"{QRTEST-NONE}"));

    // A folder without a manifest leaves its text; the others still count.
    folder = L"unset";
    // {BARE} leaves kManifestNotFound in error, yet the call succeeds because {C1} was updated,
    // and folder stays at first.
    EXPECT_TRUE(write_loader_manifests(L"{C1};{BARE}", lookup, content, folder, error));
    EXPECT_EQ(folder, folder_of(first));
    EXPECT_EQ(error, texts::kManifestNotFound);

    // Nothing installed: no folder, no text.
    folder = L"unset";
    error.clear();
    // With no code found the call fails, folder keeps its text and error stays empty.
    EXPECT_FALSE(write_loader_manifests(L"{MISSING};{OTHER}", lookup, content, folder, error));
    EXPECT_EQ(folder, L"unset");
    EXPECT_EQ(error, L"");
}

TEST(LoaderManifest, ContentFollowsTheSettings) {
    DeploymentSettings settings;
    settings.application = L"MixedCase";
    settings.installationUrl = L"http://configured/";
    settings.privileges = L"administrator";
    settings.productCode = L"{P}";
    const ManifestContent content = manifest_content(settings, false, L"C:\\Base");
    // The application is lower-cased, the false argument appears as autoUpdateEnabled, and the
    // third argument becomes appDataDirectory.
    EXPECT_EQ(content.values[0], L"mixedcase");
    EXPECT_EQ(content.values[2], L"false");
    EXPECT_EQ(content.values[3], L"http://configured/");
    EXPECT_EQ(content.values[10], L"C:\\Base");
    // administrator privileges choose the machine root.
    EXPECT_EQ(content.uninstall_root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(content.product_code, L"{P}");
    // & and < are escaped; > and the double quote are left as they are.
    EXPECT_EQ(escape_manifest_value(L"a&b<c>d\"e"), L"a&amp;b&lt;c>d\"e");
}

}  // namespace
