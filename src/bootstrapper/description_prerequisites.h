#pragma once
// The prerequisites of the applying version, once its `file` entries are
// read.
#include <cstddef>

#include "description.h"

// Keeps the prerequisites added by this version (from index `first`) for one
// language (the user's locale, else a listed locale of the user's language
// name, else those without a language); the language list keeps every
// entry. Finds the setup folder and counts the kept entries as steps.
void filter_prerequisites(const DescriptionInputs& in, DescriptionState& state, std::size_t first,
                          std::size_t firstLanguage, bool languageSpecific);
