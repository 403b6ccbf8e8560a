#pragma once
// Request ids of the pipe conversations. Every request starts with its id
// (int32); the fields that follow are listed in docs/updater-protocol.md.
#include <cstdint>

namespace IPC {

// Request ids; each request starts with its id as an int32.
enum RequestId : std::int32_t {
    kRequestSetupCompleted = 0,
    kRequestConnect = 3,
    kRequestDisconnect = 4,
    kRequestNotice = 5,
    kRequestErrorReport = 6,
    kRequestInstallerProgress = 12,
};

// Kinds of the notices the engine sends in a kRequestNotice request.
enum UpdaterNoticeKind : std::uint32_t {
    kNoticeDataArrived = 0x0000,
    kNoticeCopyProgress = 0x0001,
    kNoticeHostsStillRunning = 0x0005,
    kNoticeInstallEnded = 0x0007,
    kNoticeInstallStarts = 0x0008,
    kNoticeDownloadStarts = 0x1000,
    kNoticeCopyStarts = 0x1001,
    kNoticeReadingDescription = 0x1002,
    kNoticeInstallStepStarts = 0x1003,
    kNoticeRemovalStarts = 0x1004,
    kNoticeHostsRunning = 0x1005,
    kNoticeRelaunchStarts = 0x1006,
    kNoticeDownloadPlaced = 0x2000,
    kNoticeCopyPlaced = 0x2001,
    kNoticeDescriptionRead = 0x2002,
    kNoticeInstallStepDone = 0x2003,
    kNoticeRemovalEnded = 0x2004,
    kNoticeHostsClosed = 0x2005,
    kNoticeRelaunchEnded = 0x2006,
    // The updater service starts the host application itself.
    kNoticeRelaunchByService = 0x10001006,
};

}  // namespace IPC
