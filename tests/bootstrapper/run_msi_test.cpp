// Pieces of the installation task that the end-to-end runs cannot show
// under Wine: the Internet Explorer entry of the host applications, which
// decides the browser's elevation policy for the updater.
#include <gtest/gtest.h>

#include "run_msi.h"

namespace {

TEST(RunMsi, InternetExplorerIsAWholeHostApplicationsEntry) {
    const struct {
        const wchar_t* hosts;
        bool expected;
    } cases[] = {
        {L"Excel;Internet Explorer", true},
        {L"internetexplorer", true},
        {L"Word ;  INTERNET EXPLORER  ;", true},
        {L"Internet Explorer 11", false},
        {L"Excel;Word", false},
        {L"InternetExplorerX;Explorer", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hosts_internet_explorer(c.hosts), c.expected) << c.hosts;
}

}  // namespace
