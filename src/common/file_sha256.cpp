// SHA-256 of a file through the system's cryptographic provider, reached at
// run time so that the program imports nothing beyond the system's own
// always-present libraries.
#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "digest.h"
#include "system_library.h"
#include "text.h"
#include "unique_handle.h"

namespace {

// One pointer per bcrypt entry used; each stays null unless resolve_entry finds it.
struct BCryptFunctions {
    decltype(&::BCryptOpenAlgorithmProvider) open = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) close = nullptr;
    decltype(&::BCryptCreateHash) create = nullptr;
    decltype(&::BCryptHashData) hash = nullptr;
    decltype(&::BCryptFinishHash) finish = nullptr;
    decltype(&::BCryptDestroyHash) destroy = nullptr;

    // All six are needed, because any hash that is opened must also be destroyed and its provider
    // closed.
    bool complete() const { return open && close && create && hash && finish && destroy; }
};

// Loaded once; thread-safe by the language's rule for local statics.
const BCryptFunctions& bcrypt() {
    // The lambda runs only on the first call; if bcrypt.dll cannot be loaded, every pointer stays
    // null and complete() is false for the rest of the run.
    static const BCryptFunctions table = [] {
        BCryptFunctions t;
        const HMODULE module = load_system_library(L"bcrypt.dll");
        resolve_entry(module, "BCryptOpenAlgorithmProvider", t.open);
        resolve_entry(module, "BCryptCloseAlgorithmProvider", t.close);
        resolve_entry(module, "BCryptCreateHash", t.create);
        resolve_entry(module, "BCryptHashData", t.hash);
        resolve_entry(module, "BCryptFinishHash", t.finish);
        resolve_entry(module, "BCryptDestroyHash", t.destroy);
        return t;
    }();
    return table;
}

constexpr DWORD kReadChunk = 1 << 16;

}  // namespace

std::wstring file_sha256(const std::wstring& path) {
    const BCryptFunctions& api = bcrypt();
    if (!api.complete()) return {};
    // FILE_SHARE_READ only, so opening fails while another handle has the file open for writing.
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // bcrypt calls return an NTSTATUS, and 0 is success; any other value ends the hash with an
    // empty result.
    if (api.open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    bool ok = api.create(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    std::vector<unsigned char> buffer(kReadChunk);
    unsigned long long total = 0;
    DWORD got = 0;
    // The loop ends when hashing fails, when ReadFile fails, or when a read returns 0 bytes at end
    // of file.
    while (ok && (ok = ReadFile(file.get(), buffer.data(), kReadChunk, &got, nullptr) != FALSE) && got) {
        ok = api.hash(hash, buffer.data(), got, 0) == 0;
        total += got;
    }
    // An empty file counts as failure, and FinishHash is not called once any earlier step has
    // failed.
    ok = ok && total > 0 && api.finish(hash, digest, sizeof digest, 0) == 0;
    // The hash object is destroyed before its algorithm provider is closed.
    if (hash) api.destroy(hash);
    api.close(algorithm, 0);
    if (!ok) return {};
    std::wstring hex;
    // Two lower-case hex digits per byte give the 64 characters.
    for (unsigned char byte : digest) hex += format(L"%02x", byte);
    return hex;
}
