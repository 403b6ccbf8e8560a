#include "copy_progress.h"

#include <cstdint>

#include "engine_texts.h"
#include "fetch_list.h"
#include "run_context.h"

namespace {

// The next task after a finished copy, or none when the copy did not come
// from a task that copies.
void copy_ended(RunContext& run, bool prerequisite) {
    const LONG task = run.downloadTask.load();
    if (!prerequisite && task == kTaskDownloadVersionInfo) {
        run.set_task(kTaskReadXml);
        return;
    }
    FetchList list(run, prerequisite);
    if (task != list.task()) {
        run.errorText = texts::kUnsupportedTask;
        run.raise_finished();
    } else if (!list.index_in_range()) {
        run.errorText = texts::kIndexOutOfRange;
        run.raise_finished();
    } else {
        run.set_task(list.advance());
    }
}

DWORD copy_progress(RunContext& run, LONGLONG total, LONGLONG transferred, bool prerequisite) {
    EngineRunState& state = engine_run_state();
    // An empty file may report 0 of 0 more than once (before and after its
    // only chunk); the first such report completes it, later ones are spent.
    if (run.copyCompleted) return PROGRESS_CONTINUE;
    const bool done = total == transferred;
    run.copyCompleted = done;
    std::uint64_t extra = 0;
    if (done)
        run.bytesDone += static_cast<std::uint64_t>(total);
    else
        extra = static_cast<std::uint64_t>(transferred);
    if (run.send_notice(IPC::kNoticeCopyProgress, L"", run.bytesTotal.load(), run.bytesDone.load() + extra,
                        prerequisite))
        run.post_progress();
    else
        run.raise_finished();

    if (state.finished.load()) return PROGRESS_CANCEL;
    if (done) {
        copy_ended(run, prerequisite);
        return PROGRESS_CONTINUE;
    }
    return state.cancelRequest.load() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

DWORD CALLBACK package_copy_progress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER,
                                     LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
    return copy_progress(*static_cast<RunContext*>(data), total.QuadPart, transferred.QuadPart, false);
}

DWORD CALLBACK prerequisite_copy_progress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER,
                                          LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
    return copy_progress(*static_cast<RunContext*>(data), total.QuadPart, transferred.QuadPart, true);
}

}  // namespace

LPPROGRESS_ROUTINE copy_progress_routine(bool prerequisite) {
    return prerequisite ? &prerequisite_copy_progress : &package_copy_progress;
}
