/*
 * Checks a set of settings against the table of generic values and formats one warning line for
 * each value still left.
 */
#include "sample_values.h"

#include "setting_rules.h"
#include "text.h"

std::vector<const SampleValue*> sample_values_left(const DeploymentSettings& values) {
    std::vector<const SampleValue*> left;
    for (const SampleValue& sample : kSampleValues) {
        const SettingField* field = find_setting(sample.name);
        // Stored values are trimmed first; table names with no setting field are skipped.
        if (field && iequals(trim(values.*field->member), sample.value)) left.push_back(&sample);
    }
    return left;
}

std::wstring sample_value_text(const SampleValue& sample) {
    return std::wstring(sample.name) + L" is still the generic program's value '" + sample.value + L"'; " +
           sample.fix;
}
