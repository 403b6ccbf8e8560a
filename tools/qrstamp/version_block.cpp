/*
 * Parses a VS_VERSIONINFO-shaped byte block into a VersionNode tree and writes the tree back. Each
 * node starts with three little-endian 16-bit words (total length, value length, type), followed
 * by a zero-terminated UTF-16 key, padding to 4 bytes, the value, and 4-aligned children.
 * decode_node recurses, with each node bounded by its parent's end. encode_node reserves a zero
 * header and fills it in after the children, so the length covers them.
 */
#include "version_block.h"

#include <cstring>

namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t align4(size_t n) {
    return (n + 3) & ~size_t(3);
}

std::uint16_t word_at(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}

// One node at [begin, end); false when it does not fit.
bool decode_node(const std::uint8_t* base, size_t begin, size_t end, VersionNode& node) {
    // The three header words need 6 bytes.
    if (end - begin < 6) return false;
    const size_t length = word_at(base + begin);
    const size_t valueLength = word_at(base + begin + 2);
    const std::uint16_t type = word_at(base + begin + 4);
    // The node must hold at least its header and must end inside its parent; types other than 0
    // and 1 are rejected.
    if (length < 6 || begin + length > end || type > 1) return false;
    const size_t nodeEnd = begin + length;
    size_t at = begin + 6;
    for (;;) {
        if (at + 2 > nodeEnd) return false;
        const wchar_t c = wchar_t(word_at(base + at));
        at += 2;
        if (c == 0) break;
        node.key += c;
    }
    at = align4(at);
    node.text = type == 1;
    // For text, wValueLength counts UTF-16 characters: "1.0" with its zero gives 4, so 8 bytes.
    size_t valueBytes = node.text ? valueLength * 2 : valueLength;
    if (at + valueBytes > nodeEnd) {
        // Some linkers count the string's bytes, not its characters.
        if (!node.text || at + valueLength > nodeEnd) return false;
        valueBytes = valueLength;
    }
    node.value.assign(base + at, base + at + valueBytes);
    at = align4(at + valueBytes);
    while (at < nodeEnd) {
        VersionNode child;
        if (!decode_node(base, at, nodeEnd, child)) return false;
        // The child's length is read again because decode_node does not report how far it got.
        const size_t childLength = word_at(base + at);
        node.children.push_back(std::move(child));
        at = align4(at + childLength);
    }
    return true;
}

void put_word(std::vector<std::uint8_t>& out, size_t at, size_t value) {
    out[at] = std::uint8_t(value & 0xFF);
    out[at + 1] = std::uint8_t((value >> 8) & 0xFF);
}

void encode_node(const VersionNode& node, std::vector<std::uint8_t>& out) {
    const size_t begin = out.size();
    // The placeholder header is overwritten by the put_word calls at the end.
    out.resize(begin + 6, 0);
    for (wchar_t c : node.key) {
        out.push_back(std::uint8_t(c & 0xFF));
        out.push_back(std::uint8_t((c >> 8) & 0xFF));
    }
    out.push_back(0);
    out.push_back(0);
    out.resize(begin + align4(out.size() - begin), 0);
    // No padding follows the value unless a child comes next.
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) {
        out.resize(begin + align4(out.size() - begin), 0);
        encode_node(child, out);
    }
    put_word(out, begin, out.size() - begin);
    // Text lengths go back out in characters: an 8-byte value is written as 4.
    put_word(out, begin + 2, node.text ? node.value.size() / 2 : node.value.size());
    put_word(out, begin + 4, node.text ? 1 : 0);
}

// The final zero is included, matching VersionNode's stored form.
std::vector<std::uint8_t> text_value(const std::wstring& text) {
    std::vector<std::uint8_t> bytes;
    for (wchar_t c : text) {
        bytes.push_back(std::uint8_t(c & 0xFF));
        bytes.push_back(std::uint8_t((c >> 8) & 0xFF));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

}  // namespace

std::optional<VersionNode> decode_version_block(const void* data, size_t size) {
    VersionNode root;
    const auto* base = static_cast<const std::uint8_t*>(data);
    // The root's own length must fit in `size`; any bytes after it are ignored.
    if (size < 6 || word_at(base) > size || !decode_node(base, 0, word_at(base), root)) return std::nullopt;
    return root;
}

std::vector<std::uint8_t> encode_version_block(const VersionNode& root) {
    std::vector<std::uint8_t> out;
    encode_node(root, out);
    return out;
}

bool set_version_string(VersionNode& root, const std::wstring& name, const std::wstring& value) {
    bool found = false;
    for (VersionNode& info : root.children) {
        if (info.key != L"StringFileInfo") continue;
        for (VersionNode& table : info.children) {
            found = true;
            bool set = false;
            // Every entry with this name in the table is replaced, duplicates included.
            for (VersionNode& entry : table.children)
                if (entry.key == name) {
                    entry.text = true;
                    entry.value = text_value(value);
                    set = true;
                }
            // A missing name is appended as a text leaf; `found` is already true for any table,
            // whether the name was added or replaced.
            if (!set) table.children.push_back({name, true, text_value(value), {}});
        }
    }
    return found;
}
