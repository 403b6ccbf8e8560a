// The process-wide updater link, installed by whoever provides it.
#include "updater_link.h"

namespace {
IUpdaterLink* g_updater = nullptr;
}  // namespace

IUpdaterLink* updater_link() {
    return g_updater;
}
void set_updater_link(IUpdaterLink* link) {
    g_updater = link;
}
