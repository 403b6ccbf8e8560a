#pragma once
// The pre-upload check of a deployment: the server folder (version_info.xml
// and <language>/<version>/...) against the setup program users will run.
// The description is read with the downloader's own reader and judged the
// way a user's run judges it; the XML signature itself is verified by the
// caller (xmlsec1 on the publisher's side), this check covers everything
// else the run decides before and after reading the description.
#include <string>
#include <vector>

struct CheckFinding {
    bool blocking;  // a user's run would fail, or the deployment is someone else's
    std::wstring problem;
    std::wstring fix;
};

struct CheckReport {
    std::vector<CheckFinding> findings;
    bool signedDescription = false;

    bool passes() const {
        for (const auto& f : findings)
            if (f.blocking) return false;
        return true;
    }
};

// Never throws for a faulty deployment: every fault is a finding.
CheckReport check_deployment(const std::wstring& serverFolder, const std::wstring& setupProgram);

// The report as the console shows it: "error: ..." / "warning: ..." with an
// indented "fix: ..." line each.
std::wstring format_report(const CheckReport& report);
