// The service operations against a recording service manager: the exact
// requests, the waits and the order of failures, which a real manager under
// test does not all show (recovery actions, refused access, endless stops).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "service_control.h"

namespace {

const SC_HANDLE kManager = reinterpret_cast<SC_HANDLE>(static_cast<uintptr_t>(0x100));
const SC_HANDLE kService = reinterpret_cast<SC_HANDLE>(static_cast<uintptr_t>(0x200));

// What the fake manager saw and how it answers. One test at a time uses it.
struct FakeManager {
    // One entry per fake call, in call order, with the arguments that matter folded into the text.
    // Tests compare the whole vector, so they check both the order of the calls and their exact
    // wording.
    std::vector<std::string> log;
    // Handles handed out and not yet closed. Every test and every loop case requires it to end
    // empty, which shows each path closed every handle it opened.
    std::set<SC_HANDLE> open;
    // An empty name matches no call, so fail("", 0) leaves every call succeeding.
    std::string failing;       // name of the call that fails
    DWORD failure = 0;         // its error code
    // One state is popped per status query. Once the queue is empty, every further query fails
    // with ERROR_INVALID_HANDLE.
    std::deque<DWORD> states;  // answers of successive status queries

    // Captured arguments.
    std::wstring name, display_name, binary_path, description, reboot_message, command;
    DWORD access = 0, type = 0, start_type = 0, error_control = 0, reset_period = 0;
    // Set by fake_create from which pointer arguments were null or empty, so tests can check what
    // was left out without keeping the pointers.
    bool dependencies_empty = false, no_account = false, no_group_or_tag = false;
    std::vector<SC_ACTION> actions;

    // Only the call named by failing fails. The last error is set before returning, so the code
    // under test reads the chosen code through GetLastError.
    bool fails(const std::string& call) {
        if (failing != call) return false;
        SetLastError(failure);
        return true;
    }
    // Records the handle in open and returns it. Every successful manager open, create and service
    // open goes through here, so open holds exactly the handles handed out.
    SC_HANDLE opened(SC_HANDLE h) {
        open.insert(h);
        return h;
    }
};
// A global, because the fakes are plain function pointers with no context argument. SetUp points
// it at the fixture's manager and TearDown clears it, which is why only one test may use it at a
// time.
FakeManager* fake = nullptr;

SC_HANDLE WINAPI fake_open_manager(LPCWSTR machine, LPCWSTR database, DWORD access) {
    // Only the access mask is logged. A machine or database name adds " remote", so a log entry
    // without it shows a local open of the default database.
    fake->log.push_back("open_manager " + std::to_string(access) + (machine || database ? " remote" : ""));
    return fake->fails("open_manager") ? nullptr : fake->opened(kManager);
}
SC_HANDLE WINAPI fake_create(SC_HANDLE, LPCWSTR name, LPCWSTR display_name, DWORD access, DWORD type,
                             DWORD start_type, DWORD error_control, LPCWSTR binary_path, LPCWSTR group,
                             LPDWORD tag, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) {
    fake->log.push_back("create");
    // The arguments are recorded before the failure check, so a failed create still shows what was
    // asked for.
    fake->name = name;
    fake->display_name = display_name;
    fake->access = access;
    fake->type = type;
    fake->start_type = start_type;
    fake->error_control = error_control;
    fake->binary_path = binary_path;
    fake->no_group_or_tag = !group && !tag;
    // A null list and an empty list (first character 0) count alike.
    fake->dependencies_empty = !dependencies || (dependencies[0] == 0);
    fake->no_account = !account && !password;
    return fake->fails("create") ? nullptr : fake->opened(kService);
}
SC_HANDLE WINAPI fake_open_service(SC_HANDLE, LPCWSTR name, DWORD access) {
    fake->log.push_back("open_service " + std::to_string(access));
    fake->name = name;
    return fake->fails("open_service") ? nullptr : fake->opened(kService);
}
BOOL WINAPI fake_change_config2(SC_HANDLE, DWORD level, LPVOID info) {
    // Any level other than the description level is taken as failure actions, and its number goes
    // into the log.
    if (level == SERVICE_CONFIG_DESCRIPTION) {
        fake->log.push_back("description");
        fake->description = static_cast<SERVICE_DESCRIPTIONW*>(info)->lpDescription;
        return !fake->fails("description");
    }
    fake->log.push_back("failure_actions " + std::to_string(level));
    const auto* a = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
    fake->reset_period = a->dwResetPeriod;
    // Null pointers become "(null)", so a test can tell a null message or command from an empty
    // one. The create test expects empty strings, not null.
    fake->reboot_message = a->lpRebootMsg ? a->lpRebootMsg : L"(null)";
    fake->command = a->lpCommand ? a->lpCommand : L"(null)";
    // Copies the cActions entries so the test can inspect them after the call has returned.
    fake->actions.assign(a->lpsaActions, a->lpsaActions + a->cActions);
    return !fake->fails("failure_actions");
}
BOOL WINAPI fake_control(SC_HANDLE, DWORD control, LPSERVICE_STATUS status) {
    fake->log.push_back("control " + std::to_string(control));
    *status = {};
    return !fake->fails("control");
}
BOOL WINAPI fake_query_status(SC_HANDLE, LPSERVICE_STATUS status) {
    fake->log.push_back("query");
    // With no state left, the query fails. In "status query fails" the single query made gets this
    // answer, and stop_and_delete_service goes straight on to delete.
    if (fake->states.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *status = {};
    // Each successful query consumes one state, so {STOP_PENDING, STOP_PENDING, STOPPED} answers
    // exactly three queries.
    status->dwCurrentState = fake->states.front();
    fake->states.pop_front();
    return TRUE;
}
BOOL WINAPI fake_delete(SC_HANDLE) {
    fake->log.push_back("delete");
    return !fake->fails("delete");
}
BOOL WINAPI fake_start(SC_HANDLE, DWORD argc, LPCWSTR* argv) {
    fake->log.push_back("start " + std::to_string(argc) + (argv ? " with arguments" : ""));
    return !fake->fails("start");
}
BOOL WINAPI fake_close(SC_HANDLE h) {
    // Any handle other than kManager is logged as a service close.
    fake->log.push_back(h == kManager ? "close manager" : "close service");
    fake->open.erase(h);
    return TRUE;
}
VOID WINAPI fake_sleep(DWORD ms) {
    // Logs the wait instead of sleeping, so tests finish at once and each wait's length shows in
    // the log.
    fake->log.push_back("sleep " + std::to_string(ms));
}

// Positional aggregate initialization: the pointers must follow the member order of
// ServiceManagerCalls.
const ServiceManagerCalls kFakeCalls = {
    &fake_open_manager, &fake_create, &fake_open_service, &fake_change_config2, &fake_control,
    &fake_query_status, &fake_delete, &fake_start,        &fake_close,          &fake_sleep,
};

class ServiceCalls : public ::testing::Test {
protected:
    void SetUp() override { fake = &manager_; }
    void TearDown() override {
        // Catches handles leaked by the single-path tests. Loop tests reset manager_ per case, so
        // they also check open after each case.
        EXPECT_TRUE(manager_.open.empty()) << "handles left open";
        fake = nullptr;
    }
    void fail(const std::string& call, DWORD code) {
        manager_.failing = call;
        manager_.failure = code;
    }
    FakeManager manager_;
};

using Log = std::vector<std::string>;

TEST_F(ServiceCalls, CreateAsksForAnAutoStartLocalSystemServiceThatRestarts) {
    EXPECT_EQ(create_service(L"QuillrunUpdater", L"Quillrun Updater", L"Keeps Quillrun current.",
                             L"\"C:\\Program Files\\Quillrun\\updater.exe\" /service", kFakeCalls),
              0u);
    // The service handle is closed before the manager handle, on success as on failure.
    EXPECT_EQ(manager_.log, (Log{"open_manager 3", "create", "description", "failure_actions 2",
                                 "close service", "close manager"}));
    EXPECT_EQ(manager_.name, L"QuillrunUpdater");
    EXPECT_EQ(manager_.display_name, L"Quillrun Updater");
    EXPECT_EQ(manager_.access, 0xF01FFu);
    EXPECT_EQ(manager_.type, 0x10u);
    EXPECT_EQ(manager_.start_type, 2u);
    EXPECT_EQ(manager_.error_control, 1u);
    EXPECT_EQ(manager_.binary_path, L"\"C:\\Program Files\\Quillrun\\updater.exe\" /service");
    EXPECT_TRUE(manager_.no_group_or_tag);
    EXPECT_TRUE(manager_.dependencies_empty);
    EXPECT_TRUE(manager_.no_account);  // LocalSystem
    EXPECT_EQ(manager_.description, L"Keeps Quillrun current.");
    EXPECT_EQ(manager_.reset_period, 86400u);
    // Empty strings rather than null. The fake maps null to "(null)".
    EXPECT_EQ(manager_.reboot_message, L"");
    EXPECT_EQ(manager_.command, L"");
    // Asserted rather than expected, so the loop below never reads past a shorter list.
    ASSERT_EQ(manager_.actions.size(), 3u);
    for (const auto& a : manager_.actions) {
        EXPECT_EQ(a.Type, SC_ACTION_RESTART);
        EXPECT_EQ(a.Delay, 900000u);
    }
}

struct FailureCase {
    const char* failing;
    DWORD code;
    Log expected;
};

TEST_F(ServiceCalls, CreateStopsAtTheFirstFailure) {
    // Each failure's code comes back unchanged from create_service. The log shows that nothing
    // after the failing call runs, and that every handle opened so far is still closed.
    const FailureCase cases[] = {
        {"open_manager", ERROR_ACCESS_DENIED, {"open_manager 3"}},
        {"create", ERROR_SERVICE_EXISTS, {"open_manager 3", "create", "close manager"}},
        // The registered service stays; no delete is attempted.
        {"description",
         ERROR_INVALID_PARAMETER,
         {"open_manager 3", "create", "description", "close service", "close manager"}},
        {"failure_actions",
         ERROR_ACCESS_DENIED,
         {"open_manager 3", "create", "description", "failure_actions 2", "close service", "close manager"}},
    };
    for (const auto& c : cases) {
        // Clears the log, the open set, the captured arguments, the states and the failure from
        // the case before.
        manager_ = {};
        fail(c.failing, c.code);
        EXPECT_EQ(create_service(L"s", L"d", L"x", L"c", kFakeCalls), c.code) << c.failing;
        EXPECT_EQ(manager_.log, c.expected) << c.failing;
        EXPECT_TRUE(manager_.open.empty()) << c.failing;
    }
}

struct StopCase {
    const char* what;
    const char* failing;
    DWORD code;
    std::deque<DWORD> states;
    DWORD result;
    Log expected;
};

TEST_F(ServiceCalls, StopAndDeleteWaitsOnlyForAnAcceptedStop) {
    // Built from the access constants. The assert pins the number so that a changed mask shows up
    // plainly.
    const std::string open = "open_service " + std::to_string(DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_EQ(open, "open_service 65572");  // 0x10024
    // Trace of "running: stops after two polls": after the stop request, each wait of 1000 is
    // followed by one query. Pending, pending, stopped uses three rounds, then delete runs. A stop
    // refused as not active skips waiting and still deletes with result 0, and a failed query ends
    // the wait the same way.
    const StopCase cases[] = {
        {"no such service",
         "open_service",
         ERROR_SERVICE_DOES_NOT_EXIST,
         {},
         ERROR_SERVICE_DOES_NOT_EXIST,
         {"open_manager 1", open, "close manager"}},
        {"not allowed to open it",
         "open_service",
         ERROR_ACCESS_DENIED,
         {},
         ERROR_ACCESS_DENIED,
         {"open_manager 1", open, "close manager"}},
        {"no manager", "open_manager", ERROR_ACCESS_DENIED, {}, ERROR_ACCESS_DENIED, {"open_manager 1"}},
        {"not running: stop refused",
         "control",
         ERROR_SERVICE_NOT_ACTIVE,
         {},
         0,
         {"open_manager 1", open, "control 1", "delete", "close service", "close manager"}},
        {"running: stops after two polls",
         "",
         0,
         {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED},
         0,
         {"open_manager 1", open, "control 1", "sleep 1000", "query", "sleep 1000", "query", "sleep 1000",
          "query", "delete", "close service", "close manager"}},
        {"status query fails",
         "",
         0,
         {},
         0,
         {"open_manager 1", open, "control 1", "sleep 1000", "query", "delete", "close service",
          "close manager"}},
        {"delete refused",
         "delete",
         ERROR_SERVICE_MARKED_FOR_DELETE,
         {SERVICE_STOPPED},
         ERROR_SERVICE_MARKED_FOR_DELETE,
         {"open_manager 1", open, "control 1", "sleep 1000", "query", "delete", "close service",
          "close manager"}},
    };
    for (const auto& c : cases) {
        manager_ = {};
        fail(c.failing, c.code);
        manager_.states = c.states;
        EXPECT_EQ(stop_and_delete_service(L"QuillrunUpdater", kFakeCalls), c.result) << c.what;
        EXPECT_EQ(manager_.log, c.expected) << c.what;
        // The service name is only recorded when open_service runs. After the reset it stays empty
        // when the manager open fails.
        EXPECT_EQ(manager_.name, c.failing == std::string("open_manager") ? L"" : L"QuillrunUpdater")
            << c.what;
        EXPECT_TRUE(manager_.open.empty()) << c.what;
    }
}

TEST_F(ServiceCalls, StartWaitsForAStoppingService) {
    // start_service queries once before its first wait, unlike stop, where a wait comes first. A
    // running service is still asked to start, and ERROR_SERVICE_ALREADY_RUNNING is returned as
    // is.
    const StopCase cases[] = {
        {"stopped",
         "",
         0,
         {SERVICE_STOPPED},
         0,
         {"open_manager 1", "open_service 20", "query", "start 0", "close service", "close manager"}},
        {"still stopping",
         "",
         0,
         {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED},
         0,
         {"open_manager 1", "open_service 20", "query", "sleep 1000", "query", "sleep 1000", "query",
          "start 0", "close service", "close manager"}},
        {"already running",
         "start",
         ERROR_SERVICE_ALREADY_RUNNING,
         {SERVICE_RUNNING},
         ERROR_SERVICE_ALREADY_RUNNING,
         {"open_manager 1", "open_service 20", "query", "start 0", "close service", "close manager"}},
        {"no such service",
         "open_service",
         ERROR_SERVICE_DOES_NOT_EXIST,
         {},
         ERROR_SERVICE_DOES_NOT_EXIST,
         {"open_manager 1", "open_service 20", "close manager"}},
    };
    for (const auto& c : cases) {
        manager_ = {};
        fail(c.failing, c.code);
        manager_.states = c.states;
        EXPECT_EQ(start_service(L"QuillrunUpdater", kFakeCalls), c.result) << c.what;
        EXPECT_EQ(manager_.log, c.expected) << c.what;
        EXPECT_TRUE(manager_.open.empty()) << c.what;
    }
}

// A service that never finishes stopping is given a minute of polls, then
// left alone: not deleted (it would only be marked), not started.
TEST_F(ServiceCalls, StoppingServiceIsWaitedForAtMostAMinute) {
    // 100 pending states, more than either wait uses, so the queue never runs dry and the wait
    // ends on its limit instead.
    const std::deque<DWORD> hanging(100, SERVICE_STOP_PENDING);
    auto polls = [](const Log& log) { return std::count(log.begin(), log.end(), "sleep 1000"); };

    manager_.states = hanging;
    EXPECT_EQ(stop_and_delete_service(L"QuillrunUpdater", kFakeCalls),
              static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    // Stop path: one wait after the request, then 60 wait-and-query rounds, 61 waits in all.
    EXPECT_EQ(polls(manager_.log), 61) << "the first wait after the request and 60 polls";
    EXPECT_EQ(std::count(manager_.log.begin(), manager_.log.end(), "delete"), 0);
    EXPECT_EQ(manager_.log.back(), "close manager");

    manager_ = {};
    manager_.states = hanging;
    EXPECT_EQ(start_service(L"QuillrunUpdater", kFakeCalls),
              static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    // Start path: the first query comes without a wait, then 60 rounds, giving 60 waits.
    EXPECT_EQ(polls(manager_.log), 60);
    EXPECT_EQ(std::count(manager_.log.begin(), manager_.log.end(), "start 0"), 0);

    // Stopped on the last poll: the normal path.
    manager_ = {};
    // 61 states: the first, immediate query sees pending, then 60 wait-and-query rounds follow,
    // and the 60th of them sees STOPPED, so start is still called.
    manager_.states = std::deque<DWORD>(60, SERVICE_STOP_PENDING);
    manager_.states.push_back(SERVICE_STOPPED);
    EXPECT_EQ(start_service(L"QuillrunUpdater", kFakeCalls), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::count(manager_.log.begin(), manager_.log.end(), "start 0"), 1);
}

}  // namespace
