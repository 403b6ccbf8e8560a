// The XML core over arbitrary UTF-8: parse, walk every element with its
// name, content and a few attributes, then edit around what was found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "utf8.h"
#include "xml_document.h"

namespace {

// Deep documents are walked only so far: the walk is ours, not the core's.
constexpr int kMaxDepth = 64;

void Walk(xml::CXmlDocument& doc, int depth) {
    while (doc.FindElement()) {
        (void)doc.GetTagName();
        (void)doc.GetData();
        (void)doc.GetAttribute(L"name");
        (void)doc.GetAttribute(L"url");
        (void)doc.GetAttribute(L"");
        if (depth < kMaxDepth && doc.IntoElement()) {
            Walk(doc, depth + 1);
            doc.OutOfElement();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = xml::utf8::Decode(Bytes(data, size));
    xml::CXmlDocument doc;
    const unsigned flags = size > 0 ? data[0] : 0;
    doc.SetFlags(flags & xml::kIgnoreNameCase);
    doc.SetDocument(text);
    doc.ResetPosition();
    Walk(doc, 0);

    // Edits: the input's second half goes in as a fragment and as content.
    const std::wstring fragment = text.substr(text.size() / 2);
    doc.ResetPosition();
    if (doc.FindElement()) {
        static const unsigned kOptions[] = {0, xml::kInsertNoLineBreaks, xml::kInsertReplaceContent,
                                            xml::kInsertBefore, xml::kInsertAsChild};
        doc.AddSubDocument(fragment, kOptions[(flags >> 4) % 5]);
        doc.AddElement(L"added");
        doc.SetElementContent(fragment);
    }
    doc.ResetPosition();
    Walk(doc, 0);
    (void)xml::utf8::Encode(doc.Text());
    return 0;
}
