/*
 * Exercises the resume-entry helpers against the real HKCU RunOnce key: how a resume command line
 * and its value name are built, how the cache folder is read back out of a command line, how an
 * entry is written for this process, and which entries are removed by cache folder or because
 * their cache folder is gone. Each test records every value it writes or expects the code to write
 * in a PlantedValues, whose destructor deletes them when the test ends. Names and folders carry
 * the process id, so runs in other processes do not touch each other's values.
 */
#include "resume_entries.h"

#include <gtest/gtest.h>

#include <vector>

#include "RegistryKey.h"
#include "text.h"

namespace {

// The per-user RunOnce key, where every value these tests plant or expect is looked up.
const std::wstring kRunOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The result of opening the key is not checked; the tests treat a returned type of 0 as "no such
// value".
RegistryKey::Value run_once_value(const std::wstring& name) {
    RegistryKey key(HKEY_CURRENT_USER);
    key.open(kRunOnce, KEY_READ);
    return key.value(name);
}

// RunOnce values a test plants; every one is deleted at the end.
class PlantedValues {
public:
    // Runs when the test body leaves, including after a failed ASSERT, so planted values are
    // removed. If the key cannot be opened, nothing is deleted.
    ~PlantedValues() {
        RegistryKey key(HKEY_CURRENT_USER);
        if (key.open(kRunOnce, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
        for (auto& name : names_) key.delete_value(name);
    }
    // The name is recorded before anything is written, so a value is still cleaned up if one of
    // the ASSERTs below fails. Those ASSERTs return only from this helper.
    void plant(const std::wstring& name, const RegistryKey::Value& value) {
        names_.push_back(name);
        RegistryKey key(HKEY_CURRENT_USER);
        ASSERT_EQ(key.create(kRunOnce, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.set_value(name, value), ERROR_SUCCESS);
    }
    // For values that the code under test writes itself: nothing is planted, the name is only kept
    // for deletion.
    void track(const std::wstring& name) { names_.push_back(name); }

private:
    std::vector<std::wstring> names_;
};

// The executable is quoted and /silentmode comes before /afterreboot. A value name is its kind's
// prefix followed by the decimal process id, for example 42 gives "qrdownloader_42".
TEST(ResumeEntries, CommandLineAndValueNames) {
    EXPECT_EQ(resume_command_line(L"C:\\Temp\\setup.exe", false, L"C:\\Cache\\A"),
              L"\"C:\\Temp\\setup.exe\" /afterreboot=\"C:\\Cache\\A\"");
    EXPECT_EQ(resume_command_line(L"C:\\Temp\\setup.exe", true, L"C:\\Cache\\A"),
              L"\"C:\\Temp\\setup.exe\" /silentmode=\"true\" /afterreboot=\"C:\\Cache\\A\"");
    EXPECT_EQ(resume_value_name(ResumeKind::downloader, 42), L"qrdownloader_42");
    EXPECT_EQ(resume_value_name(ResumeKind::bootstrapper, 7), L"qrbootstrapper_7");
}

TEST(ResumeEntries, FolderOfACommandLine) {
    // The expected folder is the text from the character after "=" up to the next quotation mark
    // or the end, with surrounding spaces trimmed. A line without the switch, or with nothing
    // after it, gives an empty folder.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"\"C:\\d.exe\" /afterreboot=\"C:\\Cache\\A\"", L"C:\\Cache\\A"},
        {L"\"C:\\d.exe\" /silentmode=\"true\" /afterreboot=\"C:\\Cache\\A\"", L"C:\\Cache\\A"},
        {L"\"C:\\d.exe\" /afterreboot=\"C:\\Cache\\A\" -x -y", L"C:\\Cache\\A"},
        {L"\"C:\\d.exe\" /afterreboot=\" C:\\My Cache\\A \"  ", L"C:\\My Cache\\A"},
        {L"\"C:\\d.exe\" /afterreboot=\"", L""},
        {L"\"C:\\d.exe\" /afterreboot=", L""},
        {L"\"C:\\d.exe\" /other=\"C:\\Cache\\A\"", L""},
        // The character after "=" is taken for the opening quotation mark.
        {L"/afterreboot=XC:\\Cache", L"C:\\Cache"},
    };
    for (auto& [line, folder] : cases) EXPECT_EQ(resume_entry_folder(line), folder) << line;
}

TEST(ResumeEntries, WrittenForThisProcessAndRemovedByCacheFolder) {
    const DWORD pid = GetCurrentProcessId();
    // Contains the process id so that it is unique; the folder never has to exist for this test.
    const std::wstring folder = format(L"C:\\QrResume%lu\\Cache\\A", pid);
    const std::wstring own = resume_value_name(ResumeKind::downloader, pid);
    PlantedValues values;
    values.track(own);

    ASSERT_TRUE(write_resume_entry(ResumeKind::downloader, L"C:\\d.exe", true, folder));
    EXPECT_EQ(run_once_value(own), RegistryKey::Value(resume_command_line(L"C:\\d.exe", true, folder)));

    // Each planted value below differs from the removable case in a single way: folder case, a
    // longer folder, value type, entry kind, or where the prefix sits in the name.
    const std::wstring same_other_case = format(L"qrdownloader_test%lu_case", pid);
    const std::wstring other_folder = format(L"qrdownloader_test%lu_other", pid);
    const std::wstring expandable = format(L"qrdownloader_test%lu_expand", pid);
    const std::wstring bootstrapper = format(L"qrbootstrapper_test%lu", pid);
    const std::wstring inner_prefix = format(L"xqrdownloader_test%lu", pid);
    // Points to the lower-cased folder, so any removal among these values shows that the match
    // ignores case.
    const RegistryKey::Value pointing(L"\"C:\\d.exe\" /afterreboot=\"" + to_lower(folder) + L"\"");
    values.plant(same_other_case, RegistryKey::Value(L"\"C:\\d.exe\" /afterreboot=\"" + folder + L"\""));
    values.plant(other_folder, RegistryKey::Value(L"\"C:\\d.exe\" /afterreboot=\"" + folder + L"B\""));
    values.plant(expandable, RegistryKey::Value(REG_EXPAND_SZ, pointing.data));
    values.plant(bootstrapper, pointing);
    values.plant(inner_prefix, pointing);

    // Called with the lower-cased folder. The own entry and same_other_case (which holds the
    // original case) must go. The value pointing to folder + "B" must stay, so the match is on the
    // whole folder. REG_EXPAND_SZ, bootstrapper-kind values and names that do not start with the
    // prefix must stay as well.
    remove_resume_entries(to_lower(folder));
    EXPECT_EQ(run_once_value(own).type, 0u);
    EXPECT_EQ(run_once_value(same_other_case).type, 0u);
    for (auto& kept : {other_folder, expandable, bootstrapper, inner_prefix})
        EXPECT_NE(run_once_value(kept).type, 0u) << kept;
}

// After a fresh run removed the cache folders of interrupted runs, only the
// downloader-kind entries pointing to such a folder that is gone are
// removed: not one whose folder still stands, nor one of a folder that is
// not a cache folder of the application, nor a bootstrapper-kind entry.
TEST(ResumeEntries, OrphanedEntriesGoWithTheirCacheFolders) {
    const DWORD pid = GetCurrentProcessId();
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // A base folder of its own in the temp folder, named by process id. Only `standing` is created
    // below it; every other folder in the table does not exist.
    const std::wstring base = format(L"%sqrorphan%lu", temp, pid);
    const std::wstring standing = base + L"\\Demo_2024379";
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(standing.c_str(), nullptr));
    auto line = [](const std::wstring& folder) {
        return RegistryKey::Value(L"\"C:\\d.exe\" /afterreboot=\"" + folder + L"\"");
    };
    struct Entry {
        std::wstring name;
        std::wstring folder;
        bool removed;
    };
    // Removed: the downloader-kind entries naming a missing "Demo_" plus digits folder directly
    // under base, compared without regard to case. Kept: an existing folder, letters after
    // "Demo_", another prefix, a folder one level deeper, and the bootstrapper kind.
    const Entry entries[] = {
        {format(L"qrdownloader_test%lu_gone", pid), base + L"\\Demo_2024379001", true},
        {format(L"qrdownloader_test%lu_case", pid), to_lower(base) + L"\\DEMO_20243790", true},
        {format(L"qrdownloader_test%lu_standing", pid), standing, false},
        {format(L"qrdownloader_test%lu_letters", pid), base + L"\\Demo_old", false},
        {format(L"qrdownloader_test%lu_other", pid), base + L"\\Other_2024379001", false},
        {format(L"qrdownloader_test%lu_below", pid), base + L"\\sub\\Demo_2024379001", false},
        {format(L"qrbootstrapper_test%lu", pid), base + L"\\Demo_2024379001", false},
    };
    PlantedValues values;
    for (const Entry& entry : entries) values.plant(entry.name, line(entry.folder));

    // The arguments are the folder that holds the cache folders and the application prefix, which
    // here is "Demo".
    remove_orphaned_resume_entries(base, L"Demo");
    for (const Entry& entry : entries)
        EXPECT_EQ(run_once_value(entry.name).type, entry.removed ? 0u : static_cast<DWORD>(REG_SZ))
            << entry.name;
    // The child is removed before its parent, because RemoveDirectoryW only removes empty folders.
    RemoveDirectoryW(standing.c_str());
    RemoveDirectoryW(base.c_str());
}

// The bootstrapper kind has its own value name. remove_resume_entries leaves it in place even when
// the folder matches, as the final check shows.
TEST(ResumeEntries, BootstrapperKindIsWrittenUnderItsOwnName) {
    const std::wstring name = resume_value_name(ResumeKind::bootstrapper, GetCurrentProcessId());
    PlantedValues values;
    values.track(name);
    ASSERT_TRUE(write_resume_entry(ResumeKind::bootstrapper, L"C:\\d.exe", false, L"C:\\QrResumeB"));
    EXPECT_EQ(run_once_value(name), RegistryKey::Value(L"\"C:\\d.exe\" /afterreboot=\"C:\\QrResumeB\""));
    remove_resume_entries(L"C:\\QrResumeB");
    EXPECT_EQ(run_once_value(name).type, REG_SZ);
}

}  // namespace
