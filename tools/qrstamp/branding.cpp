/*
 * Writes a publisher's icon groups and version strings into a program file, then reloads the file
 * to check that they came out as written. The add_*_option functions and read_icon_file build a
 * Branding first. apply_branding then loads the file as data, and plan_icons and plan_version turn
 * the Branding into a list of ResourceUpdate records, where empty bytes mean delete. The list is
 * committed in one BeginUpdateResourceW/EndUpdateResourceW batch. Finally read_icon_group and
 * read_version_strings reopen the file so the results can be compared.
 */
#include "branding.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "settings_text.h"
#include "text.h"
#include "tool_io.h"
#include "unique_handle.h"
#include "version_block.h"
#include "wexception.h"

namespace {

#pragma pack(push, 2)
// The 6-byte header of an RT_GROUP_ICON resource; type is 1 for icons and count gives the number
// of GroupEntry records that follow.
struct GroupHeader {
    WORD reserved, type, count;
};
// Unlike the 16-byte entry of an .ico file, a group entry ends in a WORD resource id of an RT_ICON
// rather than a DWORD file offset, so the id sits at byte 12.
struct GroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)
// group_members reads the id at entry offset 12 and plan_icons copies entries byte for byte, so
// both depend on the 2-byte packing giving exactly 14 bytes.
static_assert(sizeof(GroupEntry) == 14);

constexpr WORD kVersionResource = 1;

std::wstring quoted(const std::wstring& text) {
    return L"'" + text + L"'";
}

// Little-endian read; the caller must ensure at+3 is inside b.
std::uint32_t dword_at(const std::vector<std::uint8_t>& b, size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

std::uint16_t word_at(const std::vector<std::uint8_t>& b, size_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

// The 16 MB cap keeps the DWORD cast for ReadFile exact; an empty file returns an empty vector
// without reading.
std::vector<std::uint8_t> read_bytes(const std::wstring& path, const wchar_t* what) {
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw_file_error(std::wstring(L"cannot open the ") + what + L" " + quoted(path), GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (16LL << 20))
        throw wexception(std::wstring(L"the ") + what + L" " + quoted(path) +
                         L" cannot be read or is over 16 MB");
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        (!ReadFile(file.get(), bytes.data(), DWORD(bytes.size()), &got, nullptr) || got != bytes.size()))
        throw_file_error(std::wstring(L"cannot read the ") + what + L" " + quoted(path), GetLastError());
    return bytes;
}

// Loaded as a data file and image resource, so the module is only good for finding and reading
// resources.
unique_module load_as_data(const std::wstring& path) {
    unique_module module(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) throw_file_error(L"cannot load the resources of " + quoted(path), GetLastError());
    return module;
}

// Returns an empty vector when the resource is absent, and copies the bytes so they outlive the
// module.
std::vector<std::uint8_t> resource(HMODULE module, LPCWSTR type, WORD id, WORD language) {
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), language);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* data = loaded ? static_cast<const std::uint8_t*>(LockResource(loaded)) : nullptr;
    if (!data) return {};
    return std::vector<std::uint8_t>(data, data + SizeofResource(module, found));
}

BOOL CALLBACK add_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

// Names given as strings are skipped, so only groups and icons with numeric ids are ever seen or
// replaced.
BOOL CALLBACK add_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    if (IS_INTRESOURCE(name))
        reinterpret_cast<std::vector<WORD>*>(param)->push_back(WORD(reinterpret_cast<ULONG_PTR>(name)));
    return TRUE;
}

std::vector<WORD> languages(HMODULE module, LPCWSTR type, WORD id) {
    std::vector<WORD> out;
    EnumResourceLanguagesW(module, type, MAKEINTRESOURCEW(id), add_language,
                           reinterpret_cast<LONG_PTR>(&out));
    return out;
}

std::vector<WORD> names(HMODULE module, LPCWSTR type) {
    std::vector<WORD> out;
    EnumResourceNamesW(module, type, add_name, reinterpret_cast<LONG_PTR>(&out));
    return out;
}

// The icon ids a group names.
std::vector<WORD> group_members(const std::vector<std::uint8_t>& group) {
    std::vector<WORD> ids;
    if (group.size() < sizeof(GroupHeader)) return ids;
    // The count comes from the header, but the loop stops at the last entry that fits: with count
    // 2 the group needs 6 + 2*14 = 34 bytes, and a 30-byte group yields one id.
    const size_t count = word_at(group, 4);
    for (size_t i = 0; i < count && sizeof(GroupHeader) + (i + 1) * sizeof(GroupEntry) <= group.size(); ++i)
        ids.push_back(word_at(group, sizeof(GroupHeader) + i * sizeof(GroupEntry) + 12));
    return ids;
}

struct ResourceUpdate {
    LPCWSTR type;
    WORD id;
    WORD language;
    // Empty bytes are passed to UpdateResourceW as a null pointer, which deletes that type, id and
    // language.
    std::vector<std::uint8_t> bytes;  // empty: delete
};

std::vector<ResourceUpdate> plan_icons(HMODULE module, const Branding& branding) {
    std::vector<ResourceUpdate> updates;
    std::map<WORD, std::vector<WORD>> members;  // by group
    // Members are gathered per group over every language of the group, so the sharing test sees
    // all references.
    for (WORD group : names(module, RT_GROUP_ICON))
        for (WORD language : languages(module, RT_GROUP_ICON, group))
            for (WORD id : group_members(resource(module, RT_GROUP_ICON, group, language)))
                members[group].push_back(id);
    const auto existing = names(module, RT_ICON);
    // New images get ids above every existing RT_ICON: with icons 1..7, a replacement of three
    // images uses 8, 9 and 10. The counter carries on across groups, so two replaced groups never
    // collide.
    WORD next = existing.empty() ? 1 : WORD(*std::max_element(existing.begin(), existing.end()) + 1);

    for (const auto& [group, images] : branding.icons) {
        const auto groupLanguages = languages(module, RT_GROUP_ICON, group);
        // The new group reuses the group's first existing language; a group the file lacks is
        // added as US English.
        const WORD language =
            groupLanguages.empty() ? MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) : groupLanguages.front();
        // Old images nothing else uses go; a shared one stays for its other group.
        for (WORD id : members[group]) {
            bool shared = false;
            for (const auto& [other, ids] : members)
                if (other != group && !branding.icons.count(other) &&
                    std::find(ids.begin(), ids.end(), id) != ids.end())
                    shared = true;
            if (!shared)
                for (WORD iconLanguage : languages(module, RT_ICON, id))
                    updates.push_back({RT_ICON, id, iconLanguage, {}});
        }
        // Header with reserved 0, type 1 and the image count, followed by one entry per image
        // pointing at its newly assigned id.
        std::vector<std::uint8_t> dir(sizeof(GroupHeader));
        const GroupHeader header{0, 1, WORD(images.size())};
        std::memcpy(dir.data(), &header, sizeof header);
        for (const IconImage& image : images) {
            const GroupEntry entry{image.width,
                                   image.height,
                                   image.colors,
                                   0,
                                   image.planes,
                                   image.bitCount,
                                   DWORD(image.bytes.size()),
                                   next};
            const auto* raw = reinterpret_cast<const std::uint8_t*>(&entry);
            dir.insert(dir.end(), raw, raw + sizeof entry);
            updates.push_back({RT_ICON, next, language, image.bytes});
            ++next;
        }
        // Copies of the group in other languages are deleted, so only the rewritten directory
        // remains for Windows to pick.
        for (WORD old : groupLanguages)
            if (old != language) updates.push_back({RT_GROUP_ICON, group, old, {}});
        updates.push_back({RT_GROUP_ICON, group, language, std::move(dir)});
    }
    return updates;
}

std::vector<ResourceUpdate> plan_version(HMODULE module, const std::wstring& path, const Branding& branding) {
    std::vector<ResourceUpdate> updates;
    // Without version strings nothing is planned, so a file lacking a version block is acceptable
    // here.
    if (branding.versionStrings.empty()) return updates;
    const auto versionLanguages = languages(module, RT_VERSION, kVersionResource);
    if (versionLanguages.empty()) throw wexception(quoted(path) + L" has no version block to change");
    // Every translation's block is rewritten with the same strings, not just the first one.
    for (WORD language : versionLanguages) {
        const auto bytes = resource(module, RT_VERSION, kVersionResource, language);
        auto root = decode_version_block(bytes.data(), bytes.size());
        if (!root) throw wexception(L"the version block of " + quoted(path) + L" is damaged");
        for (const auto& [name, value] : branding.versionStrings)
            if (!set_version_string(*root, name, value))
                throw wexception(L"the version block of " + quoted(path) + L" has no string table");
        updates.push_back({RT_VERSION, kVersionResource, language, encode_version_block(*root)});
    }
    return updates;
}

}  // namespace

std::vector<IconImage> read_icon_file(const std::wstring& path) {
    const auto bytes = read_bytes(path, L"icon file");
    // An .ico file starts with reserved 0, type 1 and a count, followed by 16-byte entries: width,
    // height, colors, reserved, planes, bitCount, size and offset.
    const std::wstring bad = L"the icon file " + quoted(path) + L" is not an .ico file: ";
    if (bytes.size() < 6 || word_at(bytes, 0) != 0 || word_at(bytes, 2) != 1)
        throw wexception(bad + L"its header is not an icon directory");
    const size_t count = word_at(bytes, 4);
    if (count == 0) throw wexception(bad + L"it holds no image");
    if (6 + count * 16 > bytes.size()) throw wexception(bad + L"its directory is cut short");
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 6 + i * 16;
        IconImage image;
        image.width = bytes[at];
        image.height = bytes[at + 1];
        image.colors = bytes[at + 2];
        image.planes = word_at(bytes, at + 4);
        image.bitCount = word_at(bytes, at + 6);
        const size_t size = dword_at(bytes, at + 8), offset = dword_at(bytes, at + 12);
        // The image must start after the directory and fit in the file; comparing size with
        // bytes.size() - offset avoids overflow. With count 2 the directory ends at 38, so an
        // offset of 20 is rejected.
        if (size == 0 || offset < 6 + count * 16 || offset > bytes.size() || size > bytes.size() - offset)
            throw wexception(bad + L"image " + std::to_wstring(i + 1) + L" lies outside the file");
        image.bytes.assign(bytes.begin() + std::ptrdiff_t(offset),
                           bytes.begin() + std::ptrdiff_t(offset + size));
        images.push_back(std::move(image));
    }
    return images;
}

// With no '=' the value is a path for group 108. Otherwise the text before the first '=' must
// spell a group id exactly, as in "200=brand.ico"; "0200" is refused.
void add_icon_option(Branding& branding, const std::wstring& value) {
    WORD group = kIconGroups[0];
    std::wstring file = value;
    const size_t equals = value.find(L'=');
    if (equals != std::wstring::npos) {
        const std::wstring id = value.substr(0, equals);
        group = 0;
        for (WORD known : kIconGroups)
            if (id == std::to_wstring(known)) group = known;
        if (!group) throw wexception(L"--icon " + shown(value) + L": the icon groups are 108, 200 and 201");
        file = value.substr(equals + 1);
    }
    // Each group may be given once; a second --icon for the same group throws rather than
    // replacing the first.
    if (branding.icons.count(group))
        throw wexception(L"--icon for group " + std::to_wstring(group) + L" is given twice");
    branding.icons[group] = read_icon_file(file);
}

void add_version_info_option(Branding& branding, const std::wstring& value) {
    std::wstring name, text;
    if (!split_assignment(value, name, text))
        throw wexception(L"--version-info takes name=value, got " + shown(value));
    if (iequals(name, L"OriginalFilename"))
        throw wexception(L"--version-info cannot change OriginalFilename: the downloader checks it at start");
    const wchar_t* known = nullptr;
    // Matching ignores case, but the name is stored in its kVersionStrings spelling, so
    // "companyname" is kept as CompanyName.
    for (const wchar_t* allowed : kVersionStrings)
        if (iequals(name, allowed)) known = allowed;
    if (!known)
        throw wexception(
            L"--version-info " + shown(name) +
            L" is not one of CompanyName, ProductName, FileDescription, FileVersion, LegalCopyright");
    // Every character below a space is refused, including tab and newline.
    for (wchar_t c : text)
        if (c < L' ')
            throw wexception(L"--version-info " + std::wstring(known) +
                             L" must not contain control characters");
    if (text.size() > 1000)
        throw wexception(L"--version-info " + std::wstring(known) + L" is longer than 1000 characters");
    // A repeated name overwrites the earlier value; the last one wins.
    branding.versionStrings[known] = text;
}

void apply_branding(const std::wstring& path, const Branding& branding) {
    if (branding.empty()) return;
    std::vector<ResourceUpdate> updates;
    {
        // The braces release the data-file module before BeginUpdateResourceW opens the same path
        // for writing.
        unique_module module = load_as_data(path);
        updates = plan_icons(module.get(), branding);
        auto version = plan_version(module.get(), path, branding);
        updates.insert(updates.end(), version.begin(), version.end());
    }
    // FALSE keeps all existing resources; only the planned records are added, replaced or deleted.
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    if (!update) throw_file_error(L"cannot update the resources of the copy", GetLastError());
    for (const ResourceUpdate& u : updates) {
        if (!UpdateResourceW(update, u.type, MAKEINTRESOURCEW(u.id), u.language,
                             u.bytes.empty() ? nullptr : const_cast<std::uint8_t*>(u.bytes.data()),
                             DWORD(u.bytes.size()))) {
            const DWORD code = GetLastError();
            // TRUE discards the pending batch, so a failed update leaves the file's resources
            // untouched.
            EndUpdateResourceW(update, TRUE);
            throw_file_error(L"cannot update the icons or version block of the copy", code);
        }
    }
    if (!EndUpdateResourceW(update, FALSE))
        throw_file_error(L"cannot write the icons or version block of the copy", GetLastError());

    // Read back the way Windows shows them: Explorer the icon groups, the
    // file properties the version block.
    for (const auto& [group, images] : branding.icons) {
        const auto stored = read_icon_group(path, group);
        // The group must hold as many images as were given, each byte for byte equal and in the
        // same order.
        bool same = stored.size() == images.size();
        for (size_t i = 0; same && i < images.size(); ++i) same = stored[i] == images[i].bytes;
        if (!same)
            throw wexception(L"the copy does not read back icon group " + std::to_wstring(group) +
                             L" as written; nothing was stamped");
    }
    // Only the first translation is read back, and only the names that were set are compared.
    const auto strings = read_version_strings(path);
    for (const auto& [name, value] : branding.versionStrings) {
        const auto found = strings.find(name);
        if (found == strings.end() || found->second != value)
            throw wexception(L"the copy does not read back the version string " + name +
                             L"; nothing was stamped");
    }
}

// Returns an empty map when there is no version block or it cannot be decoded.
std::map<std::wstring, std::wstring> read_version_strings(const std::wstring& path) {
    unique_module module = load_as_data(path);
    std::map<std::wstring, std::wstring> out;
    const auto versionLanguages = languages(module.get(), RT_VERSION, kVersionResource);
    if (versionLanguages.empty()) return out;
    const auto bytes = resource(module.get(), RT_VERSION, kVersionResource, versionLanguages.front());
    const auto root = decode_version_block(bytes.data(), bytes.size());
    if (!root) return out;
    for (const VersionNode& info : root->children) {
        if (info.key != L"StringFileInfo" || info.children.empty()) continue;
        // Only the first string table under StringFileInfo is read.
        for (const VersionNode& entry : info.children.front().children) {
            std::wstring text;
            // Values are UTF-16LE bytes and trailing NULs are dropped: 41 00 00 00 reads as "A".
            for (size_t i = 0; i + 1 < entry.value.size(); i += 2)
                text += wchar_t(entry.value[i] | (entry.value[i + 1] << 8));
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            out[entry.key] = text;
        }
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> read_icon_group(const std::wstring& path, WORD group) {
    unique_module module = load_as_data(path);
    std::vector<std::vector<std::uint8_t>> images;
    const auto groupLanguages = languages(module.get(), RT_GROUP_ICON, group);
    if (groupLanguages.empty()) return images;
    for (WORD id : group_members(resource(module.get(), RT_GROUP_ICON, group, groupLanguages.front()))) {
        const auto iconLanguages = languages(module.get(), RT_ICON, id);
        // An icon id with no resource becomes an empty entry, so the count still matches but the
        // byte comparison in apply_branding fails.
        images.push_back(iconLanguages.empty() ? std::vector<std::uint8_t>{}
                                               : resource(module.get(), RT_ICON, id, iconLanguages.front()));
    }
    return images;
}
