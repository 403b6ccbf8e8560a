#include "loader_manifest.h"

#include <shlwapi.h>

#include "RegistryKey.h"
#include "engine_texts.h"
#include "file_ops.h"
#include "text.h"
#include "xml_document.h"

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kInstallLocation[] = L"InstallLocation";

// Puts two spaces in front of the first occurrence of marker, so that the
// added section lines up with its siblings, and parses the text again.
void indent_before(xml::CXmlDocument& document, std::wstring_view marker) {
    std::wstring text = document.Text();
    const std::size_t at = text.find(marker);
    if (at == std::wstring::npos || at == 0) return;
    text.insert(at, L"  ");
    document.SetDocument(text);
}

// Gives `configuration` an `msi` section holding every value element in
// order: an existing section gets the missing elements, a missing one is
// added from the template. The document stands inside `configuration`.
void prepare_section(xml::CXmlDocument& document) {
    if (document.FindElement(L"msi")) {
        document.IntoElement();
        // The main position carries over between names, so each element is
        // looked for after its predecessor and added right behind it.
        for (const wchar_t* name : kManifestElements) {
            if (!document.FindElement(name)) document.AddElement(name);
            document.ResetChildPosition();
        }
        document.OutOfElement();
        return;
    }
    if (document.FindElement(L"Signature")) {
        if (document.AddSubDocument(manifest_section_template(), xml::kInsertBefore))
            indent_before(document, L"<Signature");
    } else {
        // No main position: the section becomes the last child.
        if (document.AddSubDocument(manifest_section_template(), 0)) indent_before(document, L"<msi>");
    }
}

// Writes the text beside path and then puts it in path's place, so a
// failed write never leaves a truncated manifest behind.
bool save_replacing(xml::CXmlDocument& document, const std::wstring& path) {
    const std::wstring folder = directory_part(path);
    wchar_t temporary[MAX_PATH] = {};
    if (!GetTempFileNameW(folder.c_str(), L"qrm", 0, temporary)) return false;
    if (document.SaveFile(temporary) &&
        MoveFileExW(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temporary);
    return false;
}

bool reads_back(const RegistryKey& key, const std::wstring& folder) {
    RegistryKey::Value value;
    if (key.query_value(kInstallLocation, value) != ERROR_SUCCESS) return false;
    return value.type == REG_SZ && value.text() == folder;
}

}  // namespace

std::wstring manifest_section_template() {
    std::wstring text = L"<msi>";
    for (const wchar_t* name : kManifestElements) text.append(L"\r\n    <").append(name).append(L"/>");
    text += L"\r\n  </msi>";
    return text;
}

ManifestContent manifest_content(const DeploymentSettings& settings, bool automatic_updates,
                                 const std::wstring& base_folder) {
    ManifestContent content;
    content.values = {to_lower(settings.application),
                      settings.id,
                      automatic_updates ? L"true" : L"false",
                      settings.installationUrl,
                      settings.additionalInstallationUrls,
                      settings.language,
                      settings.version,
                      settings.productCode,
                      settings.updaterAutoDownload,
                      settings.silent,
                      base_folder};
    content.uninstall_root = uninstall_root(settings.privileges);
    content.product_code = settings.productCode;
    return content;
}

std::wstring escape_manifest_value(std::wstring_view value) {
    std::wstring escaped;
    escaped.reserve(value.size());
    for (wchar_t c : value) {
        if (c == L'&')
            escaped += L"&amp;";
        else if (c == L'<')
            escaped += L"&lt;";
        else
            escaped += c;
    }
    return escaped;
}

bool update_loader_manifest(const std::wstring& folder, const ManifestContent& content,
                            std::wstring& error_text) {
    const std::wstring path = path_join(folder, kManifestFileName);
    if (path.empty() || !PathFileExistsW(path.c_str())) {
        error_text = texts::kManifestNotFound;
        return false;
    }
    xml::CXmlDocument document;
    document.SetFlags(xml::kIgnoreNameCase);
    if (!document.LoadFile(path) || !document.Parse()) {
        error_text = texts::kManifestUnreadable;
        return false;
    }
    if (!document.FindElement(L"configuration")) {
        error_text = texts::kManifestNoConfiguration;
        return false;
    }
    document.IntoElement();
    prepare_section(document);
    document.OutOfElement();
    document.ResetMainPosition();

    if (!document.FindElement(L"configuration")) {
        error_text = texts::kManifestNoConfiguration;
        return false;
    }
    document.IntoElement();
    if (!document.FindElement(L"msi")) {
        error_text = texts::kManifestNoMsi;
        return false;
    }
    document.IntoElement();
    for (std::size_t i = 0; i < kManifestValueCount; ++i) {
        if (!document.FindElement(kManifestElements[i])) {
            error_text = format(texts::kManifestNoElement, kManifestElements[i]);
            return false;
        }
        // Whether the value parses as markup does not matter once escaped.
        document.SetElementContent(escape_manifest_value(content.values[i]));
        document.ResetChildPosition();
    }
    if (!save_replacing(document, path)) {
        error_text = texts::kManifestNotSaved;
        return false;
    }
    register_install_location(content.uninstall_root, content.product_code, folder);
    return true;
}

bool register_install_location(HKEY root, const std::wstring& product_code, const std::wstring& folder) {
    const std::wstring path = kUninstallKey + product_code;
    RegistryKey key(root);
    if (key.open(path, KEY_READ) == ERROR_SUCCESS) {
        RegistryKey::Value value;
        // An existing location is never replaced, even one naming another folder.
        if (key.query_value(kInstallLocation, value) == ERROR_SUCCESS && value.type == REG_SZ &&
            !value.text().empty())
            return true;
    }
    key.close();
    if (key.open(path, KEY_WRITE) == ERROR_SUCCESS)
        key.set_value(kInstallLocation, RegistryKey::Value(folder));
    key.close();
    return key.open(path, KEY_READ) == ERROR_SUCCESS && reads_back(key, folder);
}

HKEY uninstall_root(const std::wstring& privileges) {
    return iequals(privileges, L"user") ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

bool write_loader_manifests(const std::wstring& component_codes, const InstallFolderLookup& lookup,
                            const ManifestContent& content, std::wstring& install_folder,
                            std::wstring& error_text) {
    bool updated = false;
    for (const std::wstring& code : split_list(component_codes)) {
        const std::wstring folder = lookup(code);
        if (folder.empty()) continue;
        if (update_loader_manifest(folder, content, error_text)) {
            install_folder = folder;
            updated = true;
        }
    }
    return updated;
}
