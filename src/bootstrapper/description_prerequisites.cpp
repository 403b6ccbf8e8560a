// The prerequisites of the applying version: the one language whose setup is
// kept, and the folder that setup lies in.
#include "description_prerequisites.h"

#include "text.h"

namespace {

std::wstring english_language_name(LCID language) {
    wchar_t name[100] = {};
    if (GetLocaleInfoW(language, LOCALE_SENGLANGUAGE, name, 100) <= 0) return {};
    return name;
}

// The language whose prerequisites are kept: the user's own locale when it is
// listed, else the first listed locale with the user's language name, else 0
// (only the prerequisites without a language).
LCID choose_language(const std::vector<LCID>& listed, const DescriptionInputs& in) {
    for (LCID lcid : listed)
        if (lcid == in.userLcid) return lcid;
    for (LCID lcid : listed) {
        // 0 is no locale at all: the system would answer with the user's own
        // language and so pick the unmarked files over a real match.
        if (lcid == 0) continue;
        const std::wstring name = english_language_name(lcid);
        if (!name.empty() && iequals(name, in.userLanguageName)) return lcid;
    }
    return 0;
}

// The folder of the first setup.exe among the prerequisites, relative to the
// cache folder.
void find_setup_folder(const DescriptionInputs& in, DescriptionState& state) {
    for (const auto& local : state.prerequisites.localPaths) {
        wchar_t full[MAX_PATH] = {};
        wchar_t* filePart = nullptr;
        const DWORD n = GetFullPathNameW(local.c_str(), MAX_PATH, full, &filePart);
        if (n == 0 || n >= MAX_PATH || !filePart) continue;
        if (!iequals(filePart, L"setup.exe") && !iequals(filePart, L"setup.exe.deploy")) continue;
        std::wstring folder(full, size_t(filePart - full));
        if (!in.cacheFolder.empty()) {
            for (size_t at; (at = folder.find(in.cacheFolder)) != std::wstring::npos;)
                folder.erase(at, in.cacheFolder.size());
        }
        if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
        state.prerequisitesSetupFolder = folder;
        return;
    }
}

}  // namespace

void filter_prerequisites(const DescriptionInputs& in, DescriptionState& state, size_t first,
                          size_t firstLanguage, bool languageSpecific) {
    PrerequisiteList& list = state.prerequisites;
    const size_t added = list.urls.size() - first;
    size_t kept = added;
    if (languageSpecific) {
        const std::vector<LCID> listed(list.languages.begin() + std::ptrdiff_t(firstLanguage),
                                       list.languages.end());
        const LCID chosen = choose_language(listed, in);
        size_t out = first;
        for (size_t i = 0; i < added; ++i) {
            if (listed[i] != chosen) continue;
            if (out == first + i) {  // already in place; a self-move would empty it
                ++out;
                continue;
            }
            list.urls[out] = std::move(list.urls[first + i]);
            list.digests[out] = std::move(list.digests[first + i]);
            list.localPaths[out] = std::move(list.localPaths[first + i]);
            list.sha256s[out] = std::move(list.sha256s[first + i]);
            ++out;
        }
        list.urls.resize(out);
        list.digests.resize(out);
        list.localPaths.resize(out);
        list.sha256s.resize(out);
        kept = out - first;
    }
    find_setup_folder(in, state);
    state.totalSteps += std::int32_t(kept) + 1;
}
