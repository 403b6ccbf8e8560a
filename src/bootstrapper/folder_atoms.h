#pragma once
// Folder atoms: global atoms naming the install folders of installed
// products while the installation changes them, so that other processes of
// the window station can tell a folder is being updated.
#include <string>
#include <string_view>
#include <vector>

#include "description.h"

// The atom text of a folder: one trailing "\" dropped, lower case.
std::wstring folder_atom_text(std::wstring_view install_location);

// Gives each record whose removal runs without its own user interface and
// whose install folder is known the atom of that folder (an existing one is
// used as it is); the others get 0.
void register_folder_atoms(std::vector<ProductRecord>& products);

// Deletes every registered atom and sets it to 0.
void delete_folder_atoms(std::vector<ProductRecord>& products);
