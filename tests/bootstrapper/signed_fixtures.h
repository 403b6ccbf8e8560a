#pragma once
// The signed descriptions signature_fixtures.sh makes for a run (xmlsec1
// with keys made for the run), as the signature tests read them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <windows.h>

#include "crypt_xml_api.h"
#include "description.h"
#include "operation_error.h"
#include "test_support.h"
#include "text.h"

namespace signed_fixtures {

// What the engine hands the description reading for a signed fixture read
// from cacheFolder, checked against the key digits.
inline DescriptionInputs signed_inputs(const std::wstring& cacheFolder, const std::optional<std::string>& key) {
    DescriptionInputs in;
    in.language = L"en";
    in.version = L"1.0";
    in.installationUrl = L"http://example.test/dist/";
    in.sourceKind = kSourceWebAddress;
    in.cacheFolder = cacheFolder;
    in.updaterFolder = cacheFolder + L"\\updater";
    in.securityKeyDigits = key;
    return in;
}

inline constexpr DWORD kUntouchedCode = 1234;
inline const std::wstring kEmptyKey = L"Security error: The security key is empty.";
inline const std::wstring kMismatch =
    L"Security error: The security key doesn't match the signature of 'version_info.xml'.";

inline std::wstring check_failed(HRESULT hr) {
    return format(L"Failed to check the signature of version_info.xml (HRESULT = 0x%x).",
                  static_cast<unsigned>(hr));
}

inline std::wstring env(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// The fixture folder (a Unix path) as seen through Wine's Z: drive.
inline std::wstring sign_dir() {
    std::wstring folder = env(L"QR_SIGN_DIR");
    if (folder.empty()) return folder;
    for (wchar_t& c : folder)
        if (c == L'/') c = L'\\';
    return L"Z:" + folder + L"\\";
}

inline std::string fixture(const std::string& name) {
    return testing_support::read_file(sign_dir() + widen(name));
}

// The certificate text of a signed fixture, as the key digits are made from it.
inline std::string certificate_text(const std::string& text) {
    const size_t from = text.find("<X509Certificate>") + 17;
    return text.substr(from, text.find("</X509Certificate>") - from);
}

inline std::string key_digits(const std::string& signer) {
    std::string digits = fixture(signer + ".key-digits");
    return digits.substr(0, digits.find_first_of("\r\n \t"));
}

// The system folder, where the XML signature API is loaded from.
inline std::wstring system_folder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(folder, length) + L"\\" : std::wstring();
}

inline bool standin_present() {
    return testing_support::file_exists(system_folder() + L"cryptxml.dll");
}

// Line breaks and tabs between every two elements, as an editor might lay
// the file out again.
inline std::string laid_out(std::string text) {
    for (size_t at = 0; (at = text.find("><", at)) != std::string::npos; at += 4)
        text.insert(at + 1, "\r\n\t");
    return text;
}

class SignedFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(sign_dir().empty()) << "run through signature_fixtures.sh";
        ASSERT_TRUE(standin_present()) << "the test-only cryptxml.dll must be in the system folder "
                                          "(the cryptxml_system fixture installs it)";
        ASSERT_EQ(LoadCryptXml(), 0u);
    }
};

}  // namespace signed_fixtures
