// "ReadXML": the fetched description is loaded into the run's document.
#include "engine_texts.h"
#include "file_ops.h"
#include "tasks.h"
#include "text.h"

// Checks that the description path is a file, reads all of its bytes, widens them and hands the
// text to the document. Each failure names the path and stops the run; success leads to ParseXML.
TaskResult task_read_description(RunContext& run) {
    ++run.completedSteps;
    run.downloadTask = kTaskReadXml;
    const std::wstring path = run.description_path();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        run.fail(format(texts::kDescriptionNotFound, path.c_str()));
        return TaskResult::stop();
    }
    if (!run.notice(IPC::kNoticeReadingDescription, path, false)) return TaskResult::stop();
    std::string bytes;
    if (!read_whole_file(path, bytes)) {
        run.fail_win32(format(texts::kReadDescriptionStem, path.c_str()), GetLastError());
        return TaskResult::stop();
    }
    // A rejected text is reported without a Win32 code.
    if (!run.document.SetDocument(widen(bytes))) {
        run.fail(format(texts::kLoadDescription, path.c_str()));
        return TaskResult::stop();
    }
    return TaskResult::next(kTaskParseXml);
}
