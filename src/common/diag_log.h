#pragma once
// The opt-in diagnostic log ("/log=<file>"): one time-stamped line per step,
// from any thread. Without an open log every call returns at once.
#include <string>

// Opens `path` for appending; false when it cannot be opened, and the run
// goes on without a log. A second call while a log is open changes nothing.
bool open_diag_log(const std::wstring& path);

// Closes the log; later lines are dropped.
void close_diag_log();

bool diag_log_enabled();

// Appends "YYYY-MM-DD hh:mm:ss.mmm <text>" as one UTF-8 line, line breaks in
// the text turned into spaces. Keeps the caller's last-error value and
// never throws, so it may be called from system callbacks.
void diag_log(const wchar_t* pattern, ...) noexcept;
