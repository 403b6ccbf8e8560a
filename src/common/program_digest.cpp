#include "program_digest.h"

#include <algorithm>
#include <cstdint>

#include "digest.h"
#include "security_key.h"
#include "unique_handle.h"

namespace {

// Programs are a few megabytes; anything near this is not one of ours.
constexpr LONGLONG kLargestProgram = 256LL << 20;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t read32(std::string_view bytes, size_t at) {
    const auto b = [&](size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

std::uint16_t read16(std::string_view bytes, size_t at) {
    return std::uint16_t(static_cast<unsigned char>(bytes[at]) |
                         (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The layout of the optional header: where CheckSum and the data directory
// are, as the PE format fixes them.
constexpr size_t kPeHeaderOffsetField = 0x3C;  // e_lfanew in the DOS header
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kCheckSumOffset = 64;  // within the optional header, PE32 and PE32+
constexpr size_t kDirectoryOffsetPe32 = 96;
constexpr size_t kDirectoryOffsetPe32Plus = 112;
constexpr size_t kCertificateDirectory = 4;
constexpr size_t kDirectoryEntrySize = 8;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

struct PeLayout {
    size_t checksum = 0;
    size_t certificateEntry = 0;
    size_t certificateOffset = 0;
    size_t certificateSize = 0;  // 0: not signed
};

bool read_layout(std::string_view bytes, PeLayout& layout) {
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    const size_t pe = read32(bytes, kPeHeaderOffsetField);
    if (pe > bytes.size() || bytes.size() - pe < 4 + kFileHeaderSize + 2) return false;
    if (bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) return false;
    const size_t optional = pe + 4 + kFileHeaderSize;
    const size_t optionalSize = read16(bytes, pe + 4 + 16);  // SizeOfOptionalHeader
    const std::uint16_t magic = read16(bytes, optional);
    const size_t directory = magic == kMagicPe32       ? kDirectoryOffsetPe32
                             : magic == kMagicPe32Plus ? kDirectoryOffsetPe32Plus
                                                       : 0;
    if (directory == 0) return false;
    const size_t countField = directory - 4;  // NumberOfRvaAndSizes
    const size_t entry = directory + kCertificateDirectory * kDirectoryEntrySize;
    if (optionalSize < entry + kDirectoryEntrySize || bytes.size() - optional < entry + kDirectoryEntrySize)
        return false;
    if (read32(bytes, optional + countField) <= kCertificateDirectory) return false;
    layout.checksum = optional + kCheckSumOffset;
    layout.certificateEntry = optional + entry;
    // The certificate table's "address" is a file offset; a table that does
    // not lie within the file is no table.
    const size_t offset = read32(bytes, layout.certificateEntry);
    const size_t size = read32(bytes, layout.certificateEntry + 4);
    if (size != 0 && offset >= layout.certificateEntry + kDirectoryEntrySize && offset <= bytes.size() &&
        size <= bytes.size() - offset) {
        layout.certificateOffset = offset;
        layout.certificateSize = size;
    }
    return true;
}

}  // namespace

std::vector<ByteRange> authenticode_exclusions(std::string_view bytes) {
    PeLayout layout;
    if (!read_layout(bytes, layout)) return {};
    std::vector<ByteRange> ranges = {{layout.checksum, 4}, {layout.certificateEntry, kDirectoryEntrySize}};
    if (layout.certificateSize) ranges.push_back({layout.certificateOffset, layout.certificateSize});
    return ranges;
}

bool has_certificate_table(std::string_view bytes) {
    PeLayout layout;
    return read_layout(bytes, layout) && layout.certificateSize != 0;
}

std::vector<size_t> security_key_slots(std::string_view bytes) {
    const std::string_view marker(kSecurityKeyMarker, kSecurityKeyMarkerLength);
    std::vector<size_t> slots;
    for (size_t at = bytes.find(marker); at != std::string_view::npos; at = bytes.find(marker, at + 1)) {
        const size_t digits = at + marker.size();
        if (bytes.size() - digits < kSecurityKeyDigits) continue;
        bool hex = true;
        for (size_t i = 0; i < kSecurityKeyDigits && hex; ++i) hex = is_hex(bytes[digits + i]);
        if (hex) slots.push_back(digits);
    }
    return slots;
}

std::wstring program_digest_of(std::string_view bytes) {
    static const char kZeros[kSecurityKeyDigits + 1] = "0000000000000000000000000000000000000000";
    // What the digest leaves out or reads as zeros, in file order. A key slot
    // inside the certificate table is the signature's business, not ours.
    struct Piece {
        size_t offset;
        size_t length;
        bool zeros;  // counted as "0" digits rather than left out
    };
    std::vector<Piece> pieces;
    const std::vector<ByteRange> excluded = authenticode_exclusions(bytes);
    for (const ByteRange& range : excluded) pieces.push_back({range.offset, range.length, false});
    for (size_t slot : security_key_slots(bytes)) {
        bool inside = false;
        for (const ByteRange& range : excluded)
            inside =
                inside || (slot < range.offset + range.length && slot + kSecurityKeyDigits > range.offset);
        if (!inside) pieces.push_back({slot, kSecurityKeyDigits, true});
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.offset < b.offset; });

    MD5 md5;
    size_t done = 0;
    for (const Piece& piece : pieces) {
        if (piece.offset < done) continue;  // overlaps one already taken (malformed headers)
        md5.update(bytes.data() + done, piece.offset - done);
        if (piece.zeros) md5.update(kZeros, piece.length);
        done = piece.offset + piece.length;
    }
    md5.update(bytes.data() + done, bytes.size() - done);
    return md5.finish_hex();
}

std::wstring program_digest(const std::wstring& path, DWORD& error) {
    error = 0;
    // A running program's file is open for execution: reading it must share
    // with that and with an updater that may rename it.
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = GetLastError();
        return {};
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        error = GetLastError();
        return {};
    }
    if (size.QuadPart > kLargestProgram) {
        error = ERROR_FILE_TOO_LARGE;
        return {};
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &read,
                      nullptr)) {
            error = GetLastError();
            return {};
        }
        if (read == 0) break;
        got += read;
    }
    if (got != bytes.size()) {  // the file shrank while read: not the program that runs
        error = ERROR_HANDLE_EOF;
        return {};
    }
    return program_digest_of(bytes);
}
