#include "path_names.h"

#include <windows.h>
#include <shlwapi.h>

#include "text.h"

namespace {

constexpr DWORD kUrlBufferSize = 2084;
constexpr std::wstring_view kDeploySuffix = L".deploy";

}  // namespace

std::wstring path_join(std::wstring_view a, std::wstring_view b) {
    std::wstring folder(a);
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    std::wstring name(b);
    for (auto& c : name)
        if (c == L'/') c = L'\\';
    // PathCombineW writes up to MAX_PATH characters and has no way to say
    // the inputs are longer; refuse those before it sees them.
    if (folder.size() + name.size() >= MAX_PATH) return {};
    wchar_t combined[MAX_PATH] = {};
    if (!PathCombineW(combined, folder.c_str(), name.c_str())) return {};
    return combined;
}

std::wstring url_join(std::wstring_view a, std::wstring_view b) {
    std::wstring base(a);
    if (base.empty() || base.back() != L'/') base += L'/';
    std::wstring relative(b);
    // Neither part can be longer than a URL may be; Wine's UrlCombineW
    // misreads such inputs instead of failing.
    if (base.size() >= kUrlBufferSize || relative.size() >= kUrlBufferSize) return {};
    wchar_t combined[kUrlBufferSize] = {};
    DWORD size = kUrlBufferSize;
    if (FAILED(UrlCombineW(base.c_str(), relative.c_str(), combined, &size, 0))) return {};
    return combined;
}

std::wstring file_name_part(std::wstring_view path) {
    size_t slash = path.rfind(L'\\');
    std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    size_t forward = name.rfind(L'/');
    if (forward != std::wstring_view::npos) name = name.substr(forward + 1);
    return std::wstring(name);
}

std::wstring directory_part(std::wstring_view path, wchar_t separator) {
    size_t last = path.rfind(separator);
    if (last == std::wstring_view::npos || last == 0) return std::wstring(path);
    return std::wstring(path.substr(0, last));
}

std::wstring deploy_final_path(const std::wstring& path) {
    // Judged on the name alone: a file called just ".deploy" keeps its name.
    std::wstring name = file_name_part(path);
    if (name.size() <= kDeploySuffix.size()) return path;
    if (!iequals(std::wstring_view(path).substr(path.size() - kDeploySuffix.size()), kDeploySuffix))
        return path;
    return path.substr(0, path.size() - kDeploySuffix.size());
}
