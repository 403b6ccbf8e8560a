/*
 * Builds a tree of element records over one wide-character text and answers cursor moves and reads
 * from that tree. Parse resets the record index, lets BuildRecords link one record per element as
 * NextNode reports it while a stack holds the elements still open, then sets depths and checks
 * that exactly one top-level element exists. The first problem found becomes m_error, joined after
 * any load status. Records hold only offsets into m_text, so every read slices that text, and
 * m_text must not change without a new parse. The cursor m_parent, m_main and m_child moves along
 * sibling and parent links, and every parse sets all three to the document record 0.
 */
#include "xml_document.h"

#include "xml_io.h"
#include "xml_tokenizer.h"

namespace xml {

namespace {

// A tag name ends at XML white space, '/' or '>', so "<br/>" gives "br" and "<a id='1'>" gives
// "a".
bool EndsName(wchar_t c) {
    return IsXmlSpace(c) || c == L'/' || c == L'>';
}

constexpr std::size_t kNotFound = std::wstring_view::npos;

}  // namespace

// ---- parsing ----

namespace {

// An element whose start tag was read but whose end tag was not yet seen; its name stays an offset
// and length into the text, so each end tag is compared without a copy.
struct OpenElement {
    RecordId record;
    std::size_t name_start;
    std::size_t name_length;
};

std::wstring Quoted(std::wstring_view text) {
    return L"'" + std::wstring(text) + L"'";
}

}  // namespace

// Closes the open elements (outermost first) as not ended; their children become their following
// siblings below `outer`. Going outermost first moves every child once.
void CXmlDocument::CloseNotEnded(const RecordId* open, std::size_t count, RecordId outer) {
    // Example: in "<r><a><b><c/></r>" the end tag of r leaves a and b open, so they arrive here
    // with outer r. a is marked and its child b joins r after a; then b, now a child of r, hands c
    // to r, so r ends with children a, b, c. outer always has a child here, because the first open
    // element is its child.
    for (std::size_t j = 0; j < count; ++j) {
        ElementRecord& e = At(open[j]);
        e.flags |= kNotEnded;
        // The record shrinks to its start tag and has no end tag, so GetData returns nothing for
        // it.
        e.length = e.start_tag_length;
        e.end_tag_length = 0;
        const RecordId first = e.first_child;
        if (!first) continue;
        // The first child's previous_sibling holds the last child, so the chain first..last is
        // known without a walk.
        const RecordId last = At(first).previous_sibling;
        e.first_child = 0;
        // The chain goes after outer's current last child, found through the same back link, so
        // the moved children keep their order and follow e.
        const RecordId outer_first = At(outer).first_child;
        LinkChain(outer, At(outer_first).previous_sibling, first, last);
    }
}

// Returns the first error message, or an empty string when the text raised none. Every new record
// starts with the flags in extra and hangs below root, and each error sets kIllFormed on root.
std::wstring CXmlDocument::BuildRecords(std::wstring_view text, RecordId root, std::uint32_t extra) {
    std::wstring message;
    std::vector<OpenElement> open;
    std::vector<RecordId> open_ids;
    open.reserve(6);
    open_ids.reserve(6);
    const bool ignore_case = IgnoreCase();
    // The innermost open element, or root when none is open, becomes the parent of the next
    // element and is the one flagged for a stray end tag or a node error.
    auto current = [&]() { return open.empty() ? root : open.back().record; };
    // Closes open[keep] and every deeper entry as not ended, moves their children below
    // open[keep-1] (or below root when keep is 0), then cuts the stack to keep entries.
    auto close_from = [&](std::size_t keep) {
        open_ids.clear();
        for (std::size_t j = keep; j < open.size(); ++j) open_ids.push_back(open[j].record);
        CloseNotEnded(open_ids.data(), open_ids.size(), keep ? open[keep - 1].record : root);
        open.resize(keep);
    };

    std::size_t pos = 0;
    for (;;) {
        const Node node = NextNode(text, pos);
        if (node.kind == kNodeEnd) break;
        pos = node.start + node.length;
        switch (node.kind) {
            case kNodeElement: {
                const RecordId parent = current();
                const RecordId id = NewRecord();
                ElementRecord& r = At(id);
                r.start = node.start;
                r.start_tag_length = node.length;
                r.flags = extra;
                // The record is linked at once as the last child of the current parent, so
                // siblings keep text order; its end is filled in when its end tag arrives or when
                // it is closed as not ended.
                LinkLastChild(parent, id);
                // An empty-element tag such as "<x/>" is complete: its length is the tag alone,
                // end_tag_length stays 0 from NewRecord, and it never enters the stack, so it
                // cannot take children.
                if (node.empty_element) {
                    r.length = node.length;
                } else {
                    // Capacity grows to twice the old value plus six: 6 becomes 18, then 42.
                    if (open.size() == open.capacity()) open.reserve(open.capacity() * 2 + 6);
                    open.push_back({id, node.name_start, node.name_length});
                }
                break;
            }
            case kNodeEndTag: {
                const std::wstring_view name = text.substr(node.name_start, node.name_length);
                // The search runs from the innermost open element outward. match ends one past the
                // index of the matching entry, or at 0 when none matches.
                std::size_t match = open.size();
                while (match > 0) {
                    const OpenElement& e = open[match - 1];
                    if (NameMatches(text.substr(e.name_start, e.name_length), name, ignore_case)) break;
                    --match;
                }
                // An end tag with no open match only sets flags: the current element and root
                // become ill-formed, and the stack stays as it was.
                if (match == 0) {
                    At(current()).flags |= kIllFormed;
                    At(root).flags |= kIllFormed;
                    if (message.empty())
                        message = L"No start tag for end tag " + Quoted(name) + L" at offset " +
                                  DecimalText(node.start);
                    break;
                }
                // The match is an outer element, so everything opened inside it is first closed as
                // not ended; this leaves the matched element on top of the stack.
                if (match < open.size()) {
                    At(root).flags |= kIllFormed;
                    if (message.empty()) {
                        // Innermost first: its text is the one that is kept.
                        const OpenElement& inner = open.back();
                        message = L"End tag " + Quoted(name) + L" at offset " + DecimalText(node.start + 1) +
                                  L" does not match start tag " +
                                  Quoted(text.substr(inner.name_start, inner.name_length)) + L" at offset " +
                                  DecimalText(At(inner.record).start);
                    }
                    close_from(match);
                }
                // Example: for "<a>hi</a>" the record starts at 0 and the end tag at 5 has length
                // 4, so length becomes 5 + 4 - 0 = 9.
                ElementRecord& r = At(open.back().record);
                r.length = node.start + node.length - r.start;
                r.end_tag_length = node.length;
                open.pop_back();
                break;
            }
            case kNodeError:
                At(root).flags |= kIllFormed;
                At(current()).flags |= kContainsIllFormed;
                if (message.empty()) message = NodeErrorMessage(node);
                break;
            default:
                break;
        }
    }
    // Elements still open at the end are all closed as not ended and their children move to root;
    // the message names the innermost one.
    if (!open.empty()) {
        At(root).flags |= kIllFormed;
        if (message.empty()) {
            const OpenElement& inner = open.back();
            message = L"Element " + Quoted(text.substr(inner.name_start, inner.name_length)) +
                      L" at offset " + DecimalText(At(inner.record).start) + L" not ended";
        }
        close_from(0);
    }
    return message;
}

bool CXmlDocument::Parse() {
    const std::wstring status = m_loadStatus;
    // The record count is guessed as one per 64 characters plus 8: 6400 characters ask for 108
    // records.
    ResetIndex(m_text.size() / 64 + 8);
    std::wstring message;
    if (m_text.empty()) {
        message = L"Empty document";
    } else {
        message = BuildRecords(m_text, 0, 0);
        AssignDepths(0);
        ElementRecord& doc = At(0);
        doc.length = m_text.size();
        // These root-shape checks replace any message BuildRecords returned.
        if (!doc.first_child) {
            message = L"No root element";
        } else if (At(doc.first_child).next_sibling && !(At(doc.first_child).flags & kNotEnded)) {
            // A root that never ended has its content as siblings; the
            // not-ended text says more than "has sibling" then.
            message = L"Root element has sibling";
        }
    }
    if (status.empty()) {
        m_error = message;
    } else {
        m_error = message.empty() ? status : status + L", " + message;
    }
    m_parent = m_main = m_child = 0;
    return IsWellFormed();
}

// True only when root carries no kIllFormed and has exactly one top-level element. An empty text
// fails because record 0 then has no child.
bool CXmlDocument::IsWellFormed() const {
    const ElementRecord& doc = At(0);
    return !(doc.flags & kIllFormed) && doc.first_child && !At(doc.first_child).next_sibling;
}

bool CXmlDocument::SetDocument(const wchar_t* text) {
    return SetDocument(text ? std::wstring_view(text) : std::wstring_view());
}

bool CXmlDocument::SetDocument(std::wstring_view text) {
    m_text.assign(text.data(), text.size());
    m_error.clear();
    m_loadStatus.clear();
    return Parse();
}

// Only reads and decodes the file. No records are built, so navigation finds nothing until a parse
// runs.
bool CXmlDocument::LoadFile(const std::wstring& path) {
    std::string bytes;
    std::wstring failure;
    // Cleared before the read, so a failed read leaves an empty text and an index holding only
    // record 0 rather than the last document's records.
    m_text.clear();
    ResetIndex(8);
    if (!io::ReadFileBytes(path, bytes, failure)) {
        m_error = m_loadStatus = failure;
        return false;
    }
    m_text = io::Utf8ToUtf16(bytes);
    // m_error also receives the status, e.g. "12 bytes to 10 wide chars", until a parse replaces
    // it.
    m_loadStatus = DecimalText(bytes.size()) + L" bytes to " + DecimalText(m_text.size()) + L" wide chars";
    m_error = m_loadStatus;
    return true;
}

bool CXmlDocument::SaveFile(const std::wstring& path) {
    const std::string bytes = io::Utf16ToUtf8(m_text);
    std::wstring failure;
    if (!io::WriteFileBytes(path, bytes, failure)) {
        m_saveStatus = failure;
        return false;
    }
    m_saveStatus = DecimalText(m_text.size()) + L" wide chars to " + DecimalText(bytes.size()) + L" bytes";
    return true;
}

// ---- navigation ----

std::wstring_view CXmlDocument::NameAt(std::size_t start) const {
    // start points at the '<' of a start tag, and the name runs from the next character to the
    // first name-ending character or to the end of the text: "<item id='1'>" at 0 gives "item".
    std::size_t end = start + 1;
    while (end < m_text.size() && !EndsName(m_text[end])) ++end;
    return std::wstring_view(m_text).substr(start + 1, end - start - 1);
}

bool CXmlDocument::Matches(RecordId record, std::wstring_view name) const {
    // An empty name matches any element, so a search without a name steps to the next element
    // whatever it is called.
    if (name.empty()) return true;
    return NameMatches(NameAt(At(record).start), name, IgnoreCase());
}

// Searches forward from the sibling after m_main, or from the first child of m_parent when no main
// element is set. A hit becomes main and clears child; a miss leaves the cursor unchanged.
// Repeated calls with one name therefore visit each matching sibling once, in order.
bool CXmlDocument::FindElement(std::wstring_view name) {
    RecordId r = m_main ? At(m_main).next_sibling : At(m_parent).first_child;
    for (; r; r = At(r).next_sibling) {
        if (Matches(r, name)) {
            m_main = r;
            m_parent = At(r).parent;
            m_child = 0;
            return true;
        }
    }
    return false;
}

bool CXmlDocument::FindChildElement(std::wstring_view name) {
    // With no main element, first takes the next element under m_parent as main, with no name
    // given.
    if (!m_main && !FindElement()) return false;
    RecordId r = m_child ? At(m_child).next_sibling : At(m_main).first_child;
    for (; r; r = At(r).next_sibling) {
        if (Matches(r, name)) {
            m_child = r;
            m_main = At(r).parent;
            m_parent = At(m_main).parent;
            return true;
        }
    }
    return false;
}

// Steps down: main becomes parent and child becomes main. When no child is set, main becomes 0, so
// the next FindElement starts at the first child of the old main.
bool CXmlDocument::IntoElement() {
    if (!m_main) return false;
    m_parent = m_main;
    m_main = m_child;
    m_child = 0;
    return true;
}

bool CXmlDocument::OutOfElement() {
    if (!m_parent) return false;
    m_child = m_main;
    m_main = m_parent;
    m_parent = At(m_main).parent;
    return true;
}

void CXmlDocument::ResetChildPosition() {
    m_child = 0;
}

// The next FindElement starts again at the first child of the current parent.
void CXmlDocument::ResetMainPosition() {
    m_main = m_child = 0;
}

void CXmlDocument::ResetPosition() {
    m_parent = m_main = m_child = 0;
}

// ---- reading ----

std::wstring CXmlDocument::GetTagName(RecordId record) const {
    // Id 0 is the document record, ids at or past m_nextFree were never handed out, and deleted
    // records are on the free list; each of these gives an empty name.
    if (!record || record >= m_nextFree || (At(record).flags & kDeleted)) return {};
    return std::wstring(NameAt(At(record).start));
}

// Returns the raw text between the tags, with entity references left as written: "<a>hi</a>" has
// start 0, start tag 3, length 9 and end tag 4, so the substring at 3 of length 2 is "hi".
std::wstring CXmlDocument::GetData(RecordId record) const {
    if (!record || record >= m_nextFree) return {};
    const ElementRecord& r = At(record);
    if (r.flags & kDeleted || !r.end_tag_length) return {};
    return m_text.substr(r.start + r.start_tag_length, r.length - r.start_tag_length - r.end_tag_length);
}

// Scans the raw start tag on every call and returns the decoded value of the first token whose
// name matches. It returns an empty string when none matches, so a missing attribute and an empty
// value look the same.
std::wstring CXmlDocument::GetAttribute(RecordId record, std::wstring_view name) const {
    if (!record || record >= m_nextFree || name.empty()) return {};
    const ElementRecord& r = At(record);
    if (r.flags & kDeleted) return {};
    const std::wstring_view tag = std::wstring_view(m_text).substr(r.start, r.start_tag_length);
    const bool ignore_case = IgnoreCase();
    std::size_t i = 1;
    while (i < tag.size() && !EndsName(tag[i])) ++i;
    auto skip_space = [&]() {
        while (i < tag.size() && IsXmlSpace(tag[i])) ++i;
    };
    // A quoted token runs to its matching quote; returns [begin, end) of the
    // whole token, quotes included.
    auto quoted = [&]() {
        const wchar_t q = tag[i];
        std::size_t close = tag.find(q, i + 1);
        // Without a closing quote the token runs to the end of the tag.
        i = close == kNotFound ? tag.size() : close + 1;
    };
    for (;;) {
        skip_space();
        if (i >= tag.size()) return {};
        const wchar_t c = tag[i];
        // A '/', '>' or '?' ends the attribute list.
        if (c == L'/' || c == L'>' || c == L'?') return {};
        const std::size_t name_begin = i;
        if (c == L'"' || c == L'\'') {
            quoted();
        } else {
            while (i < tag.size()) {
                const wchar_t t = tag[i];
                if (t == L'=' || IsXmlSpace(t) || t == L'>' || t == L'/' || t == L'?') break;
                ++i;
            }
        }
        const std::wstring_view token = tag.substr(name_begin, i - name_begin);
        skip_space();
        std::wstring_view value;
        if (i < tag.size() && tag[i] == L'=') {
            ++i;
            skip_space();
            if (i < tag.size() && (tag[i] == L'"' || tag[i] == L'\'')) {
                const std::size_t begin = i;
                quoted();
                // Both quotes are dropped when the closing one was found, otherwise only the
                // opening one. For "x='ab'", i ends 4 past the opening quote, so the value is the
                // 2 characters after it, "ab".
                const bool closed = i - begin >= 2 && tag[i - 1] == tag[begin];
                value = tag.substr(begin + 1, i - begin - (closed ? 2 : 1));
            } else {
                const std::size_t begin = i;
                while (i < tag.size() && !IsXmlSpace(tag[i]) && tag[i] != L'>') ++i;
                value = tag.substr(begin, i - begin);
            }
        }
        // The token is passed as stored and the wanted name as wanted, so "id" matches a token
        // "id" but not "idx", and with ignore_case also "ID".
        if (!token.empty() && NameMatches(token, name, ignore_case)) return DecodeEntities(value);
    }
}

}  // namespace xml
