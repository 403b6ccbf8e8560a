/*
 * Picks either the prerequisite or the package-file lists of the run description, and the matching
 * counter of the RunContext by reference, so moving through a FetchList changes the run's own
 * index.
 */
#include "fetch_list.h"

FetchList::FetchList(RunContext& run, bool prerequisite)
    : prerequisite_(prerequisite),
      index_(prerequisite ? run.prerequisiteIndex : run.fileIndex),
      urls_(prerequisite ? run.description.prerequisites.urls : run.description.files.urls),
      localPaths_(prerequisite ? run.description.prerequisites.localPaths : run.description.files.localPaths),
      digests_(prerequisite ? run.description.prerequisites.digests : run.description.files.digests),
      sha256s_(prerequisite ? run.description.prerequisites.sha256s : run.description.files.sha256s) {}

FetchList FetchList::of_download_task(RunContext& run) {
    return FetchList(run, run.downloadTask.load() == kTaskDownloadPrerequisiteFile);
}

bool FetchList::index_in_range() const {
    return index_ < urls_.size() && index_ < localPaths_.size() && index_ < digests_.size();
}

TaskId FetchList::advance() {
    // With two URLs and index 1, the index becomes 2 and the package-file list returns
    // kTaskRunMsi.
    ++index_;
    if (index_ < urls_.size()) return task();
    return prerequisite_ ? kTaskInstallPrerequisites : kTaskRunMsi;
}
