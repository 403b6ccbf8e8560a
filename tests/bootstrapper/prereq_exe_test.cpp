// The built downloader on bootstrapper updates, end to end: stamped copies
// fetch a served deployment whose prerequisites are the fake setup.exe
// (told what to do through QR_FAKE_SETUP in the environment the downloader
// passes on) and a companion sc.exe. Observed from outside: the server's
// requests, the boxes, the setup's own log, what the fake updater hears and
// the HKCU RunOnce values.
#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../ipc/fake_process.h"
#include "test_support.h"

using testing_support::bin_dir;
using testing_support::quote;
using testing_support::TempDir;

namespace {

constexpr char kId[] = "0123456789abcdef0123456789abcdef";
const std::wstring kRunOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Converts UTF-16 to UTF-8 in two passes: the first call only measures, the second fills a string
// of that size. Empty input returns early because a zero-length conversion call fails instead of
// reporting a size.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// The UTF-8 to UTF-16 mirror of narrow, with the same two-pass sizing and the same early return on
// empty input.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// The size check comes first so that text.size() - ending.size() cannot wrap around; an empty
// ending always matches, which the notice checks use to accept any text.
bool ends_with(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Returns an empty string when the variable is unset or empty, or when its value needs 2048 or
// more characters, because the call then returns the required size instead of the length copied.
std::wstring env(const wchar_t* name) {
    wchar_t value[2048] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 2048);
    return n > 0 && n < 2048 ? std::wstring(value, n) : std::wstring();
}

// The environment gives forward-slash Unix paths; this flips the slashes and puts them on drive
// Z:, so "/srv/files" becomes "Z:\srv\files".
std::wstring from_unix(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return L"Z:" + path;
}

// The result of the call is ignored, so on failure the zero-filled buffer gives an empty path.
std::wstring local_app_data() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// Lowercase hex MD5 through CryptoAPI with a verify-only context; each of the 16 digest bytes
// becomes two digits (0xA5 gives "a5"), so a success yields 32 characters and any failed step
// yields an empty string.
std::string md5_hex(const std::string& bytes) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    std::string hex;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return hex;
    if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
        BYTE digest[16];
        DWORD size = sizeof digest;
        if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                          0) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            static const char kDigits[] = "0123456789abcdef";
            for (BYTE b : digest) {
                hex += kDigits[b >> 4];
                hex += kDigits[b & 15];
            }
        }
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return hex;
}

// Creates every folder before the last backslash first, so that nested paths like
// "1033\1.0.0\prereq\setup.exe" can be written in one call.
bool write_file(const std::wstring& path, const std::string& bytes) {
    SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
    return testing_support::write_file(path, bytes);
}

// Splits on '\n' only; a trailing newline adds no empty last line, and any '\r' stays on its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An empty result stands for "no such value" in the tests. The size passed leaves one zeroed
// wchar_t at the end of the buffer, so the text is terminated even if the stored data is not; type
// is written only when the query succeeds.
std::wstring run_once_text(const std::wstring& name, DWORD* type = nullptr) {
    HKEY key = nullptr;
    std::wstring text;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunOnce.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
    wchar_t data[2048] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD kind = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(data), &size) ==
        ERROR_SUCCESS) {
        text = data;
        if (type) *type = kind;
    }
    RegCloseKey(key);
    return text;
}

// A missing key or value is ignored, so it is harmless to call this for names that were never
// written.
void delete_run_once(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunOnce.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}

// The requests the server saw below /files/<folder>/, "<path> <status>".
std::vector<std::string> requests_for(const std::string& folder) {
    // Each log line holds "port method path status" separated by spaces. For folder "Reboot",
    // "8080 GET /files/Reboot/version_info.xml 200" becomes "version_info.xml 200"; the trailing
    // slash in the prefix keeps other folders whose names begin the same way out.
    std::vector<std::string> found;
    const std::string prefix = "/files/" + folder + "/";
    for (const std::string& line : lines_of(testing_support::read_file(from_unix(env(L"QR_REQUEST_LOG"))))) {
        std::istringstream fields(line);
        std::string port, method, path, status;
        fields >> port >> method >> path >> status;
        if (path.rfind(prefix, 0) == 0) found.push_back(path.substr(prefix.size()) + " " + status);
    }
    return found;
}

// When started is false, CreateProcessW failed and the other fields keep their defaults; processId
// is what the downloader's RunOnce value names carry.
struct RunResult {
    bool started = false;
    bool timedOut = false;
    DWORD processId = 0;
    std::vector<std::string> boxes;  // answered with OK
};

// Runs a command line with QR_FAKE_SETUP set for it (and for the setup it
// starts), answering every box with OK.
RunResult run_downloader(const std::wstring& command, const std::wstring& setupScript) {
    // Copies the current environment without any QR_FAKE_SETUP entry, then appends the given one,
    // so the child and the setup it starts see exactly this script.
    RunResult run;
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    // Every entry ends with its own null, and the block ends at an empty entry, so the loop steps
    // over each string plus its terminator.
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1)
        if (std::wstring_view(entry).rfind(L"QR_FAKE_SETUP=", 0) != 0) {
            block += entry;
            block.push_back(L'\0');
        }
    FreeEnvironmentStringsW(strings);
    block += L"QR_FAKE_SETUP=";
    block += setupScript;
    block.push_back(L'\0');
    // The second null ends the whole block, as CreateProcessW requires.
    block.push_back(L'\0');

    // CreateProcessW may write into the command-line buffer, so it gets a writable copy and not
    // the caller's string.
    std::wstring line = command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CREATE_UNICODE_ENVIRONMENT is needed because the block holds wide characters; handles are
    // not inherited.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &startup, &process))
        return run;
    CloseHandle(process.hThread);
    run.started = true;
    run.processId = process.dwProcessId;
    // Waits up to 90 seconds while answering boxes and collecting their texts; a false return is
    // recorded as a timeout.
    run.timedOut =
        !testing_support::answer_boxes_until_exit(process.hProcess, process.dwProcessId, 90000, run.boxes);
    CloseHandle(process.hProcess);
    return run;
}

// One bootstrapper-update deployment served under /files/<name>/ with its
// own stamped downloader and component codes (which name the pipe).
class Deployment {
public:
    // The codes have the shape of a GUID whose last group is serial*1000 + pid%1000, padded to 12
    // digits: serial 2 in process 4321 gives "{6F1C2A3B-4D5E-4F60-8A7B-000000002321}". Since the
    // codes name the pipe, each deployment gets its own.
    Deployment(std::string name, int serial) : name_(std::move(name)) {
        char codes[64];
        std::snprintf(codes, sizeof codes, "{6F1C2A3B-4D5E-4F60-8A7B-%012d}",
                      serial * 1000 + static_cast<int>(GetCurrentProcessId() % 1000));
        codes_ = codes;
    }

    // The cache folders are found by this name followed by an underscore.
    std::string application() const { return "QrPrereq" + name_; }
    std::wstring codes() const { return widen(codes_); }
    // The served folder, with a trailing backslash so that relative names can be appended
    // directly.
    std::wstring folder() const { return from_unix(env(L"QR_SERVE_DIR")) + L"\\" + widen(name_) + L"\\"; }
    // The stamped exe and the fake setup's log both sit in the one shared work directory, named
    // after the deployment.
    std::wstring exe() const { return work().path() + L"qrprereq-" + widen(name_) + L".exe"; }
    std::wstring log() const { return work().path() + widen(name_) + L"-setup.log"; }
    std::vector<std::string> setup_log() const { return lines_of(testing_support::read_file(log())); }
    std::vector<std::string> requests() const { return requests_for(name_); }
    // The cache folders of this application.
    std::vector<std::wstring> caches() const {
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW entry;
        HANDLE search =
            FindFirstFileW((local_app_data() + L"\\" + widen(application()) + L"_*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return found;
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                found.push_back(local_app_data() + L"\\" + entry.cFileName);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        return found;
    }

    // Serves version_info.xml with the setup and (unless left out) its
    // companion as prerequisites, and one package file.
    bool serve(bool companion = true) const {
        // The real fake-setup binary is served as prereq\setup.exe; the companion is a short text
        // file, since only its presence matters.
        const std::string setup = testing_support::read_file(bin_dir() + L"qrfakesetupexe.exe");
        std::vector<std::pair<std::string, std::string>> prerequisites = {{"prereq\\setup.exe", setup}};
        if (companion) prerequisites.push_back({"prereq\\sc.exe", "companion"});
        std::string files;
        const std::wstring version = folder() + L"1033\\1.0.0\\";
        for (const auto& [name, bytes] : prerequisites) {
            if (!write_file(version + widen(name), bytes)) return false;
            // Each prerequisite is listed with its real size and MD5, so a wrong size or hash in
            // the listing would not match the served bytes.
            files += "<file prerequisite=\"true\" size=\"" + std::to_string(bytes.size()) + "\" hash=\"" +
                     md5_hex(bytes) + "\">" + name + "</file>";
        }
        const std::string main = "package file";
        if (!write_file(version + L"main.txt", main)) return false;
        // The literal sizes 12 and 13 are the lengths of "package file" and "not a package"; they
        // must change if those texts change.
        files += "<file size=\"12\" hash=\"" + md5_hex(main) + "\">main.txt</file>";
        // The package must be listed to be installed; its bytes are no
        // package, which these runs never get past.
        const std::string package = "not a package";
        if (!write_file(version + L"Package.msi", package)) return false;
        files += "<file size=\"13\" hash=\"" + md5_hex(package) + "\">Package.msi</file>";
        // updateType="bootstrapper" is what makes these runs bootstrapper updates, and the
        // component attribute carries this deployment's codes.
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application><product language=\"1033\">"
            "<version name=\"1.0.0\" updateType=\"bootstrapper\" component=\"" +
            codes_ + "\"><files msi=\"Package.msi\">" + files +
            "</files></version></product></application>\n";
        return write_file(folder() + L"version_info.xml", xml);
    }

    // Writes the settings as key=value lines (std::map keeps them in key order) to <exe>.ini, then
    // has qrstamp.exe produce this deployment's exe from QuillrunDownloader.exe; only a zero exit
    // code counts as success.
    bool stamp() const {
        const std::map<std::string, std::string> values = {
            {"productName", "QrPrereq Product"},
            {"windowTitle", "QrPrereq " + name_},
            {"application", application()},
            {"language", "1033"},
            {"version", "1.0.0"},
            {"privileges", "user"},
            {"productCode", "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"},
            {"componentCodes", codes_},
            {"id", kId},
            {"progressText", "Downloading..."},
            {"installationUrl", "http://127.0.0.1:" + narrow(env(L"QR_HTTP_PORT")) + "/files/" + name_ + "/"},
        };
        std::string text;
        for (const auto& [key, value] : values) text += key + "=" + value + "\n";
        const std::wstring settingsFile = exe() + L".ini";
        if (!testing_support::write_file(settingsFile, text)) return false;
        const auto result = testing_support::run_process(
            quote(bin_dir() + L"qrstamp.exe") + L" " + quote(bin_dir() + L"QuillrunDownloader.exe") + L" " +
            quote(exe()) + L" --settings " + quote(settingsFile));
        return result.exit_code == 0;
    }

    // The setup script always starts with the log path, and arguments are appended right after the
    // quoted exe, so they must begin with a space.
    RunResult run(const std::wstring& setupActions, const std::wstring& arguments = L"") const {
        return run_downloader(quote(exe()) + arguments, L"log=" + log() + L";" + setupActions);
    }

    // A function-local static, so every deployment in every test of the process shares one
    // temporary directory, created on first use.
    static TempDir& work() {
        static TempDir dir(L"qrprereqe2e");
        return dir;
    }

private:
    std::string name_;
    std::string codes_;
};

// Removes the resume values a case made and the cache folders it left.
class PrereqExe : public ::testing::Test {
protected:
    // The request log outlives a test run; each run starts with an empty one.
    static void SetUpTestSuite() { DeleteFileW(from_unix(env(L"QR_REQUEST_LOG")).c_str()); }
    // First removes the RunOnce values the tests recorded, then each value the fake setup logged
    // as "reboot entry <name>" (13 is the length of that prefix), and then every cache folder each
    // deployment left.
    void TearDown() override {
        for (const std::wstring& name : runOnceNames_) delete_run_once(name);
        for (const Deployment* d : deployments_) {
            for (const std::string& line : d->setup_log())
                if (line.rfind("reboot entry ", 0) == 0) delete_run_once(widen(line.substr(13)));
            for (const std::wstring& cache : d->caches()) testing_support::remove_tree(cache);
        }
    }
    // The static serial keeps rising across tests, so each deployment in the process gets distinct
    // codes. owned_ keeps every Deployment alive until the fixture is destroyed, which keeps the
    // returned references valid; deployments_ lists them for TearDown.
    Deployment& deployment(const std::string& name) {
        static int serial = 0;
        owned_.push_back(std::make_unique<Deployment>(name, ++serial));
        deployments_.push_back(owned_.back().get());
        return *owned_.back();
    }
    std::vector<std::wstring> runOnceNames_;
    std::vector<std::unique_ptr<Deployment>> owned_;
    std::vector<const Deployment*> deployments_;
};

// The request-path prefix of the single version folder every deployment serves.
const std::string k1033 = "1033/1.0.0/";

// setup.exe is run once the prerequisites are in place, before any package
// file is fetched; after a successful step the run goes on to the package.
TEST_F(PrereqExe, CompletionOverThePipeContinuesToTheInstallation) {
    Deployment& d = deployment("Completed");
    ASSERT_TRUE(d.serve());
    ASSERT_TRUE(d.stamp());
    // The tick count keeps the pipe name different from run to run.
    const std::wstring pipe = L"qrprereq-" + std::to_wstring(GetTickCount());
    // The updater has to be listening before the downloader starts, or there would be nothing for
    // the downloader to connect to.
    FakeUpdater updater(pipe, L"");
    ASSERT_TRUE(updater.WaitUntilListening());
    // complete=<codes> makes the fake setup report completion for this deployment's codes, which
    // name the pipe.
    const RunResult run =
        d.run(L"complete=" + d.codes(), L" /updaterpath=" + quote(bin_dir() + L"fakeupdater.exe") +
                                            L" /pipename=" + pipe + L" /productdir=C:\\qrproduct");
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    updater.WaitForExit(5000);

    const std::vector<std::string> setup = d.setup_log();
    // The first line is the setup's start record; show=6 is SW_MINIMIZE.
    ASSERT_EQ(setup.size(), 3u) << testing::PrintToString(setup);
    EXPECT_TRUE(contains(setup[0], " show=6 ")) << setup[0] << " (minimised)";
    EXPECT_EQ(setup[1], "completed reply=true");
    // The prerequisites are fetched before main.txt and Package.msi, in the order they are listed.
    EXPECT_EQ(d.requests(), (std::vector<std::string>{"version_info.xml 200", k1033 + "prereq/setup.exe 200",
                                                      k1033 + "prereq/sc.exe 200", k1033 + "main.txt 200",
                                                      k1033 + "Package.msi 200"}));

    // The updater hears the setup start and end (prerequisite notices), then
    // the package file and the installation step.
    std::vector<std::string> notices;
    // Each notice is cut at " total=" so that only kind and text are compared; a line without it
    // is kept whole.
    for (const std::string& line : updater.Log())
        if (line.rfind("Notice kind=", 0) == 0) notices.push_back(line.substr(0, line.find(" total=")));
    // at is never reset, and a match leaves it on the matching notice, so the four checks below
    // pass only if the notices come in that order.
    std::size_t at = 0;
    auto next = [&](const std::string& prefix, const std::string& ending) {
        for (; at < notices.size(); ++at) {
            if (notices[at].rfind(prefix, 0) == 0 && ends_with(notices[at], ending)) return true;
        }
        return false;
    };
    EXPECT_TRUE(next("Notice kind=0x1003 text=", "\\prereq\\setup.exe")) << testing::PrintToString(notices);
    // The empty ending accepts any text after the prefix.
    EXPECT_TRUE(next("Notice kind=0x2003 text=", "")) << testing::PrintToString(notices);
    EXPECT_TRUE(next("Notice kind=0x2000 text=", "\\main.txt")) << testing::PrintToString(notices);
    EXPECT_TRUE(next("Notice kind=0x8 text=", "\\Package.msi")) << testing::PrintToString(notices);
    for (const std::string& line : updater.Log()) {
        // The package's own 0x1003 and 0x2003 follow with the prerequisite flag clear.
        const bool setupStarts =
            line.rfind("Notice kind=0x1003 ", 0) == 0 && contains(line, "\\prereq\\setup.exe");
        // "text= " with the space selects the 0x2003 notices whose text is empty.
        if (setupStarts || line.rfind("Notice kind=0x2003 text= ", 0) == 0) {
            EXPECT_TRUE(contains(line, " prerequisite=1")) << line;
        }
    }
}

// A setup the user cancelled (1602) ends an updater-mode run quietly: the
// updater hears the cancellation before the goodbye.
TEST_F(PrereqExe, CancelledSetupIsReportedBeforeTheGoodbye) {
    Deployment& d = deployment("Cancelled");
    ASSERT_TRUE(d.serve() && d.stamp());
    const std::wstring pipe = L"qrprereq-cancel-" + std::to_wstring(GetTickCount());
    FakeUpdater updater(pipe, L"");
    ASSERT_TRUE(updater.WaitUntilListening());
    const RunResult run = d.run(L"exit=1602", L" /updaterpath=" + quote(bin_dir() + L"fakeupdater.exe") +
                                                  L" /pipename=" + pipe + L" /productdir=C:\\qrproduct");
    // A cancelled setup ends the run with no box.
    EXPECT_TRUE(run.boxes.empty()) << testing::PrintToString(run.boxes);
    EXPECT_TRUE(updater.WaitForExit(5000)) << "the goodbye came";
    const std::vector<std::string> log = updater.Log();
    ASSERT_GE(log.size(), 2u);
    // The cancellation reaches the updater as an error report with code 1602 just before the final
    // Disconnect.
    EXPECT_EQ(log[log.size() - 2], "ErrorReport message= code=1602");
    EXPECT_EQ(log.back().rfind("Disconnect ", 0), 0u) << log.back();
    // Nothing after the prerequisites is fetched.
    EXPECT_EQ(d.requests().back(), k1033 + "prereq/sc.exe 200");
    EXPECT_TRUE(d.caches().empty()) << "nothing keeps the cache";
}

// Exit code 0 without a signal or a reboot entry is a success too; a
// missing companion or a non-zero code ends the run at the setup.
TEST_F(PrereqExe, ExitCodesAndMissingCompanion) {
    Deployment& plain = deployment("ExitZero");
    Deployment& reboot = deployment("Exit3010");
    Deployment& alone = deployment("NoCompanion");
    ASSERT_TRUE(plain.serve() && plain.stamp());
    ASSERT_TRUE(reboot.serve() && reboot.stamp());
    ASSERT_TRUE(alone.serve(false) && alone.stamp());

    // A plain exit 0 goes on to the package, like a completion over the pipe.
    plain.run(L"exit=0");
    EXPECT_EQ(plain.setup_log().back(), "exit 0");
    EXPECT_EQ(plain.requests().back(), k1033 + "Package.msi 200") << "the package follows";

    // setup.exe has shown its own failure: no box, no package; the
    // diagnostic log has its command line and exit code.
    const std::wstring diagnostics = Deployment::work() / L"exit3010.log";
    // The fake setup writes its own RunOnce value and exits with 3010; TearDown later removes that
    // value through the "reboot entry" line in the setup log.
    const RunResult failed = reboot.run(L"reboot;exit=3010", L" /log=" + diagnostics);
    EXPECT_TRUE(failed.boxes.empty()) << testing::PrintToString(failed.boxes);
    const std::string logged = testing_support::read_file(diagnostics);
    const std::size_t started = logged.find("prerequisite command line: \"");
    EXPECT_NE(started, std::string::npos) << logged;
    EXPECT_NE(logged.find("\\prereq\\setup.exe\"", started), std::string::npos) << logged;
    EXPECT_NE(logged.find("prerequisite exit code 3010", started), std::string::npos) << logged;
    EXPECT_EQ(reboot.setup_log().back(), "exit 3010");
    EXPECT_EQ(reboot.requests().back(), k1033 + "prereq/sc.exe 200");
    // The downloader's value would be named after its process id; an empty result means it does
    // not exist.
    EXPECT_EQ(run_once_text(L"qrbootstrapper_" + std::to_wstring(failed.processId)), L"")
        << "no reboot handling on a non-zero code";

    // Without sc.exe the run stops before starting setup.exe and shows one box naming the missing
    // file inside the cache folder.
    const RunResult missing = alone.run(L"exit=0");
    ASSERT_EQ(missing.boxes.size(), 1u);
    EXPECT_TRUE(contains(missing.boxes[0], "Failed to install prerequisites. The '" +
                                               narrow(local_app_data()) + "\\" + alone.application() + "_"))
        << missing.boxes[0];
    EXPECT_TRUE(contains(missing.boxes[0], "\\prereq\\sc.exe' file doesn't exists."));
    EXPECT_TRUE(contains(missing.boxes[0], "Task name: InstallPrerequisites.")) << missing.boxes[0];
    EXPECT_TRUE(alone.setup_log().empty()) << "setup.exe never starts";
}

// setup.exe asks for a reboot: its RunOnce value becomes ours, the run stops
// without a box and keeps its cache; started again with our command line it
// goes on from that cache, fetching only what is missing. (A silent run
// takes no bootstrapper update, so the silent form of the entry is shown by
// prerequisites_test.)
TEST_F(PrereqExe, RebootEntryLeadsToAResumedRun) {
    Deployment& d = deployment("Reboot");
    ASSERT_TRUE(d.serve() && d.stamp());
    const RunResult first = d.run(L"reboot");
    // Recorded for TearDown, so the value is removed even if an assertion below stops the test
    // early.
    const std::wstring ours = L"qrbootstrapper_" + std::to_wstring(first.processId);
    runOnceNames_.push_back(ours);
    EXPECT_TRUE(first.boxes.empty()) << testing::PrintToString(first.boxes);
    const std::vector<std::wstring> caches = d.caches();
    ASSERT_EQ(caches.size(), 1u) << "the cache folder is kept";
    DWORD type = 0;
    const std::wstring line = run_once_text(ours, &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The resume entry reruns our exe with /afterreboot pointing at the kept cache folder.
    EXPECT_EQ(line, L"\"" + d.exe() + L"\" /afterreboot=\"" + caches[0] + L"\"");
    for (const std::string& entry : d.setup_log()) {
        if (entry.rfind("reboot entry ", 0) == 0) {
            EXPECT_EQ(run_once_text(widen(entry.substr(13))), L"") << "the setup's own entry is gone";
        }
    }
    EXPECT_EQ(d.requests().back(), k1033 + "prereq/sc.exe 200") << "nothing of the package yet";
    // The cache keeps setup.exe but not sc.exe, so the resumed run has to fetch the companion
    // again.
    EXPECT_TRUE(testing_support::file_exists(caches[0] + L"\\prereq\\setup.exe"));
    EXPECT_FALSE(testing_support::file_exists(caches[0] + L"\\prereq\\sc.exe"));

    // Windows would run the entry after the reboot and remove it.
    delete_run_once(ours);
    // The request log keeps growing across runs, so only the requests after this count are
    // compared.
    const std::size_t before = d.requests().size();
    // Removing the setup log makes back() below show the resumed run's setup only.
    DeleteFileW(d.log().c_str());
    // Runs the RunOnce command line exactly as it was stored, with a setup that exits 0.
    const RunResult resumed = run_downloader(line, L"log=" + d.log() + L";exit=0");
    ASSERT_TRUE(resumed.started);
    const std::vector<std::string> all = d.requests();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<std::string>{"version_info.xml 200", k1033 + "prereq/sc.exe 200",
                                        k1033 + "main.txt 200", k1033 + "Package.msi 200"}))
        << "setup.exe is already in place";
    EXPECT_EQ(d.setup_log().back(), "exit 0");
    EXPECT_EQ(run_once_text(L"qrbootstrapper_" + std::to_wstring(resumed.processId)), L"");
    EXPECT_EQ(run_once_text(L"qrdownloader_" + std::to_wstring(resumed.processId)), L"")
        << "the resumed run leaves no resume entry of its own";
}

}  // namespace
