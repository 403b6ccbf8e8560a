#pragma once
// The managed custom-action module for end-to-end runs: the test-only
// mscoree.dll of tests/standins in the prefix's system folder, a .NET
// Framework folder it finds, the module's script and its call log.
#include <windows.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RegistryKey.h"
#include "downloader_runs.h"
#include "test_support.h"

namespace managed_standin {

using downloader_runs::exists;
using downloader_runs::starts_with;
using testing_support::bin_dir;
using testing_support::TempDir;

// While it lives: the test-only mscoree.dll in the prefix's system folder
// (Wine has no .NET runtime; the downloader loads it by its full system
// path), a .NET Framework folder it finds, and the stand-in's script and
// call log. The restore_mscoree step puts the original back after the tests.
class ManagedModule {
public:
    ManagedModule() {
        wchar_t systemFolder[MAX_PATH];
        const std::wstring system(systemFolder, GetSystemDirectoryW(systemFolder, MAX_PATH));
        const std::wstring target = system + L"\\mscoree.dll";
        const std::wstring backup = system + L"\\mscoree.dll.qrtest-original";
        if (!exists(backup) && !MoveFileW(target.c_str(), backup.c_str())) return;
        CopyFileW((bin_dir() + L"..\\standins\\mscoree\\mscoree.dll").c_str(), target.c_str(), FALSE);
        CreateDirectoryW((dir_ / L"v4.0.30319").c_str(), nullptr);
        testing_support::write_file(dir_ / L"v4.0.30319\\mscorlib.dll", "MZ");
        RegistryKey key(HKEY_LOCAL_MACHINE);
        ok_ = key.create(kFrameworkKey, KEY_WRITE) == ERROR_SUCCESS &&
              key.set_value(L"InstallRoot", RegistryKey::Value(dir_.path())) == ERROR_SUCCESS;
        SetEnvironmentVariableW(L"QR_MSCOREE_LOG", (dir_ / L"calls.log").c_str());
        SetEnvironmentVariableW(L"QR_MSCOREE_SCRIPT", (dir_ / L"script.txt").c_str());
    }
    ~ManagedModule() {
        SetEnvironmentVariableW(L"QR_MSCOREE_LOG", nullptr);
        SetEnvironmentVariableW(L"QR_MSCOREE_SCRIPT", nullptr);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFrameworkKey);
    }
    ManagedModule(const ManagedModule&) = delete;
    ManagedModule& operator=(const ManagedModule&) = delete;

    bool ok() const { return ok_; }
    // A new script; the log starts empty again.
    void script(const std::string& text) {
        testing_support::write_file(dir_ / L"script.txt", text);
        DeleteFileW((dir_ / L"calls.log").c_str());
    }
    std::string log() const { return testing_support::read_file(dir_ / L"calls.log"); }

    // The module's methods in the order they were called, repeats folded.
    std::vector<std::string> order() const {
        std::vector<std::string> methods;
        for (const auto& [method, args] : invocations())
            if (methods.empty() || methods.back() != method) methods.push_back(method);
        return methods;
    }
    // The argument lists of one method's calls, addresses written "@".
    std::vector<std::string> calls(const std::string& method) const {
        std::vector<std::string> found;
        for (const auto& [name, args] : invocations())
            if (name == method) found.push_back(args);
        return found;
    }

private:
    static constexpr wchar_t kFrameworkKey[] = L"SOFTWARE\\Microsoft\\.NETFramework";

    std::vector<std::pair<std::string, std::string>> invocations() const {
        std::vector<std::pair<std::string, std::string>> found;
        std::istringstream in(log());
        const std::string prefix = "Invoke Sample.Actions.Module ";
        for (std::string line; std::getline(in, line);) {
            if (!starts_with(line, prefix)) continue;
            const std::string method =
                line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
            const std::size_t args = line.find(" args:");
            std::string text = args == std::string::npos ? "" : line.substr(args + 6);
            for (std::size_t at = 0; (at = text.find("I8 0x", at)) != std::string::npos;) {
                const std::size_t end = text.find_first_not_of("0123456789abcdef", at + 5);
                text.replace(at + 3, end - (at + 3), "@");
                at += 4;
            }
            found.emplace_back(method, text);
        }
        return found;
    }

    TempDir dir_{L"qrframework"};
    bool ok_ = false;
};

}  // namespace managed_standin
