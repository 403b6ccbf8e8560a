// The request callbacks of the engine (window thread): a finished transfer
// is handed back to the task loop by storing the next task.
#include "Bootstrapper.h"

#include <new>

#include "engine_texts.h"
#include "text.h"

void CBootstrapper::StartDownload(const std::wstring& url) {
    // The body is emptied before each transfer so that ProcessResponse never sees an earlier
    // response.
    run_.responseBody.clear();
    HttpRequestRecord record;
    record.url = url;
    record.extraHeaders = L"Accept: */*\r\n";
    // Held across AddRequest, so the request's first callback already finds
    // it as the transfer in flight.
    std::lock_guard<std::mutex> guard(callbackLock_);
    // The id marks the transfer in flight; Callback drops callbacks from any other request.
    currentRequestId_ = AddRequest(record);
}

template <typename Work>
void CBootstrapper::Callback(FCHttpRequest& request, Work&& work) {
    std::lock_guard<std::mutex> guard(callbackLock_);
    // A request the run no longer waits for (cancelled, or from an earlier run).
    if (request.GetRequestId() != currentRequestId_) return;
    // No exception leaves a callback: a failed allocation and any other exception each end the run
    // as a failure with its own text and code.
    try {
        work();
    } catch (const std::bad_alloc&) {
        run_.fail(texts::kNotEnoughMemory, ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        run_.fail(texts::kUnexpectedFailure, ERROR_INTERNAL_ERROR);
    }
}

void CBootstrapper::OnResponseReceived(FCHttpRequest& request) {
    Callback(request, [&] { ResponseReceived(request); });
}

void CBootstrapper::OnRequestFinished(FCHttpRequest& request) {
    Callback(request, [&] { RequestFinished(request); });
}

void CBootstrapper::OnDataReceived(FCHttpRequest& request, int byteCount) {
    Callback(request, [&] { DataReceived(request, byteCount); });
}

void CBootstrapper::ResponseReceived(FCHttpRequest& request) {
    // Only status 0 is handled here: the request is deleted and the run ends with a notice rather
    // than a failure.
    if (request.GetStatusCode() != 0) return;
    DeleteRequest(request.GetRequestId());
    run_.noticeText = texts::kServerNotAvailable;
    run_.raise_finished();
}

void CBootstrapper::DataReceived(FCHttpRequest& request, int byteCount) {
    run_.bytesDone += static_cast<std::uint64_t>(static_cast<std::int64_t>(byteCount));
    // When notice refuses, the request is deleted and no progress is posted.
    if (!run_.notice(IPC::kNoticeDataArrived, L"", false)) {
        DeleteRequest(request.GetRequestId());
        return;
    }
    run_.post_progress();
}

void CBootstrapper::RequestFinished(FCHttpRequest& request) {
    const int status = request.GetStatusCode();
    const std::wstring& url = request.GetUrl();
    switch (status) {
        case 200: {
            request.TakeBody(run_.responseBody);
            const int length = request.GetContentLength();
            // Complete means no transfer failure was flagged and, for a content length of 0, the
            // last read succeeded, else the received bytes equal the length: length 1000 with 900
            // received fails with status 200.
            const bool complete =
                !request.TransferFailed() && ((length == 0 && request.GetLastReadResult()) ||
                                              (length != 0 && length == request.GetReceivedBytes()));
            if (complete) {
                run_.set_task(kTaskProcessResponse);
                return;
            }
            run_.fail(request.GetRangeStart() != 0 ? texts::kDownloadErrorNoRange : texts::kDownloadError,
                      200);
            return;
        }
        case 403:
            // Each refused status reaches fail with the status itself as its code.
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
