#include "common_shutdown.h"

#include <objbase.h>

#include "diag_log.h"
#include "engine.h"
#include "launch_state.h"
#include "progress_window.h"
#include "single_instance.h"

namespace {
bool comInitialized = false;  // UI thread only
}  // namespace

void MarkComInitialized() {
    comInitialized = true;
}

void CommonShutdown() {
    auto& state = launch_state();
    ReleaseInstanceAtom();
    CloseEngineStartedEvent();
    if (state.taskbar != nullptr) {
        state.taskbar->Release();
        state.taskbar = nullptr;
    }
    state.taskbarAvailable = false;
    // The clean-up deletes the run's folders: never under a run still working in them.
    if (IDownloadEngine* engine = download_engine()) {
        if (StopEngine())
            engine->Cleanup();
        else
            diag_log(L"the run still works: its folders are left in place");
    }
    // The taskbar is a COM object of this apartment: released before it closes.
    if (comInitialized) {
        comInitialized = false;
        CoUninitialize();
    }
}
