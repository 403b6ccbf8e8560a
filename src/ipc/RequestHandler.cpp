/*
 * Reads the int32 id first; any id other than SetupCompleted returns before the token is read,
 * leaving matched false and the reply empty.
 */
#include "RequestHandler.h"

#include <string>

#include "Protocol.h"
#include "text.h"

namespace IPC {

OutputBuffer AnswerRequest(InputBuffer& request, std::wstring_view componentCodes, bool& matched) {
    matched = false;
    OutputBuffer reply;
    if (request.ReadInt32() != kRequestSetupCompleted) return reply;
    const std::wstring token = request.ReadString();
    matched = iequals(token, componentCodes);
    reply.WriteBool(matched);
    return reply;
}

}  // namespace IPC
