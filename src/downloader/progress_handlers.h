#pragma once
// The progress window's handlers that live in units of their own; all run
// on the window thread.
#include <windows.h>

// WM_DL_STARTED: the bar turns to a marquee unless the window is hidden.
void on_started(HWND window);
// WM_DL_PROGRESS: done and total of the current file (total 0 or less: unknown).
void on_progress(HWND window, WPARAM wParam, LPARAM lParam);
// WM_DL_DOWNLOAD_FAILED and WM_DL_TASK_FAILED: wParam owns the engine's text
// (new[], may be null), lParam is the task.
void on_download_failed(WPARAM wParam, LPARAM lParam);
void on_task_failed(WPARAM wParam, LPARAM lParam);

// Asks the run to stop and waits for it (bounded by the finish wait).
void wait_for_engine();
// wait_for_engine, then closes the main window.
void stop_and_close();
