/*
 * Exercises the IPC pipe layer on real named pipes: Pipe objects as client and server, raw Win32
 * ends for states the class never creates, the stop and resume switch for listening servers, the
 * pipe's security settings, the downloader's request handler and an UpdaterClient with no updater.
 * Servers run in std::async tasks that block inside the Pipe constructor, so each test waits for
 * Pipe::ServerWaiting before a client connects. Failures are compared by the wexception message
 * that FailureOf returns. Tests that stop listening call ResumeListening before and after, because
 * a stop request persists and would end later servers at once.
 */
#include <gtest/gtest.h>

#include <aclapi.h>

#include <chrono>
#include <future>
#include <string>

#include "Pipe.h"
#include "PipeListener.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using IPC::InputBuffer;
using IPC::OutputBuffer;
using IPC::Pipe;

// Puts the local pipe namespace in front of a name made unique per tag, so tests never meet each
// other's instances.
std::wstring FullName(const wchar_t* tag) {
    return L"\\\\.\\pipe\\" + UniquePipeName(tag);
}

// Waits until a server constructor blocks in ConnectNamedPipe.
bool WaitForServer() {
    // Polls for up to 500 × 10 ms, about five seconds; false lets the caller assert instead of
    // connecting to nothing and hanging.
    for (int i = 0; i < 500; ++i) {
        if (Pipe::ServerWaiting()) return true;
        Sleep(10);
    }
    return false;
}

// Runs call and returns the message of the wexception it throws, or an empty string when it
// returns normally; other exception types pass through.
template <typename F>
std::wstring FailureOf(F&& call) {
    try {
        call();
    } catch (const wexception& e) {
        return e.message();
    }
    return L"";
}

// A server made of plain calls, to set up states the class never creates.
HANDLE RawServer(const std::wstring& name, DWORD instances) {
    // One blocking, message-mode instance with the given instance limit, 1024-byte buffers and
    // default security.
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, instances, 1024, 1024, 0,
                            nullptr);
}
// Opens an existing instance with no sharing; INVALID_HANDLE_VALUE and the last error report a
// missing or busy pipe.
HANDLE RawClient(const std::wstring& name) {
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(Pipe, ClientAndServerExchangeMessages) {
    const std::wstring name = FullName(L"roundtrip");
    // 1500 two-byte characters give 3000 bytes, plus the 8-byte length prefix.
    const std::wstring big(1500, L'\x263A');  // 3008 bytes on the wire
    std::wstring reversed(big.rbegin(), big.rend());
    reversed += L"end";

    // The server returns the message of its final write failure so the main thread can check it
    // after joining; failures elsewhere are reported from inside the task with ADD_FAILURE.
    auto server = std::async(std::launch::async, [&] {
        std::wstring failure;
        try {
            Pipe pipe(name, false);
            InputBuffer first = pipe.Read();
            EXPECT_EQ(first.ReadString(), big);
            pipe.Write(OutputBuffer().WriteInt32(2000).WriteString(reversed));
            InputBuffer empty = pipe.Read();
            EXPECT_EQ(empty.Size(), 0u);
            pipe.Write(OutputBuffer());
            // The client object is destroyed by now, so this read sees its end closed, and the
            // write after it must fail too.
            failure = FailureOf([&] { pipe.Read(); });
            EXPECT_EQ(failure, L"Pipe disconnected");
            failure = FailureOf([&] { pipe.Write(OutputBuffer().WriteBool(true)); });
        } catch (const wexception& e) {
            ADD_FAILURE() << "server: " << e.what();
        }
        return failure;
    });
    ASSERT_TRUE(WaitForServer());
    {
        // Scoped so the client end closes before waiting on the server, which is what unblocks the
        // server's last read.
        Pipe client(name, true);
        client.Write(OutputBuffer().WriteString(big));
        InputBuffer reply = client.Read();
        // Expects 8 bytes for the Int32, 8 for the string's length prefix and two per character: 8
        // + 8 + 1503 × 2 = 3022.
        EXPECT_EQ(reply.Size(), 8u + 8u + reversed.size() * 2);
        EXPECT_EQ(reply.ReadInt32(), 2000);
        EXPECT_EQ(reply.ReadString(), reversed);
        // An empty message is a valid exchange in both directions, not an end of connection.
        client.Write(OutputBuffer());
        InputBuffer empty = client.Read();
        EXPECT_EQ(empty.Size(), 0u);
        EXPECT_EQ(FailureOf([&] { empty.ReadBool(); }), L"Unexpected end of input buffer");
    }
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(server.get(), L"Failed to write to pipe");
}

// The client end asks for identification only, so whoever serves the name
// cannot act as the elevated downloader. Wine grants impersonation whatever
// is asked, so the request is what is checked; the pipe still works with it.
DWORD g_openFlags = 0;
// Stands in for the open function the client uses: records the flags, then forwards every argument
// unchanged so the connection still works.
HANDLE WINAPI RecordingOpen(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                            DWORD disposition, DWORD flags, HANDLE templateFile) {
    g_openFlags = flags;
    return CreateFileW(name, access, share, attributes, disposition, flags, templateFile);
}

TEST(Pipe, ClientAsksForIdentificationOnly) {
    const std::wstring name = FullName(L"identify");
    auto server = std::async(std::launch::async, [&] {
        Pipe pipe(name, false);
        return pipe.Read().ReadBool();
    });
    ASSERT_TRUE(WaitForServer());
    // Swapped only after the server waits, so the recorded flags are the client's; restored before
    // the checks so later tests open with the real function.
    IPC::detail::openPipe = &RecordingOpen;
    {
        Pipe client(name, true);
        client.Write(OutputBuffer().WriteBool(true));
        ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    }
    IPC::detail::openPipe = &CreateFileW;
    EXPECT_TRUE(server.get());
    // Quality of service must be flagged, at identification level, and context tracking must stay
    // off.
    EXPECT_EQ(g_openFlags & SECURITY_SQOS_PRESENT, DWORD(SECURITY_SQOS_PRESENT));
    // The level occupies bits 16 and 17; identification is 1 there.
    EXPECT_EQ(g_openFlags & (3u << 16), DWORD(SECURITY_IDENTIFICATION));
    EXPECT_EQ(g_openFlags & SECURITY_CONTEXT_TRACKING, 0u);
}

TEST(Pipe, ClientFailures) {
    const std::wstring missing = FullName(L"missing");
    EXPECT_EQ(FailureOf([&] { Pipe pipe(missing, true); }),
              L"Unable to connect to a named pipe (Error code: 2)");

    // Every instance busy for longer than the client waits.
    const std::wstring busy = FullName(L"busy");
    // A single instance, taken by a raw client, leaves the class client nothing to connect to
    // until its wait ends.
    HANDLE server = RawServer(busy, 1);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE holder = RawClient(busy);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FailureOf([&] { Pipe pipe(busy, true); }),
              L"Timeout while trying to connect to a named pipe, pipe is busy");
    CloseHandle(holder);
    CloseHandle(server);
}

TEST(Pipe, StopListeningWakesTheWaitingServer) {
    const std::wstring name = FullName(L"stop");
    // Clears any stop request left over, which would otherwise end this server before it waits.
    Pipe::ResumeListening();
    auto server = std::async(std::launch::async, [&] { return FailureOf([&] { Pipe pipe(name, false); }); });
    ASSERT_TRUE(WaitForServer());
    // Runs on its own thread so the main thread can watch the server end first.
    auto stopper = std::async(std::launch::async, [&] { Pipe::StopListening(name); });
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(server.get(), L"The pipe terminated.");
    // The instance is closed at once, which is what releases the waker.
    ASSERT_EQ(stopper.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(Pipe::ServerWaiting());
    // With the instance closed and nothing listening, the name no longer exists.
    EXPECT_EQ(RawClient(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Pipe::ResumeListening();
}

TEST(Pipe, StopRequestWithoutWaitingServer) {
    const std::wstring name = FullName(L"idle");
    Pipe::ResumeListening();
    // A raw instance that no class server waits on.
    HANDLE raw = RawServer(name, 1);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    Pipe::StopListening(name);
    // No connection was made: the only instance is still free.
    HANDLE client = RawClient(name);
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    CloseHandle(raw);

    // The request stays until resumed, so a listener that was between two
    // instances ends instead of waiting for ever.
    const std::wstring next = FullName(L"next");
    // The pending stop request ends a new class server before it ever waits.
    EXPECT_EQ(FailureOf([&] { Pipe pipe(next, false); }), L"The pipe terminated.");
    EXPECT_FALSE(Pipe::ServerWaiting());

    Pipe::ResumeListening();
    auto server = std::async(std::launch::async, [&] {
        Pipe pipe(next, false);
        pipe.Write(OutputBuffer().WriteBool(true));
    });
    ASSERT_TRUE(WaitForServer());
    // After resuming, the same name serves normally again.
    Pipe client2(next, true);
    EXPECT_TRUE(client2.Read().ReadBool());
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    server.get();
}

TEST(Pipe, EarlyClients) {
    // A client that connected before the server waited counts as connected.
    const std::wstring name = FullName(L"early");
    HANDLE server = RawServer(name, 1);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = RawClient(name);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    // Both ends exist before the wait, so the client counts as connected.
    EXPECT_TRUE(IPC::detail::WaitForClient(server));
    CloseHandle(client);
    CloseHandle(server);

    // One that already left does not.
    server = RawServer(name, 1);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The client connects and leaves before the server waits; the wait fails and the last error
    // carries the code that goes into the report text.
    CloseHandle(RawClient(name));
    EXPECT_FALSE(IPC::detail::WaitForClient(server));
    DWORD code = GetLastError();
    EXPECT_EQ(IPC::FormattedFailureText(L"Client failed to connect", code),
              L"Client failed to connect (HRESULT = 232).");
    CloseHandle(server);
}

TEST(Pipe, ServerGrantsOwnerAndUsersOnly) {
    const std::wstring name = FullName(L"dacl");
    auto server = std::async(std::launch::async, [&] {
        Pipe pipe(name, false);
        pipe.Read();
    });
    ASSERT_TRUE(WaitForServer());
    Pipe client(name, true);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(client.Handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    // Exactly two entries: the process user with full access, then the built-in Users group with
    // read and write.
    ASSERT_EQ(dacl->AceCount, 2);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // A fixed buffer for this process's TOKEN_USER; the user SID points into it, so it must stay
    // alive through the comparison.
    unsigned char userInfo[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, userInfo, sizeof userInfo, &size));
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(userInfo)->User.Sid;
    PSID users = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0,
                                         0, 0, 0, &users));

    // The system may store generic rights mapped to the file rights.
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    // Both stored and expected masks are mapped, so generic rights compare equal to the file
    // rights they stand for.
    auto mapped = [&](DWORD mask) {
        MapGenericMask(&mask, &mapping);
        return mask;
    };
    struct Expected {
        PSID sid;
        DWORD mask;
    } expected[] = {{user, GENERIC_ALL}, {users, GENERIC_READ | GENERIC_WRITE}};
    for (int i = 0; i < 2; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), expected[i].sid)) << i;
        EXPECT_EQ(mapped(allowed->Mask), mapped(expected[i].mask)) << i;
    }
    FreeSid(users);
    LocalFree(descriptor);
    client.Write(OutputBuffer());
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    server.get();
}

TEST(DownloaderPipe, HandleRequest) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Case {
        const char* name;
        std::string request;
        bool sets;
        std::string reply;  // "throws" when the request is malformed
    };
    // A request is an Int32 id followed by a token string; id 0 with the expected token is what
    // sets the event.
    auto token = [](const wchar_t* text) { return OutputBuffer().WriteInt32(0).WriteString(text).Bytes(); };
    const std::string yes = OutputBuffer().WriteBool(true).Bytes();
    const std::string no = OutputBuffer().WriteBool(false).Bytes();
    // The token compares without case; a well-formed request with another id gets an empty reply
    // rather than an error, while missing or mistyped fields throw.
    const Case cases[] = {
        {"same token", token(L"{AB12};{CD34}"), true, yes},
        {"token in other case", token(L"{ab12};{cd34}"), true, yes},
        {"other token", token(L"{AB12}"), false, no},
        {"empty token", token(L""), false, no},
        {"other id", OutputBuffer().WriteInt32(7).WriteString(L"{AB12};{CD34}").Bytes(), false, ""},
        {"id only", OutputBuffer().WriteInt32(12).Bytes(), false, ""},
        {"id as string", OutputBuffer().WriteString(L"0").Bytes(), false, "throws"},
        {"no token", OutputBuffer().WriteInt32(0).Bytes(), false, "throws"},
        {"token as int", OutputBuffer().WriteInt32(0).WriteInt32(1).Bytes(), false, "throws"},
        {"empty message", "", false, "throws"},
    };
    for (const auto& c : cases) {
        ResetEvent(event);
        InputBuffer request(c.request);
        // Stays "throws" when HandleRequest raises, matching the table's marker for malformed
        // input.
        std::string reply = "throws";
        try {
            reply = IPC::HandleRequest(request, L"{AB12};{CD34}", event).Bytes();
        } catch (const wexception&) {
        }
        EXPECT_EQ(reply, c.reply) << c.name;
        // The event is reset per case, so each check sees only what that case set.
        EXPECT_EQ(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, c.sets) << c.name;
    }
    CloseHandle(event);
    // The downloader's pipe name is a fixed prefix followed by the token unchanged.
    EXPECT_EQ(IPC::DownloaderPipeName(L"{AB12};{CD34}"), L"\\\\.\\pipe\\qr_downloader_{AB12};{CD34}");
}

TEST(UpdaterClient, OutsideUpdaterMode) {
    // A host outside updater mode: the connect fails, yet every argument is kept.
    RecordingHost host(false);
    IPC::UpdaterClient client(host);
    EXPECT_FALSE(client.ConnectToUpdater(L"C:\\Program Files\\Vendor\\Updater\\upd.exe", 77, L"S-1",
                                         L"C:\\prod", L"\\\\.\\pipe\\none", L"app"));
    EXPECT_EQ(client.UpdaterPath(), L"C:\\Program Files\\Vendor\\Updater\\upd.exe");
    EXPECT_EQ(client.UpdaterProcessId(), 77u);
    EXPECT_EQ(client.UpdaterSid(), L"S-1");
    EXPECT_EQ(client.ProductFolder(), L"C:\\prod");
    EXPECT_EQ(client.UpdaterPipeName(), L"\\\\.\\pipe\\none");
    EXPECT_EQ(client.ApplicationId(), L"app");
    // The parent folder is two levels above the updater executable, with a trailing backslash.
    EXPECT_EQ(client.UpdaterParentFolder(), L"C:\\Program Files\\Vendor\\");
    EXPECT_FALSE(client.HasPipe());
    // Nothing to talk to: notices and progress count as accepted.
    EXPECT_TRUE(client.UpdaterNotice(0x1002, L"x", 0, 0, 5, 1, false));
    client.ResetInstallerProgress();
    EXPECT_TRUE(client.ReportInstallerProgressText(IPC::kInstallMessageProgress, L"1: 0 2: 10 3: 0 4: 0 "));
    EXPECT_EQ(client.InstallerProgress().totalTicks, 0);
    client.ReportError(L"ignored", 1);
    client.DisconnectFromUpdater();
    // Without a pipe nothing is refused and no shutdown block is posted.
    EXPECT_EQ(host.refusals + host.blockShutdownPosts, 0);
}

TEST(UpdaterClient, MissingUpdater) {
    RecordingHost host;
    // Three attempts with short waits keep the failing connect quick.
    IPC::UpdaterClient client(host, IPC::UpdaterTiming{3, 10, 20, 60});
    const std::wstring name = FullName(L"gone");
    EXPECT_FALSE(client.ConnectToUpdater(L"C:\\u.exe", 1, L"", L"C:\\p", name, L""));
    EXPECT_FALSE(client.HasPipe());
    EXPECT_EQ(host.blockShutdownPosts, 0);
    // Opening explicitly throws when the pipe does not exist.
    EXPECT_EQ(FailureOf([&] { client.OpenUpdaterPipe(); }), L"Unable to open named pipe.");
}

}  // namespace
