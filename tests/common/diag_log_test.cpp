// The diagnostic log file itself: line shape, appending, the caller's
// last-error value, lines from several threads, and paths it cannot open.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag_log.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

// Splits on '\n' only, so each log line keeps its trailing '\r'.
std::vector<std::string> lines_of(const std::wstring& path) {
    std::vector<std::string> lines;
    std::istringstream in(testing_support::read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text after "YYYY-MM-DD hh:mm:ss.mmm ", or "" when the shape differs.
std::string text_of(const std::string& line) {
    // Each 'd' stands for any digit; every other character must match exactly.
    static const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
    // Needs the stamp, at least the closing '\r', and that '\r' at the end; a short line or one
    // without CR gives "".
    if (line.size() < shape.size() + 1 || line.back() != '\r') return {};
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? (line[i] < '0' || line[i] > '9') : line[i] != shape[i]) return {};
    // Drops the stamp and the closing '\r', leaving just the logged text.
    return line.substr(shape.size(), line.size() - shape.size() - 1);
}

class DiagLog : public testing::Test {
protected:
    // Closes after every test so an open log does not carry over into the next one.
    void TearDown() override { close_diag_log(); }
    TempDir dir_{L"qrdiaglogunit"};
};

TEST_F(DiagLog, ClosedLogWritesNothingAndKeepsTheLastError) {
    ASSERT_FALSE(diag_log_enabled());
    SetLastError(1234);
    // With the log closed the call must still restore the caller's last-error value.
    diag_log(L"nobody reads %s", L"this");
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(DiagLog, OneStampedUtf8LinePerCallAppendedToWhatIsThere) {
    const std::wstring path = dir_ / L"run.log";
    ASSERT_TRUE(testing_support::write_file(path, "earlier line\r\n"));
    ASSERT_TRUE(open_diag_log(path));
    EXPECT_TRUE(diag_log_enabled());
    SetLastError(ERROR_MOD_NOT_FOUND);
    diag_log(L"request %d: %s", 7, L"http://example.test/a b");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // CR and LF are each replaced by a space, so "two\r\nlines" appears as "two  lines" and stays
    // on one log line.
    diag_log(L"failure: %s (code %d)", L"two\r\nlines", 5);
    diag_log(L"%s", L"caf\u00e9 \u00fcber");
    diag_log(L"long %s", std::wstring(100000, L'y').c_str());
    // A second open keeps the first file.
    EXPECT_TRUE(open_diag_log(dir_ / L"other.log"));
    diag_log(L"still here");
    close_diag_log();
    EXPECT_FALSE(diag_log_enabled());
    // Dropped after the close, which is why exactly 6 lines are expected.
    diag_log(L"after the close");

    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "earlier line\r");
    EXPECT_EQ(text_of(lines[1]), "request 7: http://example.test/a b");
    EXPECT_EQ(text_of(lines[2]), "failure: two  lines (code 5)");
    EXPECT_EQ(text_of(lines[3]),
              "caf\xC3\xA9 \xC3\xBC"
              "ber");
    // A very long line is cut, and still ends the line.
    const std::string cut = text_of(lines[4]);
    // Cut somewhere between 60000 and 65536 bytes, still starting with the text as given.
    EXPECT_TRUE(cut.size() > 60000 && cut.size() <= 65536 && cut.rfind("long yyy", 0) == 0) << cut.size();
    EXPECT_EQ(text_of(lines[5]), "still here");
    EXPECT_FALSE(testing_support::file_exists(dir_ / L"other.log"));
}

TEST_F(DiagLog, LinesFromSeveralThreadsStayWhole) {
    const std::wstring path = dir_ / L"threads.log";
    ASSERT_TRUE(open_diag_log(path));
    const std::string payload(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &payload] {
            // 4 threads with 200 lines each give the 800 lines checked below; the 300-byte payload
            // makes lines long enough that interleaved writes would show.
            for (int i = 0; i < 200; ++i) diag_log(L"thread %d line %d %hs", t, i, payload.c_str());
        });
    for (std::thread& thread : threads) thread.join();
    close_diag_log();

    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 800u);
    // Next expected line index for each thread; lines from different threads may interleave, but
    // each thread's own lines stay in order.
    int next[4] = {};
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        const std::string text = text_of(line);
        ASSERT_EQ(sscanf(text.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < 4);
        EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
        EXPECT_EQ(text.substr(text.size() - payload.size()), payload);
    }
}

TEST_F(DiagLog, PathsThatCannotBeOpenedLeaveTheLogClosed) {
    // These are an empty path, a file in a folder that does not exist, a folder, and a name with
    // characters not allowed in file names.
    const std::wstring cases[] = {L"", dir_ / L"missing\\run.log", dir_.path(), dir_ / L"bad<name>.log"};
    for (const std::wstring& path : cases) {
        EXPECT_FALSE(open_diag_log(path)) << testing::PrintToString(path);
        EXPECT_FALSE(diag_log_enabled());
        diag_log(L"dropped");
    }
    // A failed open does not create the missing folder.
    EXPECT_FALSE(testing_support::file_exists(dir_ / L"missing"));
}

}  // namespace
