/*
 * Wraps one named-pipe handle in message mode for either end of a connection. A client opens an
 * existing pipe with identification-only impersonation and waits once if all instances are busy. A
 * server creates a new instance under a descriptor built from the caller's token and then blocks
 * until a client connects. Process-wide listening state lets another thread cancel that block:
 * StopListening sets a flag and, if a server is waiting, connects to the pipe itself.
 * ResumeListening must then run before a new server can be created.
 */
#include "Pipe.h"

#include <versionhelpers.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "text.h"
#include "unique_handle.h"
#include "ipc_texts.h"

namespace IPC {

namespace {

constexpr DWORD kChunkSize = 1024;
constexpr DWORD kBusyWaitMs = 3000;
constexpr DWORD kStopCallTimeoutMs = 10000;

[[noreturn]] void Fail(const wchar_t* text) {
    throw wexception(text);
}

// Process-wide listening state. The lock guards only these two members and
// is never held across a blocking pipe call.
struct ListeningState {
    std::mutex lock;
    HANDLE waiting = nullptr;  // the server instance blocked in ConnectNamedPipe
    bool stop = false;         // set by StopListening, cleared by ResumeListening
};

ListeningState& listening() {
    static ListeningState state;
    return state;
}

}  // namespace

// ---- failure texts ----

std::wstring ConnectFailureText(std::wstring_view base, DWORD code) {
    return std::wstring(base) + L" (Error code: " + format(L"%lu", code) + L")";
}

// After trim, one trailing period is dropped so the code sits before the final period, and a code
// of 0 adds nothing. For example, "Failed." with 2 becomes "Failed (HRESULT = 2).".
std::wstring FormattedFailureText(std::wstring_view base, DWORD code) {
    std::wstring text = trim(base);
    if (!text.empty() && text.back() == L'.') text.pop_back();
    if (code != 0) text += L" (HRESULT = " + format(L"%lu", code) + L")";
    return text + L".";
}

// ---- AppContainer ----

bool InAppContainer() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    unique_kernel_handle token(raw);
    constexpr auto kAppContainerSidClass = static_cast<TOKEN_INFORMATION_CLASS>(31);
    DWORD size = 0;
    // Any failure to open or query the token counts as not being in an AppContainer. The first
    // query only measures the buffer and must fail with ERROR_INSUFFICIENT_BUFFER. The leading
    // pointer-sized field of the result is then read as a SID pointer, and a non-null value means
    // the token carries one.
    if (GetTokenInformation(token.get(), kAppContainerSidClass, nullptr, 0, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(void*))
        return false;
    std::vector<unsigned char> info(size, 0);
    if (!GetTokenInformation(token.get(), kAppContainerSidClass, info.data(), size, &size)) return false;
    PSID sid = nullptr;
    std::memcpy(&sid, info.data(), sizeof sid);
    return sid != nullptr;
}

// ---- server security ----

namespace {

// Owner of the descriptor handed to CreateNamedPipeW: the caller (full
// access) and the local Users group (read and write), nothing else.
class ServerSecurity {
public:
    ServerSecurity() { built_ = Build(); }
    SECURITY_DESCRIPTOR* Descriptor() { return built_ ? &descriptor_ : nullptr; }

private:
    bool Build() {
        HANDLE raw = nullptr;
        // A thread's impersonation token is preferred, so the full-access entry names the user the
        // thread acts for; the process token is the fallback.
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) &&
            !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
            return false;
        unique_kernel_handle token(raw);
        DWORD size = 0;
        // This call only measures the buffer, so its result is ignored. A size smaller than
        // TOKEN_USER means nothing usable came back.
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        if (size < sizeof(TOKEN_USER)) return false;
        userInfo_.assign(size, 0);
        if (!GetTokenInformation(token.get(), TokenUser, userInfo_.data(), size, &size)) return false;
        PSID user = reinterpret_cast<TOKEN_USER*>(userInfo_.data())->User.Sid;

        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0,
                                      0, 0, users_.put()))
            return false;

        // ACL header and two ACE headers with their masks take 24 bytes.
        DWORD aclSize = GetLengthSid(user) + GetLengthSid(users_.get()) + 24;
        // The ACL is kept in a member because the absolute descriptor only points at it, so the
        // ServerSecurity object must outlive CreateNamedPipeW.
        acl_.assign(aclSize, 0);
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        return InitializeAcl(acl, aclSize, ACL_REVISION) &&
               AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user) &&
               AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE, users_.get()) &&
               InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    }

    bool built_ = false;
    std::vector<unsigned char> userInfo_;
    unique_sid users_;
    std::vector<unsigned char> acl_;  // DWORD-aligned by the allocator
    SECURITY_DESCRIPTOR descriptor_{};
};

void SetMessageReadMode(HANDLE pipe) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        DWORD code = GetLastError();
        throw wexception(FormattedFailureText(texts::kPipeStateStem, code));
    }
}

}  // namespace

namespace detail {
OpenPipeFunction openPipe = &CreateFileW;

// If a client connects between CreateNamedPipeW and this call, ConnectNamedPipe fails with
// ERROR_PIPE_CONNECTED, and that still counts as connected.
bool WaitForClient(HANDLE pipe) {
    if (ConnectNamedPipe(pipe, nullptr)) return true;
    return GetLastError() == ERROR_PIPE_CONNECTED;
}
}  // namespace detail

// ---- Pipe ----

Pipe::Pipe(const std::wstring& name, bool client) {
    if (client)
        OpenClient(name);
    else
        CreateServer(name);
}

void Pipe::OpenClient(std::wstring name) {
    if (InAppContainer()) name += L"_EPM";
    // Whoever serves this name may learn who we are but never act as us:
    // the downloader runs elevated.
    constexpr DWORD kIdentificationOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    auto open = [&] {
        handle_.reset(detail::openPipe(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       kIdentificationOnly, nullptr));
    };
    open();
    // Only a busy pipe is retried, and only once, after waiting up to 3000 ms for a free instance.
    // If another client takes that instance first, the second open fails as usual.
    if (!handle_ && GetLastError() == ERROR_PIPE_BUSY) {
        if (!WaitNamedPipeW(name.c_str(), kBusyWaitMs)) Fail(texts::kPipeBusy);
        open();
    }
    if (!handle_) {
        DWORD code = GetLastError();
        throw wexception(ConnectFailureText(texts::kPipeConnectStem, code));
    }
    SetMessageReadMode(handle_.get());
}

void Pipe::CreateServer(const std::wstring& name) {
    ServerSecurity security;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    if (IsWindowsVistaOrGreater()) attributes.lpSecurityDescriptor = security.Descriptor();

    handle_.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, kChunkSize, kChunkSize, 0, &attributes));
    if (!handle_) {
        DWORD code = GetLastError();
        throw wexception(ConnectFailureText(texts::kPipeConnectStem, code));
    }
    SetMessageReadMode(handle_.get());

    auto& state = listening();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // The check and the publishing of the handle share one lock. StopListening therefore
        // either sees this instance waiting and wakes it, or set stop first, in which case this
        // call gives up before blocking.
        if (state.stop) {
            handle_.reset();
            Fail(texts::kPipeTerminated);
        }
        state.waiting = handle_.get();
    }
    bool connected = detail::WaitForClient(handle_.get());
    DWORD code = GetLastError();
    bool stop = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.waiting = nullptr;
        stop = state.stop;
    }
    if (stop) {
        // Close at once: the waker's CallNamedPipeW returns only when this
        // instance goes away.
        handle_.reset();
        Fail(texts::kPipeTerminated);
    }
    if (!connected) {
        handle_.reset();
        throw wexception(FormattedFailureText(texts::kClientConnectStem, code));
    }
}

// The flag is set even when no server is waiting, so every server created later fails at once
// until ResumeListening runs.
void Pipe::StopListening(const std::wstring& name) {
    auto& state = listening();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.stop = true;
        if (!state.waiting) return;
    }
    // The message only releases the blocked ConnectNamedPipe; nobody reads it.
    wchar_t message[] = L"Exit";
    char reply[kChunkSize];
    DWORD got = 0;
    // Connecting as a client ends the server's ConnectNamedPipe. The reply is discarded, and the
    // call gives up after 10000 ms.
    CallNamedPipeW(name.c_str(), message, sizeof message, reply, sizeof reply, &got, kStopCallTimeoutMs);
}

void Pipe::ResumeListening() {
    auto& state = listening();
    std::lock_guard<std::mutex> guard(state.lock);
    state.stop = false;
}

bool Pipe::ServerWaiting() {
    auto& state = listening();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.waiting != nullptr;
}

InputBuffer Pipe::Read() {
    std::string bytes;
    char chunk[kChunkSize];
    for (;;) {
        DWORD got = 0;
        // In message mode, a message longer than the chunk makes ReadFile fail with
        // ERROR_MORE_DATA once the chunk is full, so chunks are appended until a read succeeds.
        // For example, a 2500-byte message arrives as 1024, 1024 and 452 bytes.
        BOOL ok = ReadFile(handle_.get(), chunk, kChunkSize, &got, nullptr);
        DWORD code = ok ? 0 : GetLastError();
        bytes.append(chunk, got);
        if (ok) break;
        if (code == ERROR_MORE_DATA) continue;
        if (code == ERROR_BROKEN_PIPE) Fail(texts::kPipeDisconnected);
        throw wexception(texts::kPipeReadErrorPrefix + format(L"%lu", code));
    }
    return InputBuffer(std::move(bytes));
}

void Pipe::Write(const OutputBuffer& buffer) {
    const std::string& bytes = buffer.Bytes();
    DWORD written = 0;
    // The whole message goes out in a single WriteFile, so the reader receives it as one message.
    if (!WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        Fail(texts::kPipeWriteFailed);
}

}  // namespace IPC
