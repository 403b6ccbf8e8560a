// The process-wide engine, installed by whoever provides it.
#include "engine.h"

namespace {
IDownloadEngine* g_engine = nullptr;
}  // namespace

IDownloadEngine* download_engine() {
    return g_engine;
}

void set_download_engine(IDownloadEngine* engine) {
    g_engine = engine;
}
