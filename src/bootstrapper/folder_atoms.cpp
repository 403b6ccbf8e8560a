/*
 * Turns install folders into global atom texts, registers one atom per qualifying product record
 * and later deletes them; each record's folderAtom is the handle the two steps share.
 */
#include "folder_atoms.h"

#include <windows.h>

#include "text.h"

std::wstring folder_atom_text(std::wstring_view install_location) {
    if (!install_location.empty() && install_location.back() == L'\\') install_location.remove_suffix(1);
    return to_lower(install_location);
}

void register_folder_atoms(std::vector<ProductRecord>& products) {
    for (ProductRecord& record : products) {
        // Cleared first, so that a skipped record holds 0 and delete_folder_atoms leaves it alone.
        record.folderAtom = 0;
        if (record.showUninstallUI || record.installLocation.empty()) continue;
        const std::wstring text = folder_atom_text(record.installLocation);
        ATOM atom = GlobalFindAtomW(text.c_str());
        if (!atom) atom = GlobalAddAtomW(text.c_str());
        record.folderAtom = atom;
    }
}

void delete_folder_atoms(std::vector<ProductRecord>& products) {
    for (ProductRecord& record : products) {
        if (!record.folderAtom) continue;
        GlobalDeleteAtom(record.folderAtom);
        record.folderAtom = 0;
    }
}
