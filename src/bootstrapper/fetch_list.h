#pragma once
// The list being fetched: the package files or the prerequisites, seen
// through one shape so that the download and copy steps need not ask which.
#include <cstdint>
#include <string>
#include <vector>

#include "run_context.h"

class FetchList {
public:
    FetchList(RunContext& run, bool prerequisite);
    // The list the task of the transfer or copy in flight fetches.
    static FetchList of_download_task(RunContext& run);

    bool prerequisite() const { return prerequisite_; }
    // The task that fetches this list.
    TaskId task() const { return prerequisite_ ? kTaskDownloadPrerequisiteFile : kTaskDownloadFile; }
    bool empty() const { return urls_.empty(); }
    std::uint32_t index() const { return index_; }
    // The current index addresses an entry of all three lists.
    bool index_in_range() const;
    const std::wstring& url() const { return urls_[index_]; }
    const std::wstring& local_path(std::uint32_t index) const { return localPaths_[index]; }
    const std::wstring& digest(std::uint32_t index) const { return digests_[index]; }
    // The listed SHA-256 digest; empty when none was listed.
    const std::wstring& sha256(std::uint32_t index) const {
        static const std::wstring none;
        return index < sha256s_.size() ? sha256s_[index] : none;
    }
    // Moves to the next entry and names the task to run next: the one that
    // fetches it, or the one that installs what was fetched after the last.
    TaskId advance();

private:
    bool prerequisite_;
    std::uint32_t& index_;
    const std::vector<std::wstring>& urls_;
    const std::vector<std::wstring>& localPaths_;
    const std::vector<std::wstring>& digests_;
    const std::vector<std::wstring>& sha256s_;
};
