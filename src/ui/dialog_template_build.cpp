// The in-memory DLGTEMPLATE of a laid-out box: the dialog header, then each
// item on a DWORD boundary, in the layout the dialog manager reads.
#include <cstring>
#include <vector>

#include "dialog_template.h"

namespace {

class TemplateWriter {
public:
    void word(WORD value) { append(&value, sizeof value); }
    void dword(DWORD value) { append(&value, sizeof value); }
    void text(const std::wstring& value) { append(value.c_str(), (value.size() + 1) * sizeof(wchar_t)); }
    void align() { bytes_.resize((bytes_.size() + 3) & ~size_t{3}, 0); }
    const std::vector<BYTE>& bytes() const { return bytes_; }

private:
    void append(const void* data, size_t size) {
        const BYTE* from = static_cast<const BYTE*>(data);
        bytes_.insert(bytes_.end(), from, from + size);
    }
    std::vector<BYTE> bytes_;
};

}  // namespace

unique_local_memory CXDialogTemplate::BuildTemplate() const {
    TemplateWriter out;
    out.dword(dialogStyle_);
    out.dword(0);  // extended style
    out.word(static_cast<WORD>(items_.size()));
    out.word(0);  // x
    out.word(0);  // y
    out.word(static_cast<WORD>(dialogCx_));
    out.word(static_cast<WORD>(dialogCy_));
    out.word(0);  // no menu
    out.word(0);  // the default dialog class
    out.text(title_);
    out.word(pointSize_);
    out.text(faceName_);
    for (const auto& item : items_) {
        out.align();
        out.dword(item->style);
        out.dword(item->exStyle);
        out.word(static_cast<WORD>(item->x));
        out.word(static_cast<WORD>(item->y));
        out.word(static_cast<WORD>(item->cx));
        out.word(static_cast<WORD>(item->cy));
        out.word(item->id);
        out.word(0xFFFF);
        out.word(item->classAtom);
        out.text(item->caption);
        out.word(0);  // no creation data
    }
    unique_local_memory block(LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, out.bytes().size()));
    if (!block) return block;
    void* memory = LocalLock(block.get());
    if (!memory) return unique_local_memory();
    std::memcpy(memory, out.bytes().data(), out.bytes().size());
    LocalUnlock(block.get());
    return block;
}
