// What reading the description refuses: a downloader whose program differs
// from the listed digest, two listed names for one file, an unsafe package
// name.
#include "description_checks.h"

#include "diag_log.h"
#include "error_suffix.h"
#include "module_path.h"
#include "path_names.h"
#include "program_digest.h"
#include "safe_path.h"
#include "text.h"
#include "engine_texts.h"

namespace {

// The name a local path was listed under, for the refusal.
std::wstring listed_name_of(const DescriptionInputs& in, const std::wstring& local) {
    // Strips a folder prefix and the one character after it: with cacheFolder C:\c and local
    // C:\c\a.dll the result is a.dll. The cache folder is tried before the updater folder, and the
    // prefix is matched ignoring case.
    for (const std::wstring* folder : {&in.cacheFolder, &in.updaterFolder})
        if (!folder->empty() && local.size() > folder->size() + 1 &&
            iequals(std::wstring_view(local).substr(0, folder->size()), *folder))
            return local.substr(folder->size() + 1);
    // A path under neither folder, or no longer than a folder plus one character, is reported
    // whole.
    return local;
}

}  // namespace

bool program_matches(const DescriptionInputs& in, const std::wstring& expected, OperationError& error) {
    const std::wstring path = in.programFile.empty() ? module_path() : in.programFile;
    // The last error is read at once, before the log call below can replace it; program_digest may
    // then set code itself.
    DWORD code = path.empty() ? GetLastError() : 0;
    const std::wstring digest = path.empty() ? std::wstring() : program_digest(path, code);
    diag_log(L"digest of the downloader %s: expected %s, found %s", path.c_str(), expected.c_str(),
             digest.c_str());
    // An empty digest stands for an unreadable program, reported with the code gathered above.
    if (digest.empty()) {
        error.set(with_error_code(texts::kProgramUnreadableStem, code), code);
        return false;
    }
    // Compared ignoring case, so digests differing only in letter case still match.
    if (!iequals(digest, expected)) {
        error.set(texts::kProgramMismatch, ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

bool names_distinct(const DescriptionInputs& in, const DescriptionState& state, size_t firstFile,
                    size_t firstPrerequisite, OperationError& error) {
    // Only entries this version added, from firstFile and firstPrerequisite on, are compared,
    // files and prerequisites together.
    std::vector<const std::wstring*> locals;
    for (size_t i = firstFile; i < state.files.localPaths.size(); ++i)
        locals.push_back(&state.files.localPaths[i]);
    for (size_t i = firstPrerequisite; i < state.prerequisites.localPaths.size(); ++i)
        locals.push_back(&state.prerequisites.localPaths[i]);
    // Each pair is compared once by its paths after deploy_final_path; with three entries the
    // pairs are (1,0), (2,0), (2,1), and the refusal names entry i, the later one of the pair.
    for (size_t i = 1; i < locals.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (same_file_name(deploy_final_path(*locals[i]), deploy_final_path(*locals[j]))) {
                refuse_listed_name(listed_name_of(in, *locals[i]), error);
                return false;
            }
    return true;
}

bool check_package(const DescriptionInputs& in, DescriptionState& state, size_t firstFile,
                   const std::wstring& attribute, OperationError& error) {
    // Reset first, so a value left from an earlier version never survives this check.
    state.packageListed = false;
    if (state.packageFileName.empty()) return true;
    if (!is_safe_listed_name(state.packageFileName)) {
        refuse_listed_name(attribute, error);
        return false;
    }
    const std::wstring local = path_join(in.cacheFolder, state.packageFileName);
    for (size_t i = firstFile; i < state.files.localPaths.size() && !local.empty(); ++i)
        if (iequals(deploy_final_path(state.files.localPaths[i]), local)) state.packageListed = true;
    return true;
}
