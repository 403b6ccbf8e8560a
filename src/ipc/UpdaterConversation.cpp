/*
 * Keeps one client pipe to the updater and sends each request through two layers of repetition.
 * Each public operation but Transact builds its request in a lambda that Retry runs up to
 * timing_.attempts times. Each run reaches TransactLocked under exchangeLock_, which after a
 * failed write or read waits, reopens the pipe and sends once more. A reopen that fails within its
 * budget drops pipe_ and throws UpdaterGone, which ends Retry at once. ConnectToUpdater has to run
 * first, since it stores the pipe name and opens the pipe; the notice, report and disconnect calls
 * return their default while no pipe is held.
 */
#include "UpdaterConversation.h"

#include <shlwapi.h>

#include "diag_log.h"
#include "ipc_texts.h"

namespace IPC {

namespace {

std::mutex& ReasonLock() {
    static std::mutex lock;
    return lock;
}

std::wstring& ReasonStorage() {
    static std::wstring reason;
    return reason;
}

void StoreShutdownBlockReason(std::wstring reason) {
    std::lock_guard<std::mutex> guard(ReasonLock());
    ReasonStorage() = std::move(reason);
}

// The folder above the updater's own folder.
std::wstring ParentOfUpdaterFolder(const std::wstring& updaterPath) {
    std::size_t slash = updaterPath.rfind(L'\\');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : updaterPath.substr(0, slash);
    wchar_t joined[MAX_PATH] = {};
    if (folder.size() >= MAX_PATH || !PathCombineW(joined, folder.c_str(), L"..\\"))
        return folder + L"\\..\\";
    return joined;
}

}  // namespace

std::wstring ShutdownBlockReason() {
    std::lock_guard<std::mutex> guard(ReasonLock());
    return ReasonStorage();
}

UpdaterClient::UpdaterClient(UpdaterHost& host, UpdaterTiming timing) : host_(host), timing_(timing) {}

bool UpdaterClient::HasPipe() const {
    std::lock_guard<std::mutex> guard(exchangeLock_);
    return pipe_ != nullptr;
}

std::int64_t UpdaterClient::WindowValue() const {
    // Keeps the low 32 bits of the handle and sign-extends them: 0xFFFF1234 becomes the int32
    // -60876 and then the int64 0xFFFFFFFFFFFF1234.
    auto value = reinterpret_cast<std::intptr_t>(host_.ProgressWindow());
    return static_cast<std::int64_t>(static_cast<std::int32_t>(value));
}

namespace {

// The pipe could not be reopened within its budget: the updater is gone.
struct UpdaterGone {};

}  // namespace

// Sleeps only between attempts, so with the defaults 10 attempts mean 9 waits of 100 ms on top of
// each attempt's own time. A non-positive attempts count runs nothing and returns false with last
// error 0.
template <typename Attempt>
bool UpdaterClient::Retry(Attempt&& attempt) {
    DWORD failure = ERROR_SUCCESS;
    for (int i = 0; i < timing_.attempts; ++i) {
        if (i > 0) Sleep(timing_.retryWaitMs);
        try {
            attempt();
            return true;
        } catch (const UpdaterGone&) {
            // The reopen budget is spent once per exchange, not per attempt;
            // the last error is that of the failed open.
            return false;
        } catch (...) {
            // Any other failure, also a malformed reply: try the same request again.
            failure = GetLastError();
        }
    }
    // The caller sees the code of the last failure, not what the waits left.
    SetLastError(failure);
    return false;
}

void UpdaterClient::ReopenLocked() {
    try {
        pipe_ = OpenUpdaterPipe();
    } catch (const wexception&) {
        // Dropped, so that later exchanges return at once instead of
        // waiting out the budget again.
        const DWORD code = GetLastError();
        pipe_.reset();
        SetLastError(code);
        throw UpdaterGone{};
    }
}

std::shared_ptr<Pipe> UpdaterClient::OpenUpdaterPipe() {
    // One immediate attempt, then one every reopenWaitMs until reopenBudgetMs is used up: with
    // 5000 and 500 the loop runs 10 times, so 11 opens in all with 5 s of sleeping.
    try {
        return std::make_shared<Pipe>(updaterPipeName_, true);
    } catch (const wexception&) {
    }
    for (int budget = timing_.reopenBudgetMs; budget > 0; budget -= static_cast<int>(timing_.reopenWaitMs)) {
        Sleep(timing_.reopenWaitMs);
        try {
            return std::make_shared<Pipe>(updaterPipeName_, true);
        } catch (const wexception&) {
        }
    }
    throw wexception(texts::kPipeOpenFailed);
}

// Caller holds exchangeLock_. A missing pipe throws into the same catch as a failed write or read,
// so it too leads to one reopen and a second send; failures of that second send, and the
// UpdaterGone of a failed reopen, reach the caller.
void UpdaterClient::TransactLocked(const OutputBuffer& request, InputBuffer& reply) {
    try {
        if (!pipe_) throw wexception(texts::kPipeDisconnected);
        pipe_->Write(request);
        reply = pipe_->Read();
        return;
    } catch (...) {
        // The updater may have closed its end; reconnect once below.
    }
    Sleep(timing_.retryWaitMs);
    ReopenLocked();
    pipe_->Write(request);
    reply = pipe_->Read();
}

void UpdaterClient::Exchange(const OutputBuffer& request, InputBuffer& reply) {
    // The lock spans write, read and reopen, so requests from two threads cannot interleave their
    // messages or replies on the one pipe.
    std::lock_guard<std::mutex> guard(exchangeLock_);
    TransactLocked(request, reply);
}

void UpdaterClient::Transact(const OutputBuffer& request, InputBuffer& reply) {
    // Exchange lets UpdaterGone escape for Retry; callers outside a retry loop get it as a
    // wexception with the open-failure text instead.
    try {
        Exchange(request, reply);
    } catch (const UpdaterGone&) {
        throw wexception(texts::kPipeOpenFailed);
    }
}

bool UpdaterClient::ConnectToUpdater(const std::wstring& updaterPath, DWORD updaterProcessId,
                                     const std::wstring& sid, const std::wstring& productFolder,
                                     const std::wstring& pipeName, const std::wstring& applicationId) {
    updaterPath_ = updaterPath;
    updaterProcessId_ = updaterProcessId;
    updaterSid_ = sid;
    productFolder_ = productFolder;
    updaterPipeName_ = pipeName;
    applicationId_ = applicationId;
    if (!updaterPath_.empty()) updaterParentFolder_ = ParentOfUpdaterFolder(updaterPath_);
    if (!host_.UpdaterMode()) return false;

    bool accepted = false;
    std::wstring reason;
    // Locks for itself rather than calling Exchange, because on the first attempt no pipe exists
    // yet and ReopenLocked opens it under the same lock; a failed open there ends the connect with
    // no further attempts.
    bool done = Retry([&] {
        std::lock_guard<std::mutex> guard(exchangeLock_);
        if (!pipe_) ReopenLocked();
        OutputBuffer request;
        request.WriteInt32(kRequestConnect)
            .WriteString(updaterPipeName_)
            .WriteInt64(WindowValue())
            .WriteUInt32(GetCurrentProcessId());
        InputBuffer reply;
        TransactLocked(request, reply);
        accepted = reply.ReadBool();
        if (accepted) reason = reply.ReadString();
    });
    diag_log(L"updater connect: %s", !done ? L"no answer" : accepted ? L"accepted" : L"refused");
    if (!done) return false;  // the last error tells why no exchange completed
    if (!accepted) {
        // The updater answered: whatever the pipe calls left in the last
        // error says nothing about the refusal.
        SetLastError(ERROR_SUCCESS);
        return false;
    }
    StoreShutdownBlockReason(std::move(reason));
    host_.ShutdownBlockReasonArrived();
    return true;
}

bool UpdaterClient::UpdaterNotice(std::uint32_t kind, const std::wstring& text, std::int64_t bytesTotal,
                                  std::int64_t bytesDone, std::uint32_t totalSteps,
                                  std::uint32_t completedSteps, bool prerequisite) {
    // Without a pipe, also after ReopenLocked dropped it, notices count as accepted and nothing is
    // sent.
    if (!host_.UpdaterMode() || !HasPipe()) return true;
    bool goOn = true;
    std::optional<bool> relaunch;
    bool done = Retry([&] {
        OutputBuffer request;
        request.WriteInt32(kRequestNotice)
            .WriteUInt32(kind)
            .WriteString(text)
            .WriteInt64(bytesTotal)
            .WriteInt64(bytesDone)
            .WriteUInt32(totalSteps)
            .WriteUInt32(completedSteps)
            .WriteBool(prerequisite);
        InputBuffer reply;
        Exchange(request, reply);
        relaunch.reset();
        goOn = reply.ReadBool();
        // Only an accepted notice of a kind that may restart applications
        // carries the relaunch answer.
        if (goOn && (kind & 5) != 0) relaunch = reply.ReadBool();
    });
    diag_log(L"updater notice 0x%x: %s", kind, !done ? L"no answer" : goOn ? L"go on" : L"stop");
    // An unanswered notice counts as go on and the host is told nothing.
    if (!done) return true;
    if (!goOn) {
        host_.NoticeRefused();
        return false;
    }
    if (relaunch) host_.RelaunchAnswered(*relaunch);
    return true;
}

void UpdaterClient::ReportError(const std::wstring& message, std::uint32_t code) {
    if (!host_.UpdaterMode() || !HasPipe()) return;
    const bool done = Retry([&] {
        OutputBuffer request;
        request.WriteInt32(kRequestErrorReport).WriteString(message).WriteUInt32(code);
        InputBuffer reply;
        Exchange(request, reply);
    });
    diag_log(L"updater error report (code %u): %s", code, done ? L"answered" : L"no answer");
}

void UpdaterClient::DisconnectFromUpdater() {
    if (!host_.UpdaterMode() || !HasPipe()) return;
    bool done = Retry([&] {
        OutputBuffer request;
        request.WriteInt32(kRequestDisconnect).WriteString(updaterPipeName_).WriteInt64(WindowValue());
        InputBuffer reply;
        Exchange(request, reply);
    });
    diag_log(L"updater disconnect: %s", done ? L"answered" : L"no answer");
    // The pipe is kept when no attempt was answered, unless a failed reopen already dropped it.
    if (done) {
        std::lock_guard<std::mutex> guard(exchangeLock_);
        pipe_.reset();
    }
}

void UpdaterClient::ResetInstallerProgress() {
    progress_ = InstallerProgressState{};
}

bool UpdaterClient::ReportInstallerProgress(std::uint32_t kind, unsigned long record) {
    if (!host_.UpdaterMode() || !HasPipe()) return true;
    return ReportInstallerProgressText(kind, FormatInstallerRecord(installerHandle_, record));
}

bool UpdaterClient::ReportInstallerProgressText(std::uint32_t kind, std::optional<std::wstring> recordText) {
    if (!host_.UpdaterMode() || !HasPipe()) return true;
    std::optional<ProgressReport> report = TranslateInstallerMessage(progress_, kind, std::move(recordText));
    // No report from the translation means nothing is sent for this message and the run goes on.
    if (!report) return true;
    bool answer = true;
    bool done = Retry([&] {
        OutputBuffer request;
        request.WriteInt32(kRequestInstallerProgress)
            .WriteBool(mainPackage_)
            .WriteUInt32(report->kind)
            .WriteString(report->text)
            .WriteUInt32(static_cast<std::uint32_t>(progress_.totalTicks))
            .WriteUInt32(static_cast<std::uint32_t>(progress_.reportedPosition))
            .WriteUInt32(static_cast<std::uint32_t>(progress_.step));
        InputBuffer reply;
        Exchange(request, reply);
        answer = reply.ReadBool();
    });
    diag_log(L"updater installer progress 0x%x: %s", report->kind,
             !done    ? L"no answer"
             : answer ? L"go on"
                      : L"stop");
    // An unanswered report counts as go on, like an unanswered notice.
    return done ? answer : true;
}

}  // namespace IPC
