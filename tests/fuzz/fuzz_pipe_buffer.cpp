// The typed pipe buffers and the downloader pipe's request parser over an
// arbitrary received message. The first byte is a script of typed reads,
// two bits each, so mismatched types and retries on a pending type are
// reached as well; every string read goes through an output buffer and must
// read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Buffers.h"
#include "RequestHandler.h"
#include "fuzz_input.h"

namespace {

void RoundTrip(const std::wstring& text) {
    IPC::OutputBuffer out;
    out.WriteString(text).WriteInt32(7).WriteBool(true);
    IPC::InputBuffer in(out.Bytes());
    if (in.ReadString() != text || in.ReadInt32() != 7 || !in.ReadBool() || in.Position() != in.Size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned script = data[0];
    const std::string message(Bytes(data + 1, size - 1));

    IPC::InputBuffer buffer(message);
    for (int step = 0; step < 4; ++step) {
        try {
            switch ((script >> (2 * step)) & 3) {
                case 0:
                    (void)buffer.ReadInt32();
                    break;
                case 1:
                    RoundTrip(buffer.ReadString());
                    break;
                default:
                    (void)buffer.ReadBool();
                    break;
            }
        } catch (const wexception&) {
            // A short or mistyped value: the next read tries again.
        }
        if (buffer.Position() > buffer.Size()) std::abort();
    }

    IPC::InputBuffer request(message);
    try {
        bool matched = false;
        IPC::OutputBuffer reply = IPC::AnswerRequest(request, L"{A1B2}", matched);
        // An empty reply for other ids, else one bool that says whether the token matched.
        const std::string& bytes = reply.Bytes();
        if (bytes.empty() ? matched : bytes.size() != 5 || (bytes[4] != 0) != matched) std::abort();
    } catch (const wexception&) {
        // A malformed request closes its connection in the product.
    }
    return 0;
}
