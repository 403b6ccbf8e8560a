// The "/log=<file>" diagnostic log of the built downloader, watched from
// outside: the steps of a whole installation in order, the detail behind a
// generic failure text, nothing written without the switch, and a log that
// cannot be opened leaving the run as it is.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../ipc/fake_process.h"
#include "downloader_runs.h"
#include "installer_queries.h"
#include "msiexec.h"
#include "test_support.h"

using testing_support::TempDir;

namespace {

using namespace downloader_runs;

const std::wstring kProductCode = L"{7A3E5C21-4B6D-4E8F-9A1B-2C3D4E5F6072}";  // testproduct-v2.msi
constexpr char kComponent[] = "{2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F62}";
constexpr char kKey[] = "0123456789abcdef0123456789abcdef01234567";

bool installed() {
    return system_installer_queries().product_installed(kProductCode);
}

void remove_product() {
    if (!installed()) return;
    OperationError error;
    bool cancelled = false;
    run_msiexec(system_msiexec_path(), removal_arguments(kProductCode, L" /quiet"), false, error, cancelled);
}

std::vector<std::string> lines_of(const std::wstring& path) {
    std::vector<std::string> lines;
    std::istringstream in(testing_support::read_file(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

// "YYYY-MM-DD hh:mm:ss.mmm " and then the text.
bool time_stamped(const std::string& line) {
    static const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() <= shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? (line[i] < '0' || line[i] > '9') : line[i] != shape[i]) return false;
    return true;
}

// The index of the first line at or after `from` holding every part, or -1.
int find_line(const std::vector<std::string>& lines, std::size_t from,
              const std::vector<std::string>& parts) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        bool all = true;
        for (const std::string& part : parts) all = all && contains(lines[i], part);
        if (all) return static_cast<int>(i);
    }
    return -1;
}

class DiagLogRuns : public testing::Test {
protected:
    void SetUp() override { remove_product(); }
    void TearDown() override { remove_product(); }

    // A deployment of the test package below the served folder `name`.
    std::string write_package_deployment(const Deployment& d) {
        testing_support::remove_tree(d.folder());
        const std::string package =
            testing_support::read_file(from_unix(env(L"QR_MSI_DIR")) + L"\\testproduct-v2.msi");
        if (package.empty()) problem("no package testproduct-v2.msi");
        const std::string files =
            file_elements(d.folder() + L"1033\\1.0.0\\", {{"TestProduct.msi", package, ""}});
        write_file(d.folder() + L"version_info.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application><product language=\"1033\">"
                   "<version name=\"1.0.0\" component=\"" +
                       std::string(kComponent) + "\" scope=\"perMachine\"><files msi=\"TestProduct.msi\">" +
                       files +
                       "</files><preferences><showInstallUI>false</showInstallUI></preferences></version>"
                       "</product></application>\n");
        return md5_hex(package);
    }

    std::wstring stamped(const Deployment& d, const std::string& url,
                         std::map<std::string, std::string> more = {}) {
        std::map<std::string, std::string> settings = {{"privileges", "administrator"},
                                                       {"productCode", narrow(kProductCode)},
                                                       {"componentCodes", kComponent}};
        for (const auto& [key, value] : more) settings[key] = value;
        const std::wstring exe = work_ / (L"qrlog-" + widen(d.name()) + L".exe");
        return d.stamp(exe, url, settings) ? exe : std::wstring();
    }

    TempDir work_{L"qrdiaglog"};
};

// One line per step, in the order the run takes them: the settings, the
// address, each request with its status and size, the failed package
// request and the fail-over, the digest check, the task turns, the
// installer's command line and exit code, and the updater's exchanges.
TEST_F(DiagLogRuns, AWholeInstallationLogsEachStepInOrder) {
    std::string note;
    t_problems = &note;
    Deployment d("LogFull");
    const std::string digest = write_package_deployment(d);
    // The first address has the description only; the alternative has both.
    const std::wstring first = d.folder() + L"1033\\1.0.0\\TestProduct.msi";
    const std::string package = testing_support::read_file(first);
    DeleteFileW(first.c_str());
    file_elements(d.folder() + L"alt\\1033\\1.0.0\\", {{"TestProduct.msi", package, ""}});
    CopyFileW((d.folder() + L"version_info.xml").c_str(), (d.folder() + L"alt\\version_info.xml").c_str(),
              FALSE);
    const std::string configured = d.http_url();
    const std::string alternative = d.http_url(port2()) + "alt/";
    const std::wstring exe =
        stamped(d, configured, {{"application", "QrLogFull"}, {"additionalInstallationUrls", alternative}});
    t_problems = nullptr;
    ASSERT_TRUE(note.empty()) << note;
    ASSERT_FALSE(exe.empty());

    const std::wstring log = work_ / L"run.log";
    const std::wstring pipe = L"qrdiaglog-" + std::to_wstring(GetTickCount());
    FakeUpdater fake(pipe, L"");
    ASSERT_TRUE(fake.WaitUntilListening());
    const RunResult run = run_downloader(quote(exe) + L" /log=" + log + L" /updaterpath=" +
                                         quote(bin_dir() + L"fakeupdater.exe") + L" /pipename=" + pipe +
                                         L" /productdir=C:\\qrproduct");
    fake.WaitForExit(5000);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty()) << joined(run.boxes);
    EXPECT_TRUE(installed());

    const std::vector<std::string> lines = lines_of(log);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_TRUE(time_stamped(line)) << line;

    const std::vector<std::vector<std::string>> steps = {
        {"setting installationUrl=" + configured},
        {"setting additionalInstallationUrls=" + alternative},
        {"address: " + configured, "version_info.xml"},
        {"task DownloadVersionInfo"},
        {"request ", configured + "version_info.xml"},
        {"status 200"},
        {"bytes received"},
        {"task ProcessResponse"},
        {"task ReadXML"},
        {"task ParseXML"},
        {"description looked for language 1033, version 1.0.0; products found: 1"},
        {"task DownloadFile"},
        {"request ", configured + "1033/1.0.0/TestProduct.msi"},
        {"status 404"},
        {"failure: ", "(code 404)"},
        {"fail-over to " + alternative},
        {"address: " + alternative},
        {"request ", alternative + "1033/1.0.0/TestProduct.msi"},
        {"status 200, length " + std::to_string(package.size())},
        {std::to_string(package.size()) + " bytes received"},
        {"digest of ", "TestProduct.msi: expected " + digest + ", found " + digest},
        {"task RunMSI"},
        {"installer command line: ", "msiexec.exe\" /i \"", "TestProduct.msi\""},
        {"installer exit code 0"},
        {"task Exit"},
        {"run ended with 0"},
    };
    std::size_t at = 0;
    for (const auto& step : steps) {
        const int found = find_line(lines, at, step);
        ASSERT_GE(found, 0) << "no line with \"" << step.front() << "\" after line " << at << ":"
                            << joined(lines);
        at = static_cast<std::size_t>(found) + 1;
    }
    EXPECT_GE(find_line(lines, 0, {"updater connect: accepted"}), 0) << joined(lines);
    EXPECT_GE(find_line(lines, 0, {"updater notice 0x8: go on"}), 0) << joined(lines);
}

// A generic failure text, and the line that says what lies behind it.
TEST_F(DiagLogRuns, TheDetailBehindAGenericFailureIsLogged) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        const char* description;  // replaces the deployment's, when given
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"LogUnsigned", {{"key", kKey}}, nullptr, {"description refused: unsigned"}},
        // A signed description, and no cryptxml.dll in the system folder (Wine
        // has none; the test-only one is put there only around the signature
        // tests).
        {"LogNoCryptXml",
         {{"key", kKey}},
         "<?xml version=\"1.0\"?><application><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
         "<SignedInfo/></Signature></application>",
         {"cannot load cryptxml.dll"}},
        {"LogNoVersion",
         {{"version", "2.0.0"}},
         nullptr,
         {"description looked for language 1033, version 2.0.0; products found: 0"}},
        // Only an older version is listed: the product is there, its files are not.
        {"LogOnlyOlder",
         {{"version", "2.0.0"}},
         "<?xml version=\"1.0\"?><application><product language=\"1033\"><version name=\"0.9.0\" "
         "productCode=\"{5E0A1B2C-3D4E-4F5A-8B6C-7D8E9F0A1B2C}\"/></product></application>",
         {"description looked for language 1033, version 2.0.0; products found: 1",
          "no files listed for language 1033, version 2.0.0"}},
        {"LogNoLanguage",
         {{"language", "1031"}},
         nullptr,
         {"description looked for language 1031, version 1.0.0; products found: 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string note;
        t_problems = &note;
        Deployment d(c.name);
        write_package_deployment(d);
        if (c.description) write_file(d.folder() + L"version_info.xml", c.description);
        const std::wstring exe = stamped(d, d.http_url(), c.settings);
        t_problems = nullptr;
        ASSERT_TRUE(note.empty()) << note;
        ASSERT_FALSE(exe.empty());
        const std::wstring log = work_ / (widen(c.name) + L".log");
        const RunResult run = run_downloader(quote(exe) + L" /log=" + log);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.boxes.size(), 1u) << joined(run.boxes);
        const std::vector<std::string> lines = lines_of(log);
        for (const std::string& detail : c.logged)
            EXPECT_GE(find_line(lines, 0, {detail}), 0)
                << "no \"" << detail << "\":" << joined(lines) << joined(run.boxes);
        // The box the user saw is in the log too.
        EXPECT_GE(find_line(lines, 0, {"box shown: "}), 0) << joined(lines);
        EXPECT_FALSE(installed());
    }
}

// Without the switch nothing is written; a log that cannot be opened (a
// folder that does not exist, a path that is a folder) leaves the run as it
// is without one: the same exit code and the same boxes.
TEST_F(DiagLogRuns, NoSwitchWritesNothingAndAnUnwritableLogChangesNothing) {
    std::string note;
    t_problems = &note;
    Deployment d("LogQuiet");
    write_package_deployment(d);
    const std::wstring exe = stamped(d, d.http_url(), {{"key", kKey}});
    t_problems = nullptr;
    ASSERT_TRUE(note.empty()) << note;
    ASSERT_FALSE(exe.empty());
    const std::wstring folderLog = work_ / L"afolder";
    ASSERT_TRUE(CreateDirectoryW(folderLog.c_str(), nullptr));

    const auto work_before = testing_support::folder_files(work_.path());
    const auto served_before = files_below(d.folder());
    const RunResult plain = run_downloader(quote(exe));
    ASSERT_TRUE(plain.started);
    EXPECT_FALSE(plain.timedOut);
    ASSERT_EQ(plain.boxes.size(), 1u) << joined(plain.boxes);
    EXPECT_EQ(testing_support::folder_files(work_.path()), work_before);
    EXPECT_EQ(files_below(d.folder()), served_before);
    EXPECT_EQ(GetFileAttributesW(folderLog.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

    for (const std::wstring& log : {work_ / L"missing\\run.log", folderLog}) {
        SCOPED_TRACE(narrow(log));
        const RunResult run = run_downloader(quote(exe) + L" /log=" + log);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, plain.exitCode);
        EXPECT_EQ(run.boxes, plain.boxes);
        EXPECT_EQ(testing_support::folder_files(work_.path()), work_before);
        EXPECT_FALSE(exists(work_ / L"missing"));
    }
}

}  // namespace
