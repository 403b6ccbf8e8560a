#pragma once
// The answer to one request on the downloader pipe, without the side effect
// on the pipe event (PipeListener sets it). Pure logic, so the request
// parser also builds and runs on a fuzzing host.
#include <string_view>

#include "Buffers.h"

namespace IPC {

// SetupCompleted (id 0) answers whether its token equals componentCodes in
// any case (matched tells the caller); any other id gets an empty reply. A
// malformed request throws wexception.
OutputBuffer AnswerRequest(InputBuffer& request, std::wstring_view componentCodes, bool& matched);

}  // namespace IPC
