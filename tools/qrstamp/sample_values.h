#pragma once
// The generic program's own values for the settings that belong to one
// product. A downloader that still carries them installs under the sample's
// identity (its product code, its folders, its address), so the tools warn.
#include <string>
#include <vector>

#include "settings.h"

struct SampleValue {
    const wchar_t* name;   // the setting
    const wchar_t* value;  // the generic program's value
    bool must_differ;      // true: shipping it is a mistake; false: it may be right, look again
    const wchar_t* fix;    // what the publisher does about it
};

inline constexpr SampleValue kSampleValues[] = {
    {L"productCode", L"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", true,
     L"set productCode to your package's ProductCode GUID"},
    {L"componentCodes", L"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}", true,
     L"set componentCodes to the component GUID(s) of your package"},
    {L"id", L"0123456789abcdef0123456789abcdef", true,
     L"set id to 32 hexadecimal digits of your own (for example a GUID without braces and dashes)"},
    {L"application", L"SampleProduct", true, L"set application to a short name of your product"},
    {L"installationUrl", L"https://downloads.example.com/sampleproduct/", true,
     L"set installationUrl to the folder URL where you upload version_info.xml"},
    {L"hostApplications", L"Excel", false,
     L"keep it only when your product is an Excel add-in; otherwise set your host programs, or an empty "
     L"value"},
    {L"productName", L"Sample Product", false, L"set productName to your product's name"},
    {L"windowTitle", L"Sample Product Setup", false, L"set windowTitle to the title your users should see"},
};

// The per-product settings of `values` that still hold the generic
// program's value (compared without regard to case), in table order.
std::vector<const SampleValue*> sample_values_left(const DeploymentSettings& values);

// One line per value left: "<name> is still the generic program's value '<v>': <fix>".
std::wstring sample_value_text(const SampleValue& sample);
