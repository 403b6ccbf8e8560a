// Requests against the loopback fixture server, through the manager and its
// notification window: results, port and scheme rules, failures, credentials,
// time-outs, aborts and destruction.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "allocation_limit.h"
#include "http_test_support.h"
#include "text.h"

using namespace http_testing;

namespace {

// Built before main, the way the engine's manager is.
http_testing::RecordingManager staticManager;

// Builds a plain GET record carrying only the URL and an Accept header. Every other field keeps
// the default of HttpRequestRecord, so tests that need a verb, range, timeout or proxy set it on
// the returned copy.
HttpRequestRecord Get(const std::wstring& url) {
    HttpRequestRecord record;
    record.url = url;
    record.extraHeaders = L"Accept: */*\r\n";
    return record;
}

class HttpRequestTest : public testing::Test {
protected:
    // ServerPort gives 0 when QR_HTTP_PORT is unset or not a number, and every URL built from it
    // would then name port 0. Stopping here keeps each test from failing later in a less clear
    // way.
    void SetUp() override {
        ASSERT_NE(ServerPort(L"QR_HTTP_PORT"), 0) << "run through tests/fixtures/with-server.sh";
    }
};

// The two requests are added back to back, so their ids are consecutive. The 100000-byte request
// must then show exactly one response and one finish, and its header, received, reported and kept
// sizes must all agree.
TEST_F(HttpRequestTest, IdsStartAt100AndEachFinishIsDeliveredOnceThenRetired) {
    RecordingManager manager;
    RequestId first = manager.AddRequest(Get(HttpUrl(L"/bytes/100000")));
    RequestId second = manager.AddRequest(Get(HttpUrl(L"/status/404")));
    EXPECT_EQ(first, 100);
    EXPECT_EQ(second, 101);

    ASSERT_TRUE(manager.WaitDone(first));
    ASSERT_TRUE(manager.WaitDone(second));
    PumpFor(300);  // late messages would show up as second deliveries

    // Outcome references stay usable here because WaitDone already created the entries for both
    // ids.
    const Outcome& a = manager[first];
    EXPECT_EQ(a.responses, 1);
    EXPECT_EQ(a.finishes, 1);
    EXPECT_EQ(a.timeouts, 0);
    EXPECT_EQ(a.statusCode, 200);
    EXPECT_EQ(a.contentLength, 100000);
    EXPECT_EQ(a.receivedBytes, 100000);
    EXPECT_EQ(a.dataBytes, 100000);
    EXPECT_TRUE(a.lastReadResult);
    EXPECT_EQ(a.body.size(), 100000u);
    EXPECT_TRUE(IsPattern(a.body));
    EXPECT_FALSE(a.wrongThread);

    const Outcome& b = manager[second];
    EXPECT_EQ(b.finishes, 1);
    EXPECT_EQ(b.statusCode, 404);
    EXPECT_EQ(b.body, "status 404\n");
    // Both counts at 0 mean both requests left the active set and were purged, not merely
    // finished.
    EXPECT_EQ(manager.GetActiveCount(), 0u);
    EXPECT_EQ(manager.GetRetiredCount(), 0u);

    // Ids are never reused.
    EXPECT_EQ(manager.AddRequest(Get(HttpUrl(L"/status/200"))), 102);
    // The id is not kept, so the wait uses the expected value 102 directly.
    EXPECT_TRUE(manager.WaitDone(102));
}

// The static manager was constructed before main. This checks that its notification window exists
// and that its messages are still dispatched by the pumps in this test. wrongThread stays false
// only if Record saw the constructing thread.
TEST_F(HttpRequestTest, ManagerBuiltDuringStaticInitialisationWorks) {
    ASSERT_NE(staticManager.GetNotificationWindow(), nullptr);
    RequestId id = staticManager.AddRequest(Get(HttpUrl(L"/bytes/1000")));
    ASSERT_TRUE(staticManager.WaitDone(id));
    EXPECT_EQ(staticManager[id].finalStatusCode, 200);
    EXPECT_EQ(staticManager[id].body.size(), 1000u);
    EXPECT_FALSE(staticManager[id].wrongThread);
}

TEST_F(HttpRequestTest, DataCallbacksAddUpToTheBodyBeforeTheFinish) {
    // A fast body and a slow one: reports gather several chunks or one each.
    const std::pair<const wchar_t*, int> cases[] = {{L"/bytes/3000000", 3000000},
                                                    {L"/trickle/6/150/8192", 6 * 8192}};
    // One manager serves both cases in turn. Each case waits until its request is purged before
    // the next one starts.
    RecordingManager manager;
    for (const auto& [path, size] : cases) {
        RequestId id = manager.AddRequest(Get(HttpUrl(path)));
        ASSERT_TRUE(manager.WaitDone(id));
        const Outcome& o = manager[id];
        EXPECT_EQ(o.receivedBytes, size);
        // dataBytesAtFinish is the running data total copied in OnRequestFinished. Equality with
        // the body size shows that every data message arrived before the finish. For the trickle
        // case the size is 6 × 8192 = 49152 bytes.
        EXPECT_EQ(o.dataBytesAtFinish, size) << "data reported after the finish or lost";
        EXPECT_EQ(o.dataBytes, size);
        // Only a lower bound is checked, because one report may cover several chunks.
        EXPECT_GE(o.dataMessages, 1);
        EXPECT_TRUE(IsPattern(o.body));
    }
}

// All four requests are added before any wait, so they can be in flight together. Outcomes are
// matched to their codes by position in ids.
TEST_F(HttpRequestTest, StatusCodesArriveWithTheirBodies) {
    RecordingManager manager;
    const int codes[] = {200, 403, 404, 500};
    std::vector<RequestId> ids;
    for (int code : codes)
        ids.push_back(manager.AddRequest(Get(HttpUrl(L"/status/" + std::to_wstring(code)))));
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(manager.WaitDone(ids[i])) << codes[i];
        const Outcome& o = manager[ids[i]];
        EXPECT_EQ(o.finishes, 1) << codes[i];
        EXPECT_EQ(o.finalStatusCode, codes[i]);
        EXPECT_EQ(o.body, "status " + std::to_string(codes[i]) + "\n");
        // The header length must match the body actually kept; for example "status 404\n" is 11
        // bytes.
        EXPECT_EQ(o.contentLength, static_cast<int>(o.body.size()));
    }
}

// This route sends no Content-Length, so GetContentLength gives 0. All 50000 bytes still arrive,
// and the last read must still count as a success.
TEST_F(HttpRequestTest, BodyWithoutContentLengthEndsWithASuccessfulRead) {
    RecordingManager manager;
    RequestId id = manager.AddRequest(Get(HttpUrl(L"/noclen/50000")));
    ASSERT_TRUE(manager.WaitDone(id));
    const Outcome& o = manager[id];
    EXPECT_EQ(o.statusCode, 200);
    EXPECT_EQ(o.contentLength, 0);
    EXPECT_TRUE(o.lastReadResult);
    EXPECT_EQ(o.receivedBytes, 50000);
    EXPECT_TRUE(IsPattern(o.body));
}

TEST_F(HttpRequestTest, CutOffBodyShowsAsFailedReadOrShortCount) {
    RecordingManager manager;
    // The server announces 100000 bytes and stops sending after at most 30000.
    RequestId id = manager.AddRequest(Get(HttpUrl(L"/cut/100000/30000")));
    ASSERT_TRUE(manager.WaitDone(id));
    const Outcome& o = manager[id];
    EXPECT_EQ(o.finishes, 1);
    EXPECT_EQ(o.contentLength, 100000);
    // Either a failed last read or a short byte count is accepted, as long as the request does not
    // look complete.
    EXPECT_TRUE(!o.lastReadResult || o.receivedBytes < o.contentLength)
        << "a cut-off body looks complete: read " << o.lastReadResult << ", " << o.receivedBytes << " bytes";
    EXPECT_LE(o.receivedBytes, 30000);
    EXPECT_TRUE(IsPattern(o.body));
}

// A body that no longer fits in memory ends its request as a failed
// transfer, with or without a Content-Length, and the process goes on.
TEST_F(HttpRequestTest, BodyThatDoesNotFitInMemoryEndsAsAFailedTransfer) {
    RecordingManager manager;
    for (const wchar_t* route : {L"/bytes/6000000", L"/noclen/6000000"}) {
        SCOPED_TRACE(narrow(route));
        RequestId id = 0;
        {
            // 2 << 20 is 2097152 bytes, well below the 6000000-byte body. The limit lives only in
            // this block, so it is lifted before the outcome is read.
            AllocationLimit limit(2 << 20);
            id = manager.AddRequest(Get(HttpUrl(route)));
            ASSERT_TRUE(manager.WaitDone(id));
        }
        const Outcome& o = manager[id];
        EXPECT_EQ(o.finishes, 1);
        EXPECT_EQ(o.finalStatusCode, 200);
        EXPECT_TRUE(o.transferFailed);
        EXPECT_FALSE(o.lastReadResult);
        EXPECT_LT(o.receivedBytes, 6000000);
        EXPECT_TRUE(o.body.empty()) << "the partial body is kept";
    }
    // The same download without a limit must succeed afterwards, showing that the failed transfers
    // left nothing behind that blocks later requests.
    RequestId after = manager.AddRequest(Get(HttpUrl(L"/bytes/6000000")));
    ASSERT_TRUE(manager.WaitDone(after));
    EXPECT_FALSE(manager[after].transferFailed);
    EXPECT_EQ(manager[after].receivedBytes, 6000000);
}

// A callback that throws ends only its own message: the request still
// finishes, is retired and purged, and the next one works.
TEST_F(HttpRequestTest, ThrowingCallbacksDoNotEndTheProcess) {
    RecordingManager manager;
    // Both handlers run after Record has counted the message, so the counters still move while the
    // handlers throw. They are cleared below so that the next request runs without them.
    manager.onResponse = [](FCHttpRequest&) { throw std::runtime_error("response callback failed"); };
    manager.onData = [](FCHttpRequest&, int) { throw std::bad_alloc(); };
    RequestId id = manager.AddRequest(Get(HttpUrl(L"/bytes/100000")));
    ASSERT_TRUE(manager.WaitDone(id));
    EXPECT_EQ(manager[id].finishes, 1);
    EXPECT_EQ(manager.GetActiveCount(), 0u);
    EXPECT_EQ(manager.GetRetiredCount(), 0u);
    manager.onResponse = nullptr;
    manager.onData = nullptr;
    RequestId next = manager.AddRequest(Get(HttpUrl(L"/bytes/1000")));
    ASSERT_TRUE(manager.WaitDone(next));
    EXPECT_EQ(manager[next].receivedBytes, 1000);
}

TEST_F(HttpRequestTest, UnreachableOrUnusableTargetStillEnds) {
    RecordingManager manager;
    // Port 1 on loopback has no listener; the others cannot even be connected.
    const std::wstring urls[] = {L"http://127.0.0.1:1/x", L"not a url", L"", L"ftp://127.0.0.1/x"};
    std::vector<RequestId> ids;
    for (const auto& url : urls) ids.push_back(manager.AddRequest(Get(url)));
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "url " << i);
        ASSERT_TRUE(manager.WaitDone(ids[i]));
        const Outcome& o = manager[ids[i]];
        // A target that cannot be reached still yields one response with status 0, one finish and
        // no bytes.
        EXPECT_EQ(o.responses, 1);
        EXPECT_EQ(o.finishes, 1);
        EXPECT_EQ(o.statusCode, 0);
        EXPECT_EQ(o.receivedBytes, 0);
    }
}

TEST_F(HttpRequestTest, HttpsAndRedirectsAcrossPortsAndSchemes) {
    // The redirect targets go to a second plain HTTP port, so the cases cross ports and also cross
    // between http and https in both directions.
    int port2 = ServerPort(L"QR_HTTP_PORT2");
    std::wstring toPort2 = L"http://127.0.0.1:" + std::to_wstring(port2) + L"/bytes/3000";
    struct Case {
        const char* name;
        std::wstring url;
    } cases[] = {
        {"https", HttpsUrl(L"/bytes/3000")},
        {"http to other port", HttpUrl(L"/redirect/302?to=" + toPort2)},
        {"http to https", HttpUrl(L"/redirect/301?to=" + HttpsUrl(L"/bytes/3000"))},
        {"https to http", HttpsUrl(L"/redirect/307?to=" + toPort2)},
    };
    RecordingManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestId id = manager.AddRequest(Get(c.url));
        ASSERT_TRUE(manager.WaitDone(id));
        const Outcome& o = manager[id];
        // finalStatusCode is read at the finish, so only the end of the redirect chain is seen,
        // never the 3xx.
        EXPECT_EQ(o.finalStatusCode, 200);
        EXPECT_EQ(o.body.size(), 3000u);
        EXPECT_TRUE(IsPattern(o.body));
    }
}

TEST_F(HttpRequestTest, RecordShapesTheRequest) {
    RecordingManager manager;
    struct Case {
        int verb;
        const char* method;
    } verbs[] = {{0, "GET"}, {1, "POST"}, {2, "POST"}, {3, "DELETE"}, {9, "GET"}};
    for (const Case& c : verbs) {
        HttpRequestRecord record = Get(HttpUrl(L"/echo"));
        record.verb = c.verb;
        record.rangeStart = 10;
        record.userAgent = L"QuillrunTest/1.0";
        record.extraHeaders = L"Accept: */*\r\nX-Quillrun: yes\r\n";
        if (c.verb == 1 || c.verb == 2) record.body = "payload bytes";
        RequestId id = manager.AddRequest(record);
        ASSERT_TRUE(manager.WaitDone(id));
        // The /echo route returns the request it received as its body. The method, the Range
        // header, the extra header and the User-Agent are all read back from that body.
        const std::string& echo = manager[id].body;
        SCOPED_TRACE(echo);
        EXPECT_EQ(echo.rfind(std::string(c.method) + " /echo", 0), 0u);
        // A rangeStart of 10 must produce an open-ended range starting at byte 10.
        EXPECT_NE(echo.find("Range: bytes=10-\n"), std::string::npos);
        EXPECT_NE(echo.find("X-Quillrun: yes\n"), std::string::npos);
        EXPECT_NE(echo.find("User-Agent: QuillrunTest/1.0\n"), std::string::npos);
        if (c.verb == 1 || c.verb == 2) {
            // The blank line before the payload places it right after the echoed headers.
            EXPECT_NE(echo.find("\n\npayload bytes"), std::string::npos);
        }
    }
    // Without a range start no Range header goes out.
    RequestId id = manager.AddRequest(Get(HttpUrl(L"/echo")));
    ASSERT_TRUE(manager.WaitDone(id));
    EXPECT_EQ(manager[id].body.find("Range:"), std::string::npos);
}

TEST_F(HttpRequestTest, DataAfterRetirementIsIgnored) {
    RecordingManager manager;
    HANDLE transfer = nullptr;
    // On the first data message the callback duplicates the transfer thread's handle and deletes
    // the request, while much of the 5000000-byte body is still in flight.
    manager.onData = [&](FCHttpRequest& request, int) {
        if (!transfer) {
            transfer = DuplicateThread(request.GetTransferThread());
            manager.DeleteRequest(request.GetRequestId());
        }
    };
    // Many chunks are on their way when the first one is seen.
    RequestId id = manager.AddRequest(Get(HttpUrl(L"/bytes/5000000")));
    // The first pump waits for the first chunk and the second waits for the purge. The extra 200
    // ms gives any late data message time to show up as a second one.
    ASSERT_TRUE(PumpUntil([&] { return transfer != nullptr; }));
    ASSERT_TRUE(PumpUntil([&] { return manager.GetRetiredCount() == 0; }));
    PumpFor(200);
    EXPECT_EQ(manager[id].dataMessages, 1);
    EXPECT_EQ(manager[id].finishes, 0);
    EXPECT_TRUE(HasEnded(transfer));
    CloseHandle(transfer);
}

TEST_F(HttpRequestTest, TimeOutFiresOnceAndRetiresTheRequest) {
    RecordingManager manager;
    HttpRequestRecord record = Get(HttpUrl(L"/trickle/12/100/8192"));
    record.timeout = 300;
    // The test relies on the trickled body outlasting the 300 ms timeout.
    RequestId id = manager.AddRequest(record);
    HANDLE transfer = nullptr;
    // The transfer thread is captured while FindRequest still finds the request, which stops once
    // it times out. transfer may stay null if the timeout comes before any transfer thread exists,
    // and the check below allows for that.
    ASSERT_TRUE(PumpUntil([&] {
        if (FCHttpRequest* request = manager.FindRequest(id); request && !transfer)
            transfer = DuplicateThread(request->GetTransferThread());
        return manager[id].timeouts > 0;
    }));
    EXPECT_EQ(manager.FindRequest(id), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return manager.GetRetiredCount() == 0; }));
    PumpFor(300);
    EXPECT_EQ(manager[id].timeouts, 1);
    EXPECT_EQ(manager[id].finishes, 0);
    EXPECT_FALSE(manager[id].wrongThread);
    if (transfer) {
        EXPECT_TRUE(HasEnded(transfer)) << "purged while its transfer thread ran";
        CloseHandle(transfer);
    }

    // A request that ends in time never times out.
    record = Get(HttpUrl(L"/bytes/1000"));
    record.timeout = 5000;
    RequestId quick = manager.AddRequest(record);
    ASSERT_TRUE(manager.WaitDone(quick));
    EXPECT_EQ(manager[quick].timeouts, 0);
}

TEST_F(HttpRequestTest, RequestAddedFromAnotherThreadReportsAndTimesOutOnTheWindowThread) {
    RecordingManager manager;
    HttpRequestRecord slow = Get(HttpUrl(L"/trickle/10/100/8192"));
    slow.timeout = 250;
    RequestId slowId = 0, quickId = 0;
    // Both requests are added from a worker thread. The wrongThread checks then show that their
    // data, finish and timeout callbacks still run on the thread that built the manager and pumps
    // here. The join comes before the waits so that both ids are set.
    std::thread worker([&] {
        slowId = manager.AddRequest(slow);
        quickId = manager.AddRequest(Get(HttpUrl(L"/bytes/20000")));
    });
    worker.join();
    ASSERT_TRUE(manager.WaitDone(quickId));
    ASSERT_TRUE(manager.WaitDone(slowId));
    EXPECT_EQ(manager[slowId].timeouts, 1);
    EXPECT_EQ(manager[slowId].finishes, 0);
    EXPECT_FALSE(manager[slowId].wrongThread);
    EXPECT_EQ(manager[quickId].finishes, 1);
    EXPECT_EQ(manager[quickId].receivedBytes, 20000);
    EXPECT_FALSE(manager[quickId].wrongThread);
}

TEST_F(HttpRequestTest, AbortWhileConnectingDeletesOnlyAfterTheConnectThreadEnded) {
    RecordingManager manager;
    RequestId id = manager.AddRequest(Get(HttpUrl(L"/bytes/1000")));
    FCHttpRequest* request = manager.FindRequest(id);
    ASSERT_NE(request, nullptr);
    HANDLE connect = DuplicateThread(request->GetConnectThread());
    ASSERT_NE(connect, nullptr);
    // Deleting right after AddRequest catches the request while its connect thread runs. It leaves
    // the active set at once and stays retired until that thread has ended.
    manager.DeleteRequest(id);
    EXPECT_EQ(manager.FindRequest(id), nullptr);
    EXPECT_EQ(manager.GetRetiredCount(), 1u);
    manager.DeleteRequest(id);  // no longer active: nothing happens
    EXPECT_EQ(manager.GetRetiredCount(), 1u);

    bool purgedEarly = false;
    // The thread's state is sampled at the moment the retired count drops to 0, so an early purge
    // is caught.
    ASSERT_TRUE(PumpUntil([&] {
        bool purged = manager.GetRetiredCount() == 0;
        if (purged && !HasEnded(connect)) purgedEarly = true;
        return purged;
    }));
    EXPECT_FALSE(purgedEarly);
    PumpFor(200);
    // No response and no finish may reach a request that was deleted before it connected.
    EXPECT_EQ(manager[id].responses, 0);
    EXPECT_EQ(manager[id].finishes, 0);
    CloseHandle(connect);
}

TEST_F(HttpRequestTest, AbortWhileTransferringDeletesOnlyAfterTheTransferThreadEnded) {
    RecordingManager manager;
    HANDLE transfer = nullptr;
    // Deletion happens on the first chunk of a 15-chunk trickle, while the transfer thread still
    // has most of the body to read.
    manager.onData = [&](FCHttpRequest& request, int) {
        if (!transfer) {
            transfer = DuplicateThread(request.GetTransferThread());
            manager.DeleteRequest(request.GetRequestId());
        }
    };
    RequestId id = manager.AddRequest(Get(HttpUrl(L"/trickle/15/100/8192")));
    ASSERT_TRUE(PumpUntil([&] { return transfer != nullptr; }));
    bool purgedEarly = false;
    ASSERT_TRUE(PumpUntil([&] {
        bool purged = manager.GetRetiredCount() == 0;
        if (purged && !HasEnded(transfer)) purgedEarly = true;
        return purged;
    }));
    EXPECT_FALSE(purgedEarly);
    EXPECT_EQ(manager[id].finishes, 0);
    EXPECT_EQ(manager[id].dataMessages, 1);
    CloseHandle(transfer);
}

TEST_F(HttpRequestTest, ServerCredentialsDialogCancelAndOk) {
    // OwnerWindow makes its window the progress window for the whole test. Each DialogAnswerer
    // fills in or cancels the credentials dialog from its own thread, and Answered counts how
    // often it did.
    OwnerWindow owner;
    {
        RecordingManager manager;
        DialogAnswerer cancel(false);
        RequestId id = manager.AddRequest(Get(HttpUrl(L"/auth")));
        ASSERT_TRUE(manager.WaitDone(id));
        EXPECT_EQ(cancel.Answered(), 1);
        // A cancelled prompt leaves the server's 401 and its body as the result.
        EXPECT_EQ(manager[id].finalStatusCode, 401);
        EXPECT_EQ(manager[id].body, "credentials required\n");
    }
    {
        RecordingManager manager;
        DialogAnswerer ok(true, L"quill", L"run");
        RequestId id = manager.AddRequest(Get(HttpUrl(L"/auth")));
        ASSERT_TRUE(manager.WaitDone(id));
        EXPECT_EQ(ok.Answered(), 1);
        EXPECT_EQ(manager[id].finalStatusCode, 200);
        EXPECT_EQ(manager[id].body, "welcome quill\n");
    }
}

TEST_F(HttpRequestTest, ProxyCredentialsDialogCancelAndOk) {
    OwnerWindow owner;
    HttpRequestRecord record = Get(L"http://quillrun.test/status/200");
    record.proxyHost = L"127.0.0.1";
    record.proxyPort = ServerPort(L"QR_PROXY_PORT");
    {
        RecordingManager manager;
        DialogAnswerer cancel(false);
        RequestId id = manager.AddRequest(record);
        ASSERT_TRUE(manager.WaitDone(id));
        EXPECT_EQ(cancel.Answered(), 1);
        EXPECT_EQ(manager[id].finalStatusCode, 407);
    }
    {
        RecordingManager manager;
        DialogAnswerer ok(true, L"proxy", L"secret");
        RequestId id = manager.AddRequest(record);
        ASSERT_TRUE(manager.WaitDone(id));
        EXPECT_EQ(ok.Answered(), 1);
        EXPECT_EQ(manager[id].finalStatusCode, 200);
        EXPECT_EQ(manager[id].body, "status 200\n");
    }
}

// Last: the threads it terminates may leave WinInet state behind.
TEST_F(HttpRequestTest, DestroyingTheManagerDuringATransferLeavesNoThreadRunning) {
    // The manager is held by unique_ptr so that reset destroys it in the middle of the transfer.
    // The transfer thread is blocked in its read at that point.
    auto manager = std::make_unique<RecordingManager>();
    HANDLE transfer = nullptr;
    manager->onData = [&](FCHttpRequest& request, int) {
        if (!transfer) transfer = DuplicateThread(request.GetTransferThread());
    };
    // One chunk at once, the next only after 20 s: the read blocks meanwhile.
    manager->AddRequest(Get(HttpUrl(L"/trickle/3/20000/8192")));
    ASSERT_TRUE(PumpUntil([&] { return transfer != nullptr; }));
    DWORD start = GetTickCount();
    manager.reset();
    // The unsigned subtraction stays correct even if the tick count wraps between the two reads.
    DWORD spent = GetTickCount() - start;
    EXPECT_TRUE(HasEnded(transfer));
    // Bounded by the destructor's wait, not by the slow body.
    EXPECT_LT(spent, 10000u);
    CloseHandle(transfer);
}

}  // namespace
