#pragma once
// Typed message buffers: a message is a flat run of values, each a
// little-endian int32 type code followed by its payload (int32 0, UTF-16
// string 2, int64 3, uint32 4, bool 5). There is no header: the pipe
// message boundary is the message. Pure logic, no Windows calls, so the
// parser also builds and runs on a fuzzing host.
#include <cstdint>
#include <string>
#include <string_view>

#include "wexception.h"

namespace IPC {

// Wire type codes.
enum TypeCode : std::int32_t {
    kTypeInt32 = 0,
    kTypeString = 2,
    kTypeInt64 = 3,
    kTypeUInt32 = 4,
    kTypeBool = 5,
};

// Appends typed values; every write returns the buffer so writes chain.
class OutputBuffer {
public:
    OutputBuffer& WriteInt32(std::int32_t value);
    OutputBuffer& WriteString(std::wstring_view text);
    OutputBuffer& WriteInt64(std::int64_t value);
    OutputBuffer& WriteUInt32(std::uint32_t value);
    OutputBuffer& WriteBool(bool value);

    // The accumulated message, sent whole by Pipe::Write.
    const std::string& Bytes() const noexcept { return bytes_; }

private:
    void Append(const void* data, std::size_t size);
    std::string bytes_;
};

// Reads typed values from the bytes of one received message, front to back.
// A read whose type differs throws and keeps that type pending, so the
// caller may retry the same value with another expected type.
class InputBuffer {
public:
    InputBuffer() = default;
    explicit InputBuffer(std::string bytes) : bytes_(std::move(bytes)) {}

    std::int32_t ReadInt32();
    std::wstring ReadString();
    bool ReadBool();

    std::size_t Position() const noexcept { return position_; }
    std::size_t Size() const noexcept { return bytes_.size(); }
    bool TypePending() const noexcept { return typePending_; }

private:
    void ExpectType(std::int32_t expected);
    void ReadRaw(void* target, std::size_t size);

    std::string bytes_;
    std::size_t position_ = 0;
    std::int32_t pendingType_ = 0;
    bool typePending_ = false;
};

}  // namespace IPC
