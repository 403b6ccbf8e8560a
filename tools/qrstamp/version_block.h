#pragma once
// The VS_VERSIONINFO resource as a tree of nodes (key, value, children), so
// that strings can be replaced and the block written again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct VersionNode {
    std::wstring key;
    bool text = false;                // wType 1: the value is a string
    std::vector<std::uint8_t> value;  // as stored (a string with its final zero)
    std::vector<VersionNode> children;
};

// nullopt when the bytes are not a well-formed block.
std::optional<VersionNode> decode_version_block(const void* data, size_t size);
std::vector<std::uint8_t> encode_version_block(const VersionNode& root);

// Sets `name` to `value` in every string table of StringFileInfo (adding it
// where missing); false when the block has no string table.
bool set_version_string(VersionNode& root, const std::wstring& name, const std::wstring& value);
