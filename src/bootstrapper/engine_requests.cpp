// The request callbacks of the engine (window thread): a finished transfer
// is handed back to the task loop by storing the next task.
#include "Bootstrapper.h"
#include "engine_texts.h"
#include "text.h"

void CBootstrapper::StartDownload(const std::wstring& url) {
    run_.responseBody.clear();
    HttpRequestRecord record;
    record.url = url;
    record.extraHeaders = L"Accept: */*\r\n";
    currentRequestId_ = AddRequest(record);
}

void CBootstrapper::OnResponseReceived(FCHttpRequest& request) {
    if (request.GetStatusCode() != 0) return;
    DeleteRequest(request.GetRequestId());
    run_.noticeText = texts::kServerNotAvailable;
    run_.raise_finished();
}

void CBootstrapper::OnDataReceived(FCHttpRequest& request, int byteCount) {
    run_.bytesDone += static_cast<std::uint64_t>(static_cast<std::int64_t>(byteCount));
    if (!run_.notice(IPC::kNoticeDataArrived, L"", false)) {
        DeleteRequest(request.GetRequestId());
        return;
    }
    run_.post_progress();
}

void CBootstrapper::OnRequestFinished(FCHttpRequest& request) {
    const int status = request.GetStatusCode();
    const std::wstring& url = request.GetUrl();
    switch (status) {
        case 200: {
            request.TakeBody(run_.responseBody);
            const int length = request.GetContentLength();
            const bool complete = (length == 0 && request.GetLastReadResult()) ||
                                  (length != 0 && length == request.GetReceivedBytes());
            if (complete) {
                run_.set_task(kTaskProcessResponse);
                return;
            }
            run_.fail(request.GetRangeStart() != 0 ? texts::kDownloadErrorNoRange : texts::kDownloadError,
                      200);
            return;
        }
        case 403:
            run_.fail(texts::kForbiddenPrefix + url, 403);
            return;
        case 404:
            run_.fail(format(texts::kNotFound, url.c_str()), 404);
            return;
        case 407:
            run_.fail(texts::kProxyAuthenticationPrefix + url, 407);
            return;
        default:
            run_.fail(format(texts::kDownloadStatus, status, url.c_str()), status);
    }
}
