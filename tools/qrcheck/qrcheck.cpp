// qrcheck: checks a deployment before it is uploaded; the Windows half of
// `qrpublish --check` (the XML signature is verified by the caller).
#include <windows.h>

#include <string>
#include <vector>

#include "deployment_check.h"
#include "text.h"
#include "tool_io.h"

namespace {

// Printed to standard output for a help request, and to standard error after a wrong argument
// count.
const wchar_t kUsageText[] =
    L"usage: qrcheck <server folder> <Setup.exe>\n"
    L"\n"
    L"Reads <server folder>\\version_info.xml with the downloader's own reader against the settings and\n"
    L"the key stamped into <Setup.exe>, and the listed files below <server "
    L"folder>\\<language>\\<version>\\.\n"
    L"Prints each problem with its fix; exits 0 when none would stop a user's run, 1 otherwise.\n"
    L"The XML signature itself is not verified here (qrpublish --check does that with xmlsec1).\n";

}  // namespace

// Exit codes: 0 when no finding is blocking, 1 when one is, and 2 for a wrong argument count. Help
// is recognised only when it is the sole argument.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == L"--help" || args[0] == L"-h" || args[0] == L"/?")) {
        write_text(STD_OUTPUT_HANDLE, kUsageText);
        return 0;
    }
    if (args.size() != 2) {
        write_text(STD_ERROR_HANDLE,
                   std::wstring(L"qrcheck: give the server folder and the setup program\n") + kUsageText);
        return 2;
    }
    const CheckReport report = check_deployment(args[0], args[1]);
    write_text(STD_OUTPUT_HANDLE, format_report(report));
    // Printed after the findings only when the description's Signature element has a child
    // element, so a caller can tell signed from unsigned output.
    if (report.signedDescription) write_text(STD_OUTPUT_HANDLE, L"signed: yes\n");
    return report.passes() ? 0 : 1;
}
