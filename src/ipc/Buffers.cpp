/*
 * Turns values into one message's bytes and back using the shared type codes. OutputBuffer appends
 * a 4-byte code and then the raw payload; InputBuffer reads the code, checks it against the type
 * the caller asked for, and then copies the payload out. Every failure, whether an allocation
 * while writing or a short or mistyped read, becomes a wexception that carries one of the texts
 * strings. Values are copied in host byte order, and strings always travel as 16-bit units
 * whatever the width of wchar_t.
 */
#include "Buffers.h"

#include <cstring>

#include "ipc_texts.h"

namespace IPC {

namespace {

[[noreturn]] void Fail(const wchar_t* text) {
    throw wexception(text);
}

}  // namespace

// ---- OutputBuffer ----

void OutputBuffer::Append(const void* data, std::size_t size) {
    // Allocation failures from std::string become the buffer's own exception, so callers deal with
    // one exception type for every write.
    try {
        bytes_.append(static_cast<const char*>(data), size);
    } catch (const std::exception&) {
        Fail(texts::kWriteBufferFailed);
    }
}

OutputBuffer& OutputBuffer::WriteInt32(std::int32_t value) {
    std::int32_t type = kTypeInt32;
    Append(&type, 4);
    Append(&value, 4);
    return *this;
}

OutputBuffer& OutputBuffer::WriteString(std::wstring_view text) {
    // The count is stored as an int32, so longer text is refused before anything is appended, and
    // the buffer never holds a partial value.
    if (text.size() > 0x7FFFFFFF) Fail(texts::kWriteBufferFailed);
    std::int32_t type = kTypeString;
    auto count = static_cast<std::int32_t>(text.size());
    Append(&type, 4);
    Append(&count, 4);
    // Where wchar_t is 2 bytes wide, the units are copied in one block. Elsewhere each unit is cut
    // to 16 bits, so a 4-byte L'A' is sent as 0x0041.
    if constexpr (sizeof(wchar_t) == 2) {
        Append(text.data(), text.size() * 2);
    } else {
        for (wchar_t unit : text) {
            auto value = static_cast<std::uint16_t>(unit);
            Append(&value, 2);
        }
    }
    return *this;
}

OutputBuffer& OutputBuffer::WriteInt64(std::int64_t value) {
    std::int32_t type = kTypeInt64;
    Append(&type, 4);
    Append(&value, 8);
    return *this;
}

OutputBuffer& OutputBuffer::WriteUInt32(std::uint32_t value) {
    std::int32_t type = kTypeUInt32;
    Append(&type, 4);
    Append(&value, 4);
    return *this;
}

OutputBuffer& OutputBuffer::WriteBool(bool value) {
    std::int32_t type = kTypeBool;
    unsigned char byte = value ? 1 : 0;
    Append(&type, 4);
    Append(&byte, 1);
    return *this;
}

// ---- InputBuffer ----

void InputBuffer::ReadRaw(void* target, std::size_t size) {
    // Subtracting avoids an overflowing sum. position_ never exceeds the size, so the difference
    // cannot underflow.
    if (bytes_.size() - position_ < size) {
        position_ = bytes_.size();  // nothing more can be read
        Fail(texts::kInputBufferEnded);
    }
    std::memcpy(target, bytes_.data() + position_, size);
    position_ += size;
    typePending_ = false;
}

// A code left pending by an earlier mismatch is reused rather than read again, because its four
// bytes were already consumed.
void InputBuffer::ExpectType(std::int32_t expected) {
    if (!typePending_) {
        std::int32_t code = 0;
        ReadRaw(&code, 4);
        pendingType_ = code;
    }
    if (pendingType_ != expected) {
        typePending_ = true;
        Fail(texts::kInputBufferType);
    }
    typePending_ = false;
}

std::int32_t InputBuffer::ReadInt32() {
    ExpectType(kTypeInt32);
    std::int32_t value = 0;
    ReadRaw(&value, 4);
    return value;
}

bool InputBuffer::ReadBool() {
    ExpectType(kTypeBool);
    unsigned char byte = 0;
    ReadRaw(&byte, 1);
    return byte != 0;
}

std::wstring InputBuffer::ReadString() {
    ExpectType(kTypeString);
    std::int32_t count = 0;
    ReadRaw(&count, 4);
    // Check the announced size against what arrived before allocating, so a
    // hostile count cannot make us reserve gigabytes.
    if (count < 0 || bytes_.size() - position_ < static_cast<std::size_t>(count) * 2) {
        // Moves to the end so that every later read also fails, matching ReadRaw.
        position_ = bytes_.size();
        Fail(texts::kInputBufferEnded);
    }
    std::wstring text(static_cast<std::size_t>(count), L'\0');
    if constexpr (sizeof(wchar_t) == 2) {
        ReadRaw(text.data(), text.size() * 2);
    } else {
        for (wchar_t& unit : text) {
            std::uint16_t value = 0;
            ReadRaw(&value, 2);
            unit = static_cast<wchar_t>(value);
        }
    }
    return text;
}

}  // namespace IPC
