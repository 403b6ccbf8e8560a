#pragma once
// One end of a message-mode named pipe; each message is one typed buffer
// (Buffers.h).
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "Buffers.h"
#include "unique_handle.h"
#include "wexception.h"

namespace IPC {

// One end of a named pipe in message mode. Created on the heap; the
// destructor closes the handle.
class Pipe {
public:
    // client = true opens an existing pipe (appending "_EPM" inside an
    // AppContainer); client = false creates a server instance and returns
    // only once a client connected. Throws wexception.
    Pipe(const std::wstring& name, bool client);
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Receives one whole message, reassembled from 1024-byte chunks.
    InputBuffer Read();
    // Sends the buffer as one message.
    void Write(const OutputBuffer& buffer);

    HANDLE Handle() const noexcept { return handle_.get(); }

    // Wakes a server constructor blocked on `name` and makes it fail with
    // "The pipe terminated.". The request stays in force until
    // ResumeListening, so a listener between two instances stops too.
    static void StopListening(const std::wstring& name);
    // Clears a stop request; a listener calls it before its first instance.
    static void ResumeListening();
    // True while a server constructor waits for a client (for tests and
    // for the listener's owner).
    static bool ServerWaiting();

private:
    void OpenClient(std::wstring name);
    void CreateServer(const std::wstring& name);

    unique_file handle_;
};

// True when the process token runs inside an AppContainer.
bool InAppContainer();

// Failure texts of the pipe layer.
// "<base> (Error code: <code>)"
std::wstring ConnectFailureText(std::wstring_view base, DWORD code);
// "<base trimmed, one final full stop dropped> (HRESULT = <code>)." or "<base>."
std::wstring FormattedFailureText(std::wstring_view base, DWORD code);

namespace detail {
// Waits for a client on a fresh server instance. A client that connected
// between CreateNamedPipeW and this call (ERROR_PIPE_CONNECTED) counts as
// connected. Returns false with the last error set otherwise.
bool WaitForClient(HANDLE pipe);

// How the client end opens the pipe: CreateFileW unless a test records the
// call (Wine ignores the impersonation level a client asks for, so tests
// look at the request itself).
using OpenPipeFunction = HANDLE(WINAPI*)(LPCWSTR name, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                                         HANDLE templateFile);
extern OpenPipeFunction openPipe;
}  // namespace detail

}  // namespace IPC
