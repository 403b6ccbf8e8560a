#pragma once
// The refusals of the description reading, once the applying version's
// files are read.
#include <cstddef>
#include <string>

#include "description.h"
#include "operation_error.h"

// The downloader's integrity check: the program file against the digest
// the publisher listed (the key digits do not take part, see program_digest.h).
bool program_matches(const DescriptionInputs& in, const std::wstring& expected, OperationError& error);

// Two listed names Windows would write to one file: the second overwrites
// the first after its digest was checked. Refused, naming the later one.
bool names_distinct(const DescriptionInputs& in, const DescriptionState& state, std::size_t firstFile,
                    std::size_t firstPrerequisite, OperationError& error);

// The package installed must be one of the files this version lists, so
// that its digest was checked like theirs: an unsafe name is refused here,
// an unlisted one is noted for the installation step to refuse.
bool check_package(const DescriptionInputs& in, DescriptionState& state, std::size_t firstFile,
                   const std::wstring& attribute, OperationError& error);
