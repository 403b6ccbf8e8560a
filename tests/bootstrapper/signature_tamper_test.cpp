// Every single-byte change of a small signed description, through the
// engine's own way from the cached bytes to an accepted description: the
// document is loaded as the read step loads it, then read, which checks the
// signature and compares the key before anything else is taken from it.
//
// A changed document is refused, with one exception: a change the signed
// form cannot see. The verifier drops CR, LF and TAB, the canonical form
// leaves out the XML declaration, and the enveloped signature takes the
// Signature element out of the signed text, so text between the signature's
// own elements is not signed either (SignedInfo is, through the signature
// value; the certificate text is bound by the key digits). Such a change may
// be accepted, but then what the description says must be what the
// original said. Any other accepted change is a hole.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "description.h"
#include "signed_fixtures.h"
#include "test_support.h"
#include "text.h"
#include "xml_document.h"

using namespace testing_support;
using namespace signed_fixtures;

namespace {

struct Outcome {
    bool accepted = false;
    std::wstring text;  // why it was refused
    DescriptionState state;
};

// One cache folder for every try; the cached file is written anew each time.
class CacheBench {
public:
    CacheBench() : folder_(cache_.path().substr(0, cache_.path().size() - 1)) {}

    Outcome read(const std::string& bytes, const std::string& key) const {
        Outcome outcome;
        const std::wstring file = folder_ + L"\\version_info.xml";
        if (!write_file(file, bytes)) {
            ADD_FAILURE() << "cannot write the cached description";
            return outcome;
        }
        xml::CXmlDocument doc;
        if (!doc.SetDocument(widen(bytes))) {
            outcome.text = L"not loaded";
            return outcome;
        }
        const DescriptionInputs in = signed_inputs(folder_, key);
        DescriptionFlags flags;
        OperationError error;
        outcome.accepted = InterpretDescription(doc, in, outcome.state, error, flags);
        outcome.text = error.text;
        return outcome;
    }

private:
    TempDir cache_{L"qrtamper"};
    std::wstring folder_;
};

bool same_reading(const DescriptionState& a, const DescriptionState& b) {
    auto products = [](const DescriptionState& s) {
        std::vector<std::wstring> out;
        for (const ProductRecord& p : s.products) out.insert(out.end(), {p.productCode, p.name, p.language});
        return out;
    };
    return a.certificateText == b.certificateText && a.packageFileName == b.packageFileName &&
           a.packageListed == b.packageListed && a.files.urls == b.files.urls &&
           a.files.digests == b.files.digests && a.files.localPaths == b.files.localPaths &&
           a.files.sha256s == b.files.sha256s && a.prerequisites.urls == b.prerequisites.urls &&
           a.actionFiles == b.actionFiles && a.downloaderDigest == b.downloaderDigest &&
           a.bytesTotal == b.bytesTotal && products(a) == products(b);
}

bool is_layout(char c) {
    return c == '\r' || c == '\n' || c == '\t';
}

std::string without_layout(std::string text) {
    std::erase_if(text, is_layout);
    return text;
}

// Where an offset of the signed description lies.
enum class Region { declaration, content, signedInfo, signatureValue, certificate, signatureRest };

const char* region_name(Region region) {
    switch (region) {
        case Region::declaration: return "XML declaration";
        case Region::content: return "description content";
        case Region::signedInfo: return "SignedInfo";
        case Region::signatureValue: return "SignatureValue text";
        case Region::certificate: return "X509Certificate text";
        case Region::signatureRest: return "rest of Signature";
    }
    return "?";
}

class Regions {
public:
    explicit Regions(const std::string& text) {
        declarationEnd_ = text.rfind("<?xml", 0) == 0 ? text.find("?>") + 2 : 0;
        signature_ = span(text, "<Signature", "</Signature>", false);
        signedInfo_ = span(text, "<SignedInfo", "</SignedInfo>", false);
        value_ = span(text, "<SignatureValue>", "</SignatureValue>", true);
        certificate_ = span(text, "<X509Certificate>", "</X509Certificate>", true);
    }

    bool found() const {
        return signature_.second && signedInfo_.second && value_.second && certificate_.second;
    }

    Region at(size_t offset) const {
        if (offset < declarationEnd_) return Region::declaration;
        if (inside(signedInfo_, offset)) return Region::signedInfo;
        if (inside(value_, offset)) return Region::signatureValue;
        if (inside(certificate_, offset)) return Region::certificate;
        if (inside(signature_, offset)) return Region::signatureRest;
        return Region::content;
    }

private:
    using Span = std::pair<size_t, size_t>;  // [first, second)
    // The element from its start tag to its end tag, or only its text.
    static Span span(const std::string& text, const std::string& open, const std::string& close, bool textOnly) {
        const size_t from = text.find(open);
        const size_t to = text.find(close);
        if (from == std::string::npos || to == std::string::npos || to < from) return {0, 0};
        return textOnly ? Span{from + open.size(), to} : Span{from, to + close.size()};
    }
    static bool inside(const Span& s, size_t offset) { return offset >= s.first && offset < s.second; }

    size_t declarationEnd_ = 0;
    Span signature_, signedInfo_, value_, certificate_;
};

// Whether the signed form can miss a change of original[offset] into changed:
// the bytes the verifier reads stay the same, or the change lies in the
// declaration, or it turns layout between the signature's own elements into
// other text.
bool invisible_to_signature(const std::string& original, const std::string& changed, size_t offset,
                            Region region) {
    if (without_layout(changed) == without_layout(original)) return true;
    if (region == Region::declaration) return true;
    return region == Region::signatureRest && is_layout(original[offset]);
}

// Each byte is changed in four ways: its lowest bit (mostly printable into
// printable), bit 5 (letter case; digits, quotes, '<' and '=' into control
// bytes), bit 7 (ASCII into bytes that are no UTF-8 on their own), and into
// a line break, which the verifier drops, so to it the byte is deleted.
constexpr std::array<const char*, 4> kChangeNames = {"xor 0x01", "xor 0x20", "xor 0x80", "into LF"};
char changed_byte(char original, size_t way) {
    switch (way) {
        case 0: return static_cast<char>(original ^ 0x01);
        case 1: return static_cast<char>(original ^ 0x20);
        case 2: return static_cast<char>(original ^ 0x80);
        default: return original == '\n' ? '\r' : '\n';
    }
}

struct Tally {
    int tried = 0;
    int refused = 0;
    int acceptedInvisible = 0;
};

using Offsets = std::function<bool(const std::string& text, size_t offset, Region region)>;
const Offsets kEveryOffset = [](const std::string&, size_t, Region) { return true; };

void run_matrix(const char* label, const std::string& original, const std::string& key,
                const Offsets& wanted = kEveryOffset) {
    const Regions regions(original);
    ASSERT_TRUE(regions.found()) << label << ": not a signed description";
    const CacheBench bench;
    const Outcome reference = bench.read(original, key);
    ASSERT_TRUE(reference.accepted) << label << ": the unchanged description is refused: "
                                    << narrow(reference.text);
    ASSERT_FALSE(reference.state.files.urls.empty()) << label;

    std::map<Region, Tally> tallies;
    int holes = 0;
    for (size_t offset = 0; offset < original.size(); ++offset) {
        const Region region = regions.at(offset);
        if (!wanted(original, offset, region)) continue;
        for (size_t way = 0; way < kChangeNames.size(); ++way) {
            std::string changed = original;
            changed[offset] = changed_byte(original[offset], way);
            if (changed == original) continue;
            Tally& tally = tallies[region];
            ++tally.tried;
            const Outcome outcome = bench.read(changed, key);
            const auto where = [&] {
                return std::string(label) + " offset " + std::to_string(offset) + " (" + region_name(region) +
                       ", byte 0x" + narrow(format(L"%02x", static_cast<unsigned char>(original[offset]))) +
                       " " + kChangeNames[way] + ")";
            };
            if (!outcome.accepted) {
                ++tally.refused;
                // Refused before anything was read past the acceptance: no
                // file is listed, so nothing could be fetched.
                EXPECT_TRUE(outcome.state.files.urls.empty()) << where();
                EXPECT_TRUE(outcome.state.products.empty()) << where();
                EXPECT_FALSE(outcome.text.empty()) << where();
                continue;
            }
            ++tally.acceptedInvisible;
            if (!invisible_to_signature(original, changed, offset, region)) {
                if (++holes <= 20) ADD_FAILURE() << where() << ": accepted";
                continue;
            }
            EXPECT_TRUE(same_reading(outcome.state, reference.state))
                << where() << ": accepted, and reads differently from the signed description";
        }
    }
    EXPECT_EQ(holes, 0) << label << ": accepted changes the signature covers";
    // What was tried, for the log; the assertions above decide.
    for (const auto& [region, tally] : tallies)
        std::cout << label << ": " << region_name(region) << ": " << tally.tried << " changes, " << tally.refused
                  << " refused, " << tally.acceptedInvisible << " accepted as unsigned bytes\n";
}

// The published form: one line, as the signing tool writes it.
TEST_F(SignedFixtures, TamperEverySingleByteOfTheSignedDescription) {
    const std::string text = fixture("signed.xml");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.find_first_of("\r\n\t"), std::string::npos) << "the fixture is expected on one line";
    run_matrix("signed.xml", text, key_digits("signer"));
}

// Laid out again with line breaks and tabs between the elements, so that
// changes of layout bytes are tried as well (inside the signed content each
// such change into another byte must be refused). Signed through the other
// path, exclusive canonical form and rsa-sha1, so its SignedInfo is tried
// byte by byte too; the rest is the same text as above.
TEST_F(SignedFixtures, TamperLayoutAndSignedInfoOfALaidOutDescription) {
    const std::string text = laid_out(fixture("signed-sha1-exc.xml"));
    ASSERT_FALSE(text.empty());
    run_matrix("laid-out signed-sha1-exc.xml", text, key_digits("signer"),
               [](const std::string& t, size_t offset, Region region) {
                   return is_layout(t[offset]) || region == Region::signedInfo;
               });
}

}  // namespace
