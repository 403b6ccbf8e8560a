/*
 * Checks InterpretDescription, which reads a parsed description together with the caller's inputs
 * into a DescriptionState, an OperationError and DescriptionFlags. It also checks the program
 * digest, the Authenticode exclusions and the acceptance rule the reader relies on. Most tests
 * write description text, let interpret() parse it with CXmlDocument and run the reader, then
 * compare what it left behind. web_inputs() describes a web source for language "en" and version
 * "2.0", and applying() wraps a body in exactly that product and version. The integrity tests
 * write program files into a TempDir and pass their path as programFile.
 */
#include "description.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include "digest.h"
#include "file_ops.h"
#include "module_path.h"
#include "program_digest.h"
#include "security_key.h"
#include "signature.h"
#include "test_support.h"
#include "text.h"
#include "xml_document.h"

using namespace testing_support;

namespace {

// Local paths built by the reader start with one of these two folders, so expected paths are
// written against them.
const std::wstring kCache = L"C:\\ProgramData\\QrTest\\cache";
const std::wstring kUpdater = L"C:\\ProgramData\\QrTest\\updater";
// Forty '0' digits: the key web_inputs() passes, and the key slot written into the digest tests'
// program files.
const std::string kZeroKey(40, '0');
// SHA-1 of "abc", written in upper case: keys compare without regard to case.
const std::string kAbcKey = "A9993E364706816ABA3E25717850C26C9CD0D89D";

// Baseline inputs; tests copy them and change single fields.
DescriptionInputs web_inputs() {
    DescriptionInputs in;
    in.language = L"en";
    in.version = L"2.0";
    in.productCode = L"{11111111-2222-3333-4444-555555555555}";
    in.installationUrl = L"http://example.test/dist";
    in.sourceKind = kSourceWebAddress;
    in.userLcid = 1033;
    in.userLanguageName = L"English";
    in.cacheFolder = kCache;
    in.updaterFolder = kUpdater;
    in.securityKeyDigits = kZeroKey;
    return in;
}

// One product in language "en" with version "2.0" holding `body` inside it.
std::wstring applying(const std::wstring& body, const std::wstring& versionAttributes = L"") {
    // versionAttributes is inserted just before '>', so each one must begin with a space, as in "
    // updateType=\"msi\"".
    return L"<application><product language=\"en\"><version name=\"2.0\" component=\"{C0}\" "
           L"scope=\"perMachine\"" +
           versionAttributes + L">" + body + L"</version></product></application>";
}

// What one reader run leaves behind: its result, the state it filled, the error, and the flags it
// was given and may have changed.
struct Outcome {
    bool ok = false;
    DescriptionState state;
    OperationError error;
    DescriptionFlags flags;
};

// SetDocument's result is ignored, so ill-formed or empty text still reaches the reader, as the
// "empty document" case needs. The flags start from the caller's value, so tests can preset them.
Outcome interpret(const std::wstring& text, const DescriptionInputs& in = web_inputs(),
                  DescriptionFlags flags = {}) {
    xml::CXmlDocument doc;
    doc.SetDocument(text);
    Outcome run;
    run.flags = flags;
    run.ok = InterpretDescription(doc, in, run.state, run.error, run.flags);
    return run;
}

TEST(DescriptionFailures, MissingElementsAndRefusedNamesStopTheReading) {
    const std::wstring application = L"XML error: Can't find the 'application' tag.";
    const std::wstring files = L"XML error: Can't find the 'files' tag.";
    struct Case {
        const wchar_t* label;
        std::wstring text;
        std::wstring error;
    };
    // Each refusal quotes the listed name exactly. The root must be named "application" in this
    // case, and the files element is looked for only in the applying version.
    const Case cases[] = {
        {L"empty document", L"", application},
        {L"other root", L"<description><product language=\"en\"/></description>", application},
        {L"root name differs in case", L"<Application/>", application},
        {L"applying version without files", applying(L"<preferences/>"), files},
        {L"files only in another version",
         L"<application><product language=\"en\"><version name=\"1.0\"><files/></version>"
         L"<version name=\"2.0\"/></product></application>",
         files},
        {L"absolute name", applying(L"<files><file>C:\\Windows\\evil.dll</file></files>"),
         L"Invalid file name 'C:\\Windows\\evil.dll' in version_info.xml."},
        {L"drive-relative name", applying(L"<files><file>C:evil.dll</file></files>"),
         L"Invalid file name 'C:evil.dll' in version_info.xml."},
        {L"rooted name", applying(L"<files><file>\\evil.dll</file></files>"),
         L"Invalid file name '\\evil.dll' in version_info.xml."},
        {L"parent folder", applying(L"<files><file>..\\evil.dll</file></files>"),
         L"Invalid file name '..\\evil.dll' in version_info.xml."},
        {L"parent folder with slashes", applying(L"<files><file>sub/../../evil.dll</file></files>"),
         L"Invalid file name 'sub/../../evil.dll' in version_info.xml."},
        {L"updater name escaping the updater folder",
         applying(L"<files><file updater=\"true\">updater\\..\\..\\evil.dll</file></files>"),
         L"Invalid file name 'updater\\..\\..\\evil.dll' in version_info.xml."},
        {L"prerequisite escaping the cache",
         applying(L"<files><file prerequisite=\"true\">..\\..\\setup.exe</file></files>"),
         L"Invalid file name '..\\..\\setup.exe' in version_info.xml."},
        {L"empty name", applying(L"<files><file></file></files>"),
         L"Invalid file name '' in version_info.xml."},
    };
    // Whatever the failure, the test expects no local path in either list and no product record.
    for (const Case& c : cases) {
        const Outcome run = interpret(c.text);
        EXPECT_FALSE(run.ok) << c.label;
        EXPECT_EQ(run.error.text, c.error) << c.label;
        EXPECT_TRUE(run.state.files.localPaths.empty()) << c.label;
        EXPECT_TRUE(run.state.prerequisites.localPaths.empty()) << c.label;
        EXPECT_TRUE(run.state.products.empty()) << c.label;
    }
}

// Files before the refused name stay in the list, the one after it is never read, and the code is
// ERROR_INVALID_NAME.
TEST(DescriptionFailures, RefusedNameKeepsTheFilesBeforeItButNothingAfter) {
    const Outcome run =
        interpret(applying(L"<files><file>good.cab</file><file>..\\bad.dll</file>"
                           L"<file>later.cab</file></files>"));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.code, DWORD(ERROR_INVALID_NAME));
    ASSERT_EQ(run.state.files.localPaths, std::vector<std::wstring>{kCache + L"\\good.cab"});
}

TEST(DescriptionFiles, PackageNameGetsTheExtensionOnlyWhenItLacksIt) {
    // ".msi" is added unless the name already ends in it, in any case: "Product.msix" becomes
    // "Product.msix.msi" and "msi" becomes "msi.msi".
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"Product", L"Product.msi"},           {L"Product.msi", L"Product.msi"},
        {L"Product.MSI", L"Product.MSI"},       {L"Product.Msi", L"Product.Msi"},
        {L"Product.msix", L"Product.msix.msi"}, {L"msi", L"msi.msi"},
    };
    for (auto& [attribute, expected] : cases) {
        // The file is listed under the expected name, so each package is also a listed file and
        // the run succeeds.
        const Outcome run = interpret(applying(std::wstring(L"<files msi=\"") + attribute + L"\"><file>" +
                                               expected + L"</file></files>"));
        ASSERT_TRUE(run.ok) << narrow(attribute) << ": " << narrow(run.error.text);
        EXPECT_EQ(run.state.packageFileName, expected) << attribute;
    }
}

// The package installed is one of the listed files, named safely; an empty
// attribute stays empty for the installation step to report, and a package
// not listed is noted for that step to refuse.
TEST(DescriptionFiles, PackageMustBeASafeListedFile) {
    const std::wstring invalid = L"Invalid file name '%s' in version_info.xml.";
    struct Case {
        const wchar_t* files;
        bool ok;
        bool listed;
        const wchar_t* refused;  // the name the refusal quotes
        const wchar_t* package;
    };
    // A package matches a listed file across '\\' and '/' and despite a ".deploy" suffix. A
    // missing or empty msi attribute leaves the name empty, and an unlisted package still succeeds
    // with packageListed false.
    const Case cases[] = {
        {L"<files msi=\"p\"><file>p.msi</file></files>", true, true, L"", L"p.msi"},
        {L"<files msi=\"P.MSI\"><file>p.msi</file></files>", true, true, L"", L"P.MSI"},
        {L"<files msi=\"sub/p\"><file>sub\\p.msi</file></files>", true, true, L"", L"sub/p.msi"},
        {L"<files msi=\"p\"><file>p.msi.deploy</file></files>", true, true, L"", L"p.msi"},
        {L"<files><file>p.msi</file></files>", true, false, L"", L""},
        {L"<files msi=\"\"><file>p.msi</file></files>", true, false, L"", L""},
        {L"<files msi=\"p\"><file>a.cab</file></files>", true, false, L"", L"p.msi"},
        {L"<files msi=\"p\"/>", true, false, L"", L"p.msi"},
        // A prerequisite is not the package, nor is a file of the updater folder.
        {L"<files msi=\"p\"><file prerequisite=\"true\">p.msi</file></files>", true, false, L"", L"p.msi"},
        {L"<files msi=\"p\"><file updater=\"true\">updater\\p.msi</file></files>", true, false, L"",
         L"p.msi"},
        {L"<files msi=\"..\\p.msi\"><file>p.msi</file></files>", false, false, L"..\\p.msi", L"..\\p.msi"},
        {L"<files msi=\"C:\\other\\p.msi\"><file>p.msi</file></files>", false, false, L"C:\\other\\p.msi",
         L"C:\\other\\p.msi"},
        {L"<files msi=\"x\\..\\p\"><file>p.msi</file></files>", false, false, L"x\\..\\p", L"x\\..\\p.msi"},
        {L"<files msi=\"\\\\server\\share\\p\"><file>p.msi</file></files>", false, false,
         L"\\\\server\\share\\p", L"\\\\server\\share\\p.msi"},
    };
    // A refused name is quoted as the attribute was written, while packageFileName already carries
    // the added extension: "x\\..\\p" is refused as written yet stored as "x\\..\\p.msi".
    for (const Case& c : cases) {
        const Outcome run = interpret(applying(c.files));
        EXPECT_EQ(run.ok, c.ok) << narrow(c.files) << ": " << narrow(run.error.text);
        EXPECT_EQ(run.state.packageFileName, c.package) << narrow(c.files);
        EXPECT_EQ(run.state.packageListed, c.listed) << narrow(c.files);
        if (!c.ok) {
            // format fills the message's single %s with the refused name.
            EXPECT_EQ(run.error.text, format(invalid.c_str(), c.refused)) << narrow(c.files);
            EXPECT_EQ(run.error.code, DWORD(ERROR_INVALID_NAME)) << narrow(c.files);
            EXPECT_TRUE(run.state.products.empty()) << narrow(c.files);
        }
    }
}

// Names Windows takes for one file would let a second download replace a
// checked first one: refused, naming the later entry.
TEST(DescriptionFiles, NamesOfOneFileAreRefused) {
    struct Case {
        const wchar_t* files;
        const wchar_t* refused;  // empty: accepted
    };
    // Names collide when they differ only in case, in separator, by trailing dots or spaces, by a
    // trailing dot on a folder, or by a ".deploy" suffix, and this holds across the package and
    // prerequisite lists. The refusal quotes the later entry with '\\' as separator and without
    // any updater prefix.
    const Case cases[] = {
        {L"<file>a.cab</file><file>A.CAB</file>", L"A.CAB"},
        {L"<file>sub\\a.cab</file><file>SUB/a.cab</file>", L"SUB\\a.cab"},
        {L"<file>a.cab</file><file>a.cab.</file>", L"a.cab."},
        {L"<file>a.cab</file><file>a.cab .</file>", L"a.cab ."},
        {L"<file>dir\\a.cab</file><file>dir.\\a.cab</file>", L"dir.\\a.cab"},
        {L"<file>a.cab</file><file>A.cab.deploy</file>", L"A.cab.deploy"},
        {L"<file>a.cab</file><file prerequisite=\"true\">A.cab</file>", L"A.cab"},
        {L"<file updater=\"true\">updater\\u.exe</file><file updater=\"true\">updater/U.exe</file>",
         L"U.exe"},
        {L"<file>a.cab</file><file>a.cab2</file><file>b\\a.cab</file>", L""},
        {L"<file>updater\\u.exe</file><file updater=\"true\">updater\\u.exe</file>", L""},
    };
    for (const Case& c : cases) {
        const Outcome run = interpret(applying(std::wstring(L"<files>") + c.files + L"</files>"));
        if (c.refused[0] == 0) {
            EXPECT_TRUE(run.ok) << narrow(c.files) << ": " << narrow(run.error.text);
            continue;
        }
        EXPECT_FALSE(run.ok) << narrow(c.files);
        EXPECT_EQ(run.error.text, format(L"Invalid file name '%s' in version_info.xml.", c.refused))
            << narrow(c.files);
        EXPECT_TRUE(run.state.products.empty()) << narrow(c.files);
    }
}

// "updater/" names the updater folder as "updater\" does.
TEST(DescriptionFiles, UpdaterPrefixWithEitherSeparator) {
    // The prefix is matched in any case and with either separator, but only as a whole folder
    // name: "updaterx/" stays a cache subfolder, written with '\\' in the local path.
    const Outcome run = interpret(applying(
        L"<files><file updater=\"true\">updater/a.exe</file><file updater=\"true\">UPDATER\\b.exe</file>"
        L"<file updater=\"true\">updaterx/c.exe</file></files>"));
    ASSERT_TRUE(run.ok) << narrow(run.error.text);
    EXPECT_EQ(run.state.files.localPaths, (std::vector<std::wstring>{web_inputs().updaterFolder + L"\\a.exe",
                                                                     web_inputs().updaterFolder + L"\\b.exe",
                                                                     kCache + L"\\updaterx\\c.exe"}));
}

// Characters that end or change a web address are escaped in the URL; the
// local name keeps them.
TEST(DescriptionFiles, ListedNamesAreEscapedInWebAddresses) {
    const Outcome run =
        interpret(applying(L"<files><file>a b#c%d.txt</file><file>dir\\x%2e.txt</file><file "
                           L"prerequisite=\"true\">s #1.exe</file>"
                           L"</files>"));
    ASSERT_TRUE(run.ok) << narrow(run.error.text);
    ASSERT_EQ(run.state.files.urls.size(), 2u);
    // base is the first URL up to and including its last '/', so the checks need not repeat how
    // language and version enter the address.
    const std::wstring base = run.state.files.urls[0].substr(0, run.state.files.urls[0].rfind(L'/') + 1);
    // Space, '#' and '%' become %20, %23 and %25.
    EXPECT_EQ(run.state.files.urls[0], base + L"a%20b%23c%25d.txt");
    // A listed '\\' becomes '/', and an escape already present in the name is escaped again ("%2e"
    // gives "%252e"), so it is not read as an escape.
    EXPECT_EQ(run.state.files.urls[1], base + L"dir/x%252e.txt");
    EXPECT_EQ(run.state.prerequisites.urls, std::vector<std::wstring>{base + L"s%20%231.exe"});
    // The local path keeps every character as listed.
    EXPECT_EQ(run.state.files.localPaths[0], kCache + L"\\a b#c%d.txt");
    // A folder source takes the names as they are.
    DescriptionInputs local = web_inputs();
    local.sourceKind = kSourceLocalFolder;
    local.installationUrl = L"C:\\dist";
    const Outcome folder = interpret(applying(L"<files><file>a b#c%d.txt</file></files>"), local);
    ASSERT_TRUE(folder.ok) << narrow(folder.error.text);
    EXPECT_EQ(folder.state.files.urls[0].substr(folder.state.files.urls[0].rfind(L'\\') + 1), L"a b#c%d.txt");
}

TEST(DescriptionFiles, FilesAttributesAndEntriesAreStoredInOrder) {
    DescriptionState state;
    // The state starts with one entry and five steps, which shows the reader appends to the lists
    // and adds to totalSteps rather than replacing them.
    state.totalSteps = 5;
    state.files.urls.push_back(L"earlier");
    state.files.digests.push_back(L"");
    state.files.localPaths.push_back(L"earlier");
    xml::CXmlDocument doc;
    doc.SetDocument(
        applying(L"<files msi=\"Prod\" customActionAssembly=\"Ca.dll\" customActionClass=\"Ns.Actions\""
                 L" hash=\"A9C449D4FA44E9E5A41C574AE55CE4D9\">"
                 L"<file hash=\"aa\">Prod.msi</file>"
                 L"<file action=\"true\">actions\\Extension.dll</file>"
                 L"<file action=\"TRUE\" hash=\"bb\">sub/b.cab</file>"
                 L"</files>"));
    OperationError error;
    DescriptionFlags flags;
    // The listed program digest is checked: give a program file that has it
    // (MD5 of "program", from md5sum).
    TempDir dir(L"qrdesc");
    DescriptionInputs in = web_inputs();
    in.programFile = dir / L"program.exe";
    ASSERT_TRUE(write_file(in.programFile, "program"));
    ASSERT_TRUE(InterpretDescription(doc, in, state, error, flags)) << error.text;
    // "Prod" gains ".msi", and the files hash is kept as downloaderDigest.
    EXPECT_EQ(state.packageFileName, L"Prod.msi");
    EXPECT_EQ(state.customActionAssembly, L"Ca.dll");
    EXPECT_EQ(state.customActionClass, L"Ns.Actions");
    EXPECT_EQ(state.downloaderDigest, L"A9C449D4FA44E9E5A41C574AE55CE4D9");
    const std::vector<std::wstring> locals = {L"earlier", kCache + L"\\Prod.msi",
                                              kCache + L"\\actions\\Extension.dll", kCache + L"\\sub\\b.cab"};
    EXPECT_EQ(state.files.localPaths, locals);
    // digests stays parallel to localPaths, with an empty string where a file has no hash.
    EXPECT_EQ(state.files.digests, (std::vector<std::wstring>{L"", L"aa", L"", L"bb"}));
    // A web source joins base, language, version and listed name with '/'.
    EXPECT_EQ(state.files.urls[1], L"http://example.test/dist/en/2.0/Prod.msi");
    EXPECT_EQ(state.files.urls[3], L"http://example.test/dist/en/2.0/sub/b.cab");
    // The action attribute is read in any case, and action files keep their names as listed, '/'
    // included.
    EXPECT_EQ(state.actionFiles, (std::vector<std::wstring>{L"actions\\Extension.dll", L"sub/b.cab"}));
    // One step per package file: three files add 3 to the preset 5.
    EXPECT_EQ(state.totalSteps, 5 + 3);
    EXPECT_TRUE(state.prerequisites.urls.empty());
}

TEST(DescriptionFiles, UpdaterPrefixSendsTheFileToTheUpdaterFolder) {
    struct Case {
        const wchar_t* file;
        std::wstring local;
        bool action;  // listed as an action file
    };
    // The updater folder is used only when updater="true" and the name begins with the updater
    // prefix, which is then removed. Such a file is never an action file, even with action="true".
    // Without the attribute, or with "false", the prefix stays a folder inside the cache.
    const Case cases[] = {
        {L"<file updater=\"true\">updater\\Service.exe</file>", kUpdater + L"\\Service.exe", false},
        {L"<file updater=\"true\">UPDATER\\sub\\a.dll</file>", kUpdater + L"\\sub\\a.dll", false},
        {L"<file updater=\"true\" action=\"true\">updater\\b.dll</file>", kUpdater + L"\\b.dll", false},
        {L"<file updater=\"true\">Service.exe</file>", kCache + L"\\Service.exe", false},
        {L"<file updater=\"true\" action=\"true\">updater/c.dll</file>", kUpdater + L"\\c.dll", false},
        {L"<file>updater\\Service.exe</file>", kCache + L"\\updater\\Service.exe", false},
        {L"<file updater=\"false\" action=\"true\">updater\\d.dll</file>", kCache + L"\\updater\\d.dll",
         true},
    };
    for (const Case& c : cases) {
        const Outcome run = interpret(applying(std::wstring(L"<files>") + c.file + L"</files>"));
        ASSERT_TRUE(run.ok) << c.file << L": " << run.error.text;
        ASSERT_EQ(run.state.files.localPaths.size(), 1u) << c.file;
        EXPECT_EQ(run.state.files.localPaths[0], c.local) << c.file;
        EXPECT_EQ(run.state.actionFiles.size(), c.action ? 1u : 0u) << c.file;
    }
    // The source keeps the whole listed name, prefix included.
    const std::wstring base = L"http://example.test/dist/en/2.0";
    const Outcome run =
        interpret(applying(L"<files><file updater=\"true\">updater\\Service.exe</file></files>"));
    ASSERT_EQ(run.state.files.urls.size(), 1u);
    EXPECT_EQ(run.state.files.urls[0], url_join(base, L"updater\\Service.exe"));
    EXPECT_NE(run.state.files.urls[0], url_join(base, L"Service.exe"));
}

TEST(DescriptionFiles, SourceIsJoinedAsUrlOnlyForWebAddresses) {
    struct Case {
        int kind;
        const wchar_t* base;
        const wchar_t* expected;
    };
    // A web base with or without a trailing '/' gives one '/' at each join; folder and share bases
    // are joined with '\\'.
    const Case cases[] = {
        {kSourceWebAddress, L"http://example.test/dist", L"http://example.test/dist/en/2.0/sub/a.cab"},
        {kSourceWebAddress, L"https://example.test/dist/", L"https://example.test/dist/en/2.0/sub/a.cab"},
        {kSourceLocalFolder, L"D:\\Releases", L"D:\\Releases\\en\\2.0\\sub\\a.cab"},
        {kSourceNetworkShare, L"\\\\server\\share\\dist", L"\\\\server\\share\\dist\\en\\2.0\\sub\\a.cab"},
    };
    for (const Case& c : cases) {
        DescriptionInputs in = web_inputs();
        in.sourceKind = c.kind;
        in.installationUrl = c.base;
        const Outcome run = interpret(applying(L"<files><file>sub/a.cab</file>"
                                               L"<file prerequisite=\"true\">sub/b.cab</file></files>"),
                                      in);
        ASSERT_TRUE(run.ok) << c.base << L": " << run.error.text;
        ASSERT_EQ(run.state.files.urls.size(), 1u);
        EXPECT_EQ(run.state.files.urls[0], c.expected) << c.base;
        ASSERT_EQ(run.state.prerequisites.urls.size(), 1u);
        std::wstring prerequisite = c.expected;
        // The expected path ends in "a.cab", five characters long, so index size - 5 is that 'a';
        // changing it to 'b' gives the prerequisite's path.
        prerequisite[prerequisite.size() - 5] = L'b';
        EXPECT_EQ(run.state.prerequisites.urls[0], prerequisite) << c.base;
    }
}

TEST(DescriptionFiles, OnlyPositiveSizesAddToTheTotal) {
    // Leading space is skipped and reading stops at the first non-digit, so "12kb" adds 12. Values
    // past 32 bits stay whole, an overflowing number counts as the largest 64-bit signed value,
    // and zero, negative, empty or non-numeric sizes add nothing.
    const std::pair<const wchar_t*, std::uint64_t> cases[] = {
        {L"size=\"0\"", 0},
        {L"size=\"-500\"", 0},
        {L"", 0},
        {L"size=\"\"", 0},
        {L"size=\"abc\"", 0},
        {L"size=\"1234\"", 1234},
        {L"size=\" 77\"", 77},
        {L"size=\"12kb\"", 12},
        {L"size=\"5000000000\"", 5000000000ull},
        {L"size=\"99999999999999999999999\"", 9223372036854775807ull},
    };
    for (auto& [attribute, added] : cases) {
        const std::wstring file = std::wstring(L"<file ") + attribute + L">a.cab</file>";
        DescriptionState state;
        // bytesTotal starts at 100, so the test sees an addition rather than an assignment.
        state.bytesTotal = 100;
        xml::CXmlDocument doc;
        doc.SetDocument(applying(L"<files>" + file + L"</files>"));
        OperationError error;
        DescriptionFlags flags;
        ASSERT_TRUE(InterpretDescription(doc, web_inputs(), state, error, flags)) << attribute;
        EXPECT_EQ(state.bytesTotal, 100 + added) << attribute;
    }
}

TEST(DescriptionFiles, SizesCountForEveryFileEvenSkippedPrerequisites) {
    DescriptionInputs in = web_inputs();
    // With silent input the test expects no prerequisite kept, not even in languages. Every size
    // still counts, 10 + 20 + 40 = 70, and totalSteps is 1 for the one package file.
    in.silent = true;
    in.userLcid = 1036;
    const Outcome run = interpret(
        applying(L"<files><file size=\"10\">a.cab</file>"
                 L"<file prerequisite=\"true\" size=\"20\">setup.exe</file>"
                 L"<file prerequisite=\"true\" language=\"1033\" size=\"40\">en\\setup.exe</file></files>"),
        in);
    ASSERT_TRUE(run.ok) << run.error.text;
    EXPECT_EQ(run.state.bytesTotal, 70u);
    EXPECT_TRUE(run.state.prerequisites.urls.empty());
    EXPECT_TRUE(run.state.prerequisites.languages.empty());
    EXPECT_EQ(run.state.totalSteps, 1);
}

TEST(DescriptionPrerequisites, LanguageChosenByLocaleThenByLanguageName) {
    // One entry has no language, one names 1033, and two name 1036.
    const std::wstring files =
        L"<files>"
        L"<file prerequisite=\"true\" hash=\"h0\">common\\vc.exe</file>"
        L"<file prerequisite=\"true\" language=\"1033\" hash=\"h1\">en\\setup.exe</file>"
        L"<file prerequisite=\"true\" language=\"1036\" hash=\"h2\">fr\\setup.exe</file>"
        L"<file prerequisite=\"true\" language=\"1036\">fr\\lp.cab</file>"
        L"</files>";
    struct Case {
        LCID lcid;
        const wchar_t* languageName;
        std::vector<std::wstring> kept;  // relative names
        std::wstring setupFolder;
    };
    // Selection goes by exact locale first, then by userLanguageName against the listed locales in
    // any case. Once a language matches, entries without a language are dropped; they are kept
    // only when no language matches. The setup folder is that of the kept setup.exe and is left
    // untouched when none is kept.
    const Case cases[] = {
        {1036, L"French", {L"fr\\setup.exe", L"fr\\lp.cab"}, L"\\fr"},
        {1033, L"English", {L"en\\setup.exe"}, L"\\en"},
        // British English is not listed; its language name is that of 1033.
        {2057, L"English", {L"en\\setup.exe"}, L"\\en"},
        {2057, L"ENGLISH", {L"en\\setup.exe"}, L"\\en"},
        // Swiss French: neither locale listed, but French is.
        {4108, L"French", {L"fr\\setup.exe", L"fr\\lp.cab"}, L"\\fr"},
        // German matches nothing: only the prerequisite without a language.
        {1031, L"German", {L"common\\vc.exe"}, L""},
    };
    for (const Case& c : cases) {
        DescriptionInputs in = web_inputs();
        in.userLcid = c.lcid;
        in.userLanguageName = c.languageName;
        DescriptionState state;
        // The preset values show that steps are added and that the setup folder is overwritten
        // only when a setup.exe is kept.
        state.totalSteps = 5;
        state.prerequisitesSetupFolder = L"unchanged";
        xml::CXmlDocument doc;
        doc.SetDocument(applying(files));
        OperationError error;
        DescriptionFlags flags;
        ASSERT_TRUE(InterpretDescription(doc, in, state, error, flags)) << c.lcid;
        std::vector<std::wstring> locals, urls;
        for (const auto& name : c.kept) {
            locals.push_back(kCache + L"\\" + name);
            urls.push_back(url_join(L"http://example.test/dist/en/2.0", name));
        }
        EXPECT_EQ(state.prerequisites.localPaths, locals) << c.lcid;
        EXPECT_EQ(state.prerequisites.digests.size(), c.kept.size()) << c.lcid;
        EXPECT_EQ(state.prerequisites.urls, urls) << c.lcid;
        // The language list keeps every listed entry.
        EXPECT_EQ(state.prerequisites.languages, (std::vector<LCID>{0, 1033, 1036, 1036})) << c.lcid;
        EXPECT_EQ(state.prerequisitesSetupFolder, c.setupFolder.empty() ? L"unchanged" : c.setupFolder)
            << c.lcid;
        // Five preset steps, one per kept prerequisite, and one more for the setup run. This holds
        // even for German, where only common\\vc.exe is kept: 5 + 1 + 1.
        EXPECT_EQ(state.totalSteps, 5 + std::int32_t(c.kept.size()) + 1) << c.lcid;
    }
}

TEST(DescriptionPrerequisites, DigestsFollowTheKeptEntries) {
    DescriptionInputs in = web_inputs();
    in.userLcid = 1036;
    const Outcome run =
        interpret(applying(L"<files>"
                           L"<file prerequisite=\"true\" language=\"1033\" hash=\"h1\">en\\a.exe</file>"
                           L"<file prerequisite=\"true\" language=\"1036\" hash=\"h2\">fr\\a.exe</file>"
                           L"</files>"),
                  in);
    ASSERT_TRUE(run.ok);
    // The digest list keeps only the hash of the kept entry, in step with the URLs.
    EXPECT_EQ(run.state.prerequisites.digests, std::vector<std::wstring>{L"h2"});
    ASSERT_EQ(run.state.prerequisites.urls.size(), 1u);
    EXPECT_EQ(run.state.prerequisites.urls[0], url_join(L"http://example.test/dist/en/2.0", L"fr\\a.exe"));
}

TEST(DescriptionPrerequisites, ListWithoutLanguagesKeepsEverythingAndFindsTheSetup) {
    struct Case {
        const wchar_t* files;
        std::wstring setupFolder;
        size_t kept;
    };
    // Without languages every prerequisite is kept. The setup folder comes from the first file
    // named setup.exe in any case, with a ".deploy" suffix allowed, and is empty for one at the
    // top level. setup.exe.config does not count as a setup, and a file without the prerequisite
    // attribute is not a prerequisite.
    const Case cases[] = {
        {L"<file prerequisite=\"true\">setup.exe</file><file prerequisite=\"true\">a.cab</file>", L"", 2},
        {L"<file prerequisite=\"true\">a.cab</file><file prerequisite=\"true\">pre/Setup.EXE</file>",
         L"\\pre", 2},
        {L"<file prerequisite=\"true\">x\\setup.exe.deploy</file><file "
         L"prerequisite=\"true\">y\\setup.exe</file>",
         L"\\x", 2},
        {L"<file prerequisite=\"true\">setup.exe.config</file>", L"unchanged", 1},
        {L"<file>pkg\\setup.exe</file>", L"unchanged", 0},
    };
    for (const Case& c : cases) {
        DescriptionState state;
        state.prerequisitesSetupFolder = L"unchanged";
        xml::CXmlDocument doc;
        doc.SetDocument(applying(std::wstring(L"<files>") + c.files + L"</files>"));
        OperationError error;
        DescriptionFlags flags;
        ASSERT_TRUE(InterpretDescription(doc, web_inputs(), state, error, flags)) << c.files;
        EXPECT_EQ(state.prerequisites.localPaths.size(), c.kept) << c.files;
        EXPECT_EQ(state.prerequisitesSetupFolder, c.setupFolder) << c.files;
        // Package files count one step each; a prerequisite list adds its
        // files plus one for the setup run.
        const std::int32_t packageFiles = std::int32_t(state.files.localPaths.size());
        EXPECT_EQ(state.totalSteps, packageFiles + (c.kept ? std::int32_t(c.kept) + 1 : 0)) << c.files;
    }
}

TEST(DescriptionPreferences, ReadOnlyAfterFilesAndInTheirOrder) {
    // Defaults come from a fresh DescriptionPreferences; each case lists only the fields it
    // changes.
    const DescriptionPreferences defaults;
    struct Case {
        const wchar_t* label;
        std::wstring body;
        std::function<void(DescriptionPreferences&)> expect;  // changes from the defaults
    };
    // Every preference in one element; "TRUE" in the last one shows values are compared without
    // case.
    const std::wstring all =
        L"<preferences><showInstallUI>false</showInstallUI><showUninstallUI>true</showUninstallUI>"
        L"<showRunningApplicationsWarning>false</showRunningApplicationsWarning>"
        L"<loadCAInDownloader>true</loadCAInDownloader><loadCAInUpdater>true</loadCAInUpdater>"
        L"<loadCAInUpdaterService>true</loadCAInUpdaterService>"
        L"<enableAutomaticUpdates>TRUE</enableAutomaticUpdates></preferences>";
    // Preferences placed before files are not read, and "yes" and "1" are not taken as true. An
    // element placed before one already found is passed over.
    const Case cases[] = {
        {L"none", L"<files/>", [](DescriptionPreferences&) {}},
        {L"all set", L"<files/>" + all,
         [](DescriptionPreferences& p) {
             p.showInstallUI = false;
             p.showUninstallUI = true;
             p.showRunningApplicationsWarning = false;
             p.loadCAInDownloader = p.loadCAInUpdater = p.loadCAInUpdaterService = true;
             p.enableAutomaticUpdates = true;
         }},
        {L"before files", all + L"<files/>", [](DescriptionPreferences&) {}},
        {L"values that change nothing",
         L"<files/><preferences><showInstallUI>true</showInstallUI><showUninstallUI>false</showUninstallUI>"
         L"<loadCAInDownloader>yes</loadCAInDownloader><enableAutomaticUpdates>1</enableAutomaticUpdates>"
         L"</preferences>",
         [](DescriptionPreferences&) {}},
        {L"out of order: an element before one found is not seen",
         L"<files/><preferences><enableAutomaticUpdates>true</enableAutomaticUpdates>"
         L"<loadCAInDownloader>true</loadCAInDownloader></preferences>",
         [](DescriptionPreferences& p) { p.loadCAInDownloader = true; }},
        {L"missing elements are skipped",
         L"<files/><preferences><showUninstallUI>True</showUninstallUI>"
         L"<loadCAInUpdaterService>true</loadCAInUpdaterService></preferences>",
         [](DescriptionPreferences& p) {
             p.showUninstallUI = true;
             p.loadCAInUpdaterService = true;
         }},
    };
    // Compares the seven fields one by one.
    auto same = [](const DescriptionPreferences& a, const DescriptionPreferences& b) {
        return a.showInstallUI == b.showInstallUI && a.showUninstallUI == b.showUninstallUI &&
               a.showRunningApplicationsWarning == b.showRunningApplicationsWarning &&
               a.loadCAInDownloader == b.loadCAInDownloader && a.loadCAInUpdater == b.loadCAInUpdater &&
               a.loadCAInUpdaterService == b.loadCAInUpdaterService &&
               a.enableAutomaticUpdates == b.enableAutomaticUpdates;
    };
    for (const Case& c : cases) {
        const Outcome run = interpret(applying(c.body));
        ASSERT_TRUE(run.ok) << c.label << L": " << run.error.text;
        DescriptionPreferences expected = defaults;
        c.expect(expected);
        EXPECT_TRUE(same(run.state.preferences, expected)) << c.label;
        // The current version's product record takes its install and uninstall flags from the same
        // preferences.
        ASSERT_EQ(run.state.products.size(), 1u) << c.label;
        EXPECT_EQ(run.state.products[0].showInstallUI, expected.showInstallUI) << c.label;
        EXPECT_EQ(run.state.products[0].showUninstallUI, expected.showUninstallUI) << c.label;
    }
}

TEST(DescriptionVersion, AttributesOfTheApplyingVersion) {
    struct Case {
        std::wstring attributes;
        bool silent;
        bool bootstrapperUpdate;
        bool runningApplicationsWarning;
    };
    // updateType "bootstrapper" in any case sets bootstrapperUpdate, but not in silent runs.
    // "FALSE" turns off the running-applications warning, and "no" does not.
    const Case cases[] = {
        {L"", false, false, true},
        {L" updateType=\"bootstrapper\"", false, true, true},
        {L" updateType=\"Bootstrapper\"", false, true, true},
        {L" updateType=\"bootstrapper\"", true, false, true},
        {L" updateType=\"msi\"", false, false, true},
        {L" showRunningApplicationsWarning=\"FALSE\"", false, false, false},
        {L" showRunningApplicationsWarning=\"no\"", false, false, true},
    };
    for (const Case& c : cases) {
        DescriptionInputs in = web_inputs();
        in.silent = c.silent;
        const Outcome run = interpret(applying(L"<files/>", c.attributes), in);
        ASSERT_TRUE(run.ok) << c.attributes;
        EXPECT_EQ(run.flags.bootstrapperUpdate, c.bootstrapperUpdate) << c.attributes;
        EXPECT_EQ(run.state.preferences.showRunningApplicationsWarning, c.runningApplicationsWarning)
            << c.attributes;
    }
    // Only the applying version counts, and once set the flag stays.
    const Outcome other = interpret(
        L"<application><product language=\"en\"><version name=\"1.0\" updateType=\"bootstrapper\""
        L" showRunningApplicationsWarning=\"false\"><files/></version></product>"
        L"<product language=\"de\"><version name=\"2.0\" updateType=\"bootstrapper\"/>"
        L"</product></application>");
    // The en product lists only 1.0, and the de product's 2.0 belongs to another language, so
    // neither attribute is read.
    EXPECT_FALSE(other.flags.bootstrapperUpdate);
    EXPECT_TRUE(other.state.preferences.showRunningApplicationsWarning);
    // A flag already set stays set when the description does not ask for it.
    DescriptionFlags before;
    before.bootstrapperUpdate = true;
    EXPECT_TRUE(interpret(applying(L"<files/>"), web_inputs(), before).flags.bootstrapperUpdate);
}

TEST(DescriptionProducts, CurrentAndOlderVersionRecords) {
    // Product languages compare without case, so "EN" is the applying product, and records keep
    // the language as written.
    const std::wstring text =
        L"<application>"
        L"<product language=\"EN\">"
        L"<version name=\"1.0\" productCode=\"{OLD-1}\" component=\"{C1}\" scope=\"perUser\">"
        L"<preferences><showUninstallUI>true</showUninstallUI><showInstallUI>false</showInstallUI></"
        L"preferences>"
        L"</version>"
        L"<version name=\"2.0\" productCode=\"{IGNORED}\" component=\"{C2}\" scope=\"perMachine\"><files/>"
        L"<preferences><showInstallUI>false</showInstallUI></preferences></version>"
        L"<version productCode=\"{OLD-NONAME-SAME-LANGUAGE}\"/>"
        L"<version name=\"0.9\"/>"
        L"</product>"
        L"<product language=\"de\">"
        L"<version name=\"1.5\" productCode=\"{OLD-DE}\" component=\"{C3}\" scope=\"perMachine\"/>"
        L"<version productCode=\"{NO-NAME}\"/>"
        L"<version name=\"2.0\" productCode=\"{old-1}\"/>"
        L"<version name=\"2.0\" productCode=\"{11111111-2222-3333-4444-555555555555}\"/>"
        L"</product>"
        L"<product language=\"en\"><version name=\"2.0\" component=\"{C2b}\"><files "
        L"msi=\"again\"><file>again.msi</file></files></version>"
        L"</product>"
        L"</application>";
    const Outcome run = interpret(text);
    ASSERT_TRUE(run.ok) << run.error.text;
    struct Expected {
        const wchar_t* code;
        const wchar_t* name;
        const wchar_t* language;
        const wchar_t* component;
        const wchar_t* scope;
        bool install;
        bool uninstall;
    };
    // Records follow document order. The current version takes its product code from the inputs,
    // not {IGNORED}. An unnamed version of the applying language still gets a record, with empty
    // name, component and scope. Versions without a code, unnamed versions of another language and
    // the de entries named 2.0 give none. The install and uninstall flags come from each version's
    // own preferences; with none, as for {OLD-DE}, install is true and uninstall false.
    const Expected expected[] = {
        {L"{OLD-1}", L"1.0", L"EN", L"{C1}", L"perUser", false, true},
        {L"{11111111-2222-3333-4444-555555555555}", L"2.0", L"EN", L"{C2}", L"perMachine", false, false},
        {L"{OLD-NONAME-SAME-LANGUAGE}", L"", L"EN", L"", L"", true, false},
        {L"{OLD-DE}", L"1.5", L"de", L"{C3}", L"perMachine", true, false},
    };
    ASSERT_EQ(run.state.products.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const ProductRecord& p = run.state.products[i];
        const Expected& e = expected[i];
        EXPECT_EQ(p.productCode, e.code) << i;
        EXPECT_EQ(p.name, e.name) << i;
        EXPECT_EQ(p.language, e.language) << i;
        EXPECT_EQ(p.component, e.component) << i;
        EXPECT_EQ(p.scope, e.scope) << i;
        EXPECT_EQ(p.showInstallUI, e.install) << i;
        EXPECT_EQ(p.showUninstallUI, e.uninstall) << i;
        EXPECT_EQ(p.installLocation, L"") << i;
        EXPECT_EQ(p.folderAtom, 0) << i;
    }
    // The product listed a second time was read again but gave no record.
    EXPECT_EQ(run.state.packageFileName, L"again.msi");
}

TEST(DescriptionProducts, NoApplyingProductIsNotAFailure) {
    // None of these is a failure: no product, no language match or no version match each leave the
    // state empty with ok true.
    const std::pair<const wchar_t*, std::wstring> cases[] = {
        {L"application without products", L"<application/>"},
        {L"other language only",
         L"<application><product language=\"fr\"><version name=\"2.0\"/></product></application>"},
        {L"other version only",
         L"<application><product language=\"en\"><version "
         L"name=\"3.0\"><files/></version></product></application>"},
    };
    for (auto& [label, text] : cases) {
        const Outcome run = interpret(text);
        EXPECT_TRUE(run.ok) << label;
        EXPECT_TRUE(run.state.products.empty()) << label;
        EXPECT_TRUE(run.state.files.urls.empty()) << label;
        EXPECT_EQ(run.state.packageFileName, L"") << label;
    }
}

// Upper-cases each character, to show that digests compare without case.
std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

// A program file: some bytes, the key marker with its digits, more bytes.
std::string program_bytes(const std::string& keyDigits, char tail = 'z') {
    // The explicit length of 8 keeps the NUL inside the header bytes; tail lets two programs
    // differ in one byte outside the key.
    return std::string("MZ\x90\0head", 8) + kSecurityKeyMarker + keyDigits + "tail" + tail;
}

TEST(DescriptionIntegrity, ProgramDigestIgnoresOnlyTheKeyDigits) {
    TempDir dir(L"qrdesc");
    const std::wstring zeroed = dir / L"zeroed.exe";
    ASSERT_TRUE(write_file(zeroed, program_bytes(kZeroKey)));
    // The plain MD5 of the file whose key is all "0" is the digest of every
    // copy that differs only in its key digits.
    const std::wstring expected = file_digest(zeroed);
    ASSERT_EQ(expected.size(), 32u);
    // Key digits that are all hexadecimal are read as if they were '0', so this copy has the
    // zeroed file's digest.
    const std::string keyed = program_bytes("0123456789abcdefABCDEF0123456789abcdef01");
    EXPECT_EQ(program_digest_of(keyed), expected);
    EXPECT_EQ(program_digest_of(program_bytes(kZeroKey)), expected);
    // A different last byte gives a different digest.
    EXPECT_NE(program_digest_of(program_bytes(kZeroKey, 'y')), expected);
    // Digits that are not hexadecimal are no key: they count as they are.
    EXPECT_NE(program_digest_of(program_bytes("0123456789abcdefABCDEF0123456789abcdef0g")), expected);
    // Every key slot is skipped, and a marker cut off at the end is not one.
    const std::string twice = keyed + keyed;
    ASSERT_TRUE(write_file(zeroed, program_bytes(kZeroKey) + program_bytes(kZeroKey)));
    EXPECT_EQ(program_digest_of(twice), file_digest(zeroed));
    const std::string cut = std::string("x") + kSecurityKeyMarker + "0123";
    ASSERT_TRUE(write_file(zeroed, cut));
    EXPECT_EQ(program_digest_of(cut), file_digest(zeroed));
    // The empty program has the digest of no bytes (md5sum of nothing).
    EXPECT_EQ(program_digest_of(""), L"d41d8cd98f00b204e9800998ecf8427e");
}

// A small PE32 or PE32+ image: headers with a data directory of 16 entries,
// some section bytes with a key slot, and (when signed) a certificate table
// appended at the end, its entry pointing at it.
std::string pe_image(bool plus, std::uint32_t checksum, const std::string& certificateTable) {
    // The header offset at 0x3C points to 0x80, where "PE\0\0" and the 20-byte file header come
    // before the optional header. The data directory starts 96 bytes into the optional header for
    // PE32 and 112 for PE32+.
    std::string image(0x400, '\0');
    auto put32 = [&](size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    image[0] = 'M';
    image[1] = 'Z';
    put32(0x3C, 0x80);
    image.replace(0x80, 4, std::string("PE\0\0", 4));
    const size_t optional = 0x80 + 4 + 20;
    const size_t directory = plus ? 112 : 96;
    image[0x80 + 4 + 16] = static_cast<char>(directory + 16 * 8);  // SizeOfOptionalHeader
    image[optional] = 0x0B;
    // Magic 0x10B marks PE32, 0x20B marks PE32+.
    image[optional + 1] = plus ? 0x02 : 0x01;
    // CheckSum lies 64 bytes into the optional header in both forms.
    put32(optional + 64, checksum);
    put32(optional + directory - 4, 16);  // NumberOfRvaAndSizes
    image.replace(0x200, 9, "section: ");
    image += kSecurityKeyMarker + std::string("0123456789abcdef0123456789abcdef01234567") + "more bytes";
    // Padded to a multiple of 8: a size of 1083 becomes 1088.
    image.resize((image.size() + 7) / 8 * 8, '\0');
    if (!certificateTable.empty()) {
        // Entry 4 of the data directory, at 8 bytes per entry, is the certificate table: its file
        // offset, here the current end, then its size.
        put32(optional + directory + 4 * 8, static_cast<std::uint32_t>(image.size()));
        put32(optional + directory + 4 * 8 + 4, static_cast<std::uint32_t>(certificateTable.size()));
        image += certificateTable;
    }
    return image;
}

// What an Authenticode signature adds or changes (CheckSum, the
// certificate-table entry, the table) leaves the program's digest as it was;
// any other byte still counts, the key digits never do.
TEST(DescriptionIntegrity, ProgramDigestSkipsWhatAuthenticodeLeavesOut) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::string unsigned_image = pe_image(plus, 0, "");
        const std::wstring digest = program_digest_of(unsigned_image);
        const std::string signed_image = pe_image(plus, 0x1234ABCD, std::string(1000, '\x5A') + "signature");
        // A signed image has three ranges left out: CheckSum, the table entry and the table. An
        // unsigned one has two, as the bogus case shows.
        ASSERT_EQ(authenticode_exclusions(signed_image).size(), 3u);
        EXPECT_TRUE(has_certificate_table(signed_image));
        EXPECT_FALSE(has_certificate_table(unsigned_image));
        EXPECT_EQ(program_digest_of(signed_image), digest);
        EXPECT_EQ(program_digest_of(pe_image(plus, 77, "")), digest);
        EXPECT_EQ(program_digest_of(pe_image(plus, 0, "another signature, longer than the first one")),
                  digest);

        // A byte changed next to each excluded field, in the section, or
        // appended without a table entry: a different digest.
        const size_t optional = 0x80 + 4 + 20;
        // The 8-byte certificate-table entry.
        const size_t entry = optional + (plus ? 112 : 96) + 4 * 8;
        // One byte before and one after CheckSum (bytes 64 to 67), one before and one after the
        // entry, and one in the section text at 0x200.
        for (size_t at : {optional + 63, optional + 68, entry - 1, entry + 8, size_t(0x205)}) {
            std::string changed = signed_image;
            changed[at] ^= 0x01;
            EXPECT_NE(program_digest_of(changed), digest) << "byte " << at;
        }
        EXPECT_NE(program_digest_of(unsigned_image + "appended"), digest);
        // A change inside the table is the signature's own business.
        std::string inside = signed_image;
        inside[inside.size() - 3] ^= 0x01;
        EXPECT_EQ(program_digest_of(inside), digest);
    }
    // A table entry pointing outside the file is no table: its bytes count.
    std::string bogus = pe_image(false, 0, "");
    // Setting the entry's second offset byte makes the offset 0x7F00, past the end of this image,
    // and the size byte makes the size 16.
    bogus[0x80 + 4 + 20 + 96 + 4 * 8 + 1] = 0x7F;  // offset far beyond the end
    bogus[0x80 + 4 + 20 + 96 + 4 * 8 + 4] = 0x10;
    EXPECT_EQ(authenticode_exclusions(bogus).size(), 2u);
    // The entry's own bytes are still left out, so the bogus and clean images share a digest once
    // the same tail is added.
    EXPECT_EQ(program_digest_of(bogus + "tail"), program_digest_of(pe_image(false, 0, "") + "tail"));
}

TEST(DescriptionIntegrity, ListedDigestIsCheckedAgainstTheProgram) {
    const std::wstring mismatch =
        L"The downloader program does not match 'version_info.xml' (its digest differs); download the setup "
        L"program again.";
    TempDir dir(L"qrdesc");
    const std::wstring zeroed = dir / L"zeroed.exe";
    const std::wstring keyed = dir / L"keyed.exe";
    const std::wstring changed = dir / L"changed.exe";
    ASSERT_TRUE(write_file(zeroed, program_bytes(kZeroKey)));
    ASSERT_TRUE(write_file(keyed, program_bytes("fedcba9876543210fedcba9876543210fedcba98")));
    ASSERT_TRUE(write_file(changed, program_bytes(kZeroKey, 'y')));
    const std::wstring digest = file_digest(zeroed);
    struct Case {
        const wchar_t* label;
        std::wstring hash;
        std::wstring program;
        bool ok;
        std::wstring error;
        DWORD code;
    };
    // An empty hash skips the check without reading the program, and the comparison ignores case.
    // A hash that is not a digest is a plain mismatch, and an unreadable program reports its
    // system error in both text and code.
    const Case cases[] = {
        {L"empty hash: no check, not even a read", L"", dir / L"missing.exe", true, L"", 0},
        {L"right digest, key all zero", digest, zeroed, true, L"", 0},
        {L"right digest, key set", digest, keyed, true, L"", 0},
        {L"right digest in upper case", upper(digest), keyed, true, L"", 0},
        {L"one byte changed", digest, changed, false, mismatch, ERROR_INVALID_DATA},
        {L"not a digest at all", L"xyz", zeroed, false, mismatch, ERROR_INVALID_DATA},
        {L"unreadable program", digest, dir / L"missing.exe", false,
         L"The downloader program cannot be read to check it against 'version_info.xml'. Error: 2.",
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        DescriptionInputs in = web_inputs();
        in.programFile = c.program;
        const Outcome run =
            interpret(applying(L"<files hash=\"" + c.hash + L"\"><file>a.cab</file></files>"), in);
        EXPECT_EQ(run.ok, c.ok) << c.label;
        EXPECT_EQ(run.error.text, c.error) << c.label;
        EXPECT_EQ(run.error.code, c.code) << c.label;
        // A refused program reads no file of the description.
        EXPECT_EQ(run.state.files.urls.size(), c.ok ? 1u : 0u) << c.label;
    }
    // A program file held open without sharing cannot be read either.
    HANDLE held = CreateFileW(zeroed.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DescriptionInputs in = web_inputs();
    in.programFile = zeroed;
    const Outcome run = interpret(applying(L"<files hash=\"" + digest + L"\"/>"), in);
    // The handle is closed only after the run, so the reader's own open meets the share mode of 0.
    CloseHandle(held);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.code, DWORD(ERROR_SHARING_VIOLATION)) << run.error.text;
}

// Without a program named the check reads this test program's own file; its
// key digits are all "0" and it is not signed, so the MD5 of its bytes
// without CheckSum and the certificate-table entry is the digest to list.
TEST(DescriptionIntegrity, OwnProgramFileByDefault) {
    const std::wstring own = module_path();
    ASSERT_FALSE(own.empty());
    ASSERT_TRUE(security_key_is_empty());
    // The file's bytes, read directly, without CheckSum and the certificate-table entry, then
    // hashed with MD5.
    const std::string bytes = testing_support::without_signature_fields(read_file(own));
    MD5 md5;
    md5.update(bytes.data(), bytes.size());
    const std::wstring digest = md5.finish_hex();
    ASSERT_EQ(digest.size(), 32u);
    Outcome run = interpret(applying(L"<files hash=\"" + digest + L"\"><file>a.cab</file></files>"));
    EXPECT_TRUE(run.ok) << run.error.text;
    std::wstring wrong = digest;
    // Flips the first digit between '0' and '1', so the wrong digest always differs.
    wrong[0] = wrong[0] == L'0' ? L'1' : L'0';
    run = interpret(applying(L"<files hash=\"" + wrong + L"\"><file>a.cab</file></files>"));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.code, DWORD(ERROR_INVALID_DATA));
}

TEST(DescriptionSignature, SignatureElementDecidesTheSignedFlagAndCertificate) {
    const std::wstring dsig = L" xmlns=\"http://www.w3.org/2000/09/xmldsig#\"";
    const std::wstring certificate = L"<Signature" + dsig +
                                     L"><SignedInfo/><KeyInfo><X509Data><X509Certificate>abc"
                                     L"</X509Certificate></X509Data></KeyInfo></Signature>";
    // The same shape outside the signature namespace: only text.
    const std::wstring decoy =
        L"<Signature><SignedInfo/><KeyInfo><X509Data><X509Certificate>decoy"
        L"</X509Certificate></X509Data></KeyInfo></Signature>";
    const std::wstring product =
        L"<product language=\"en\"><version "
        L"name=\"2.0\"><files><file>a.cab</file></files></version></product>";
    struct Case {
        const wchar_t* label;
        std::wstring text;
        bool startSigned;
        bool isSigned;
        std::wstring certificate;
    };
    // Only a Signature in the signature namespace, declared on it or on application, makes the
    // description signed. An empty self-closing Signature leaves it unsigned,
    // "<Signature></Signature>" clears a preset flag, no Signature keeps the preset, and a
    // Signature after the products still counts. The X509Certificate text is taken when present,
    // unless two signatures appear.
    const Case cases[] = {
        {L"no signature", L"<application>" + product + L"</application>", false, false, L""},
        {L"empty signature", L"<application><Signature" + dsig + L"/>" + product + L"</application>", false,
         false, L""},
        {L"empty signature clears",
         L"<application><Signature" + dsig + L"></Signature>" + product + L"</application>", true, false,
         L""},
        {L"missing signature keeps the flag", L"<application>" + product + L"</application>", true, true,
         L""},
        {L"signature with content", L"<application>" + certificate + product + L"</application>", false, true,
         L"abc"},
        {L"signature after the products", L"<application>" + product + certificate + L"</application>", false,
         true, L"abc"},
        {L"signature without certificate",
         L"<application><Signature" + dsig + L"><KeyInfo><KeyName>k</KeyName></KeyInfo></Signature>" +
             product + L"</application>",
         false, true, L""},
        {L"no namespace: not a signature", L"<application>" + decoy + product + L"</application>", false,
         false, L""},
        {L"another namespace: not a signature",
         L"<application><Signature xmlns=\"urn:x\"><KeyInfo/></Signature>" + product + L"</application>",
         false, false, L""},
        {L"decoy before the signature", L"<application>" + decoy + certificate + product + L"</application>",
         false, true, L"abc"},
        {L"namespace declared by application",
         L"<application" + dsig + L">" + decoy + product + L"</application>", false, true, L"decoy"},
        {L"two signatures: no certificate taken",
         L"<application>" + certificate + certificate + product + L"</application>", false, true, L""},
    };
    for (const Case& c : cases) {
        DescriptionFlags flags;
        flags.signedDescription = c.startSigned;
        // A key the certificate "abc" matches: only the signature check refuses.
        DescriptionInputs in = web_inputs();
        in.securityKeyDigits = kAbcKey;
        const Outcome run = interpret(c.text, in, flags);
        EXPECT_EQ(run.flags.signedDescription, c.isSigned) << c.label;
        EXPECT_EQ(run.state.certificateText, c.certificate) << c.label;
        // The test expects every case to fail with no file read.
        EXPECT_FALSE(run.ok) << c.label;
        EXPECT_TRUE(run.state.files.urls.empty()) << c.label;
    }
    // With no key an unsigned description is read in full, with the same
    // elements that followed a signature.
    const Outcome unsigned_run =
        interpret(L"<application><Signature" + dsig + L"/>" + product + L"</application>");
    ASSERT_TRUE(unsigned_run.ok) << unsigned_run.error.text;
    EXPECT_EQ(unsigned_run.state.files.urls.size(), 1u);
}

// Signed descriptions are verified against real signatures in signature_test.
TEST(DescriptionAcceptance, InterimRule) {
    const std::wstring mismatch =
        L"Security error: The security key doesn't match the signature of 'version_info.xml'.";
    struct Case {
        const wchar_t* label;
        bool isSigned;
        std::wstring certificate;
        std::string key;
        bool accepted;
        std::wstring error;
    };
    // An unsigned description passes with kZeroKey and is refused with each other key tried, even
    // one matching a stray certificate.
    const Case cases[] = {
        {L"unsigned, no key", false, L"", kZeroKey, true, L""},
        {L"unsigned, no key, stray certificate", false, L"abc", kZeroKey, true, L""},
        {L"unsigned, key set", false, L"", kAbcKey, false, mismatch},
        {L"unsigned, key of the empty text", false, L"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", false,
         mismatch},
        {L"unsigned, key matching a stray certificate", false, L"abc", kAbcKey, false, mismatch},
    };
    for (const Case& c : cases) {
        OperationError error;
        // The preset code must survive: AcceptDescription reports a refusal only through
        // error.text.
        error.code = 1234;
        EXPECT_EQ(AcceptDescription(c.isSigned, c.certificate, kCache + L"\\version_info.xml", c.key, error),
                  c.accepted)
            << c.label;
        EXPECT_EQ(error.text, c.error) << c.label;
        EXPECT_EQ(error.code, 1234u) << c.label;
    }
    // Through the reader: the refusal stops it before any product is read.
    DescriptionInputs in = web_inputs();
    in.securityKeyDigits = kAbcKey;
    const Outcome run = interpret(applying(L"<files><file>a.cab</file></files>"), in);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.text, mismatch);
    EXPECT_TRUE(run.state.products.empty());
}

TEST(DescriptionAcceptance, CertificateDigestComparesWithoutCase) {
    // The certificate "abc" must match the key in either case; one changed digit, one missing
    // digit or an empty key does not match.
    const std::pair<const char*, bool> cases[] = {
        {"a9993e364706816aba3e25717850c26c9cd0d89d", true},
        {"A9993E364706816ABA3E25717850C26C9CD0D89D", true},
        {"a9993e364706816aba3e25717850c26c9cd0d89e", false},
        {"a9993e364706816aba3e25717850c26c9cd0d89", false},
        {"", false},
    };
    for (auto& [key, matches] : cases) EXPECT_EQ(certificate_matches_key(L"abc", key), matches) << key;
    // A different certificate text fails against the same key.
    EXPECT_FALSE(certificate_matches_key(L"abd", "a9993e364706816aba3e25717850c26c9cd0d89d"));
}

}  // namespace
