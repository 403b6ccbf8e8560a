// "ParseXML": the loaded description fills the run's lists and totals and
// chooses the list to fetch.
#include "diag_log.h"
#include "engine_texts.h"
#include "launch_state.h"
#include "settings.h"
#include "tasks.h"
#include "text.h"

namespace {

DescriptionInputs description_inputs(const RunContext& run) {
    const DeploymentSettings& config = settings();
    const LaunchState& launch = launch_state();
    DescriptionInputs inputs;
    inputs.language = config.language;
    inputs.version = config.version;
    inputs.productCode = config.productCode;
    inputs.installationUrl = launch.currentInstallationUrl;
    // A local folder may be named relative to the program's folder; the
    // files then come from beside the description as it was found, not
    // from a folder relative to the working folder.
    if (run.start.sourceKind == kSourceLocalFolder) {
        const std::wstring& location = run.start.descriptionLocation;
        const std::size_t slash = location.find_last_of(L'\\');
        if (slash != std::wstring::npos) inputs.installationUrl = location.substr(0, slash + 1);
    }
    inputs.sourceKind = run.start.sourceKind;
    inputs.silent = launch.silentMode;
    inputs.userLcid = launch.userLcid;
    inputs.userLanguageName = launch.languageName;
    inputs.cacheFolder = run.folders.cache;
    inputs.updaterFolder = run.folders.updater;
    return inputs;
}

}  // namespace

TaskResult task_parse_description(RunContext& run) {
    ++run.completedSteps;
    run.downloadTask = kTaskParseXml;
    const DescriptionInputs inputs = description_inputs(run);

    // A run after a failed one reads the description of another address:
    // entries kept from the earlier reading would send the transfers back
    // to the address that failed.
    DescriptionState& description = run.description;
    description.products.clear();
    description.files = PackageFileList{};
    description.actionFiles.clear();
    description.prerequisites = PrerequisiteList{};
    description.bytesTotal = run.bytesTotal.load();
    OperationError error;
    const bool read = InterpretDescription(run.document, inputs, description, error);
    run.bytesTotal = description.bytesTotal;
    diag_log(L"description looked for language %s, version %s; products found: %u", inputs.language.c_str(),
             inputs.version.c_str(), static_cast<unsigned>(description.products.size()));
    if (!read) {
        diag_log(L"failure: %s (code %lu)", error.text.c_str(), static_cast<unsigned long>(error.code));
        if (!error.text.empty()) run.errorText = error.text;
        run.errorCode = static_cast<LONG>(error.code);
        run.raise_finished();
        return TaskResult::stop();
    }
    if (description.products.empty()) {
        run.fail(format(texts::kNoProducts, run.start.descriptionLocation.c_str()));
        return TaskResult::stop();
    }
    // Both indexes start over: a bootstrapper update goes on from its
    // prerequisites to the package files, and a run after a fail-over must
    // not begin where the previous run stopped.
    run.prerequisiteIndex = 0;
    run.fileIndex = 0;
    const TaskId next =
        description_flags().bootstrapperUpdate ? kTaskDownloadPrerequisiteFile : kTaskDownloadFile;
    run.bytesTotal += run.bytesDone.load();
    run.post_progress();
    run.notice(IPC::kNoticeDescriptionRead, run.description_path(), false);
    return TaskResult::next(next);
}
