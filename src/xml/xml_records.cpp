// The document's record index: storage, allocation and the links between
// records.
#include "xml_document.h"

#include <limits>
#include <new>

namespace xml {

// Record 0 exists from construction, so navigation before any parse finds an empty document.
CXmlDocument::CXmlDocument() {
    ResetIndex(8);
}

// ---- index storage ----

void CXmlDocument::EnsureRoom(std::size_t records) {
    if (records <= m_room) return;
    // Ids must fit RecordId; a larger count fails the same way an allocation does.
    if (records > std::numeric_limits<RecordId>::max()) throw std::bad_alloc();
    // Grow the partly allocated last block first; full blocks never move.
    std::size_t room = m_room;
    while (room < records) {
        // Finds the block that holds the first missing slot and the first id of that block; the
        // new array is at most one block long.
        const std::size_t block = room >> kBlockBits;
        const std::size_t block_start = block << kBlockBits;
        std::size_t want = records - block_start;
        if (want > kBlockSize) want = kBlockSize;
        auto fresh = std::make_unique_for_overwrite<ElementRecord[]>(want);
        // The last block is too short, so a longer array replaces it; references from At into that
        // block do not survive the growth.
        if (block < m_blocks.size()) {
            // Only records handed out hold values.
            const std::size_t used_end = room < m_nextFree ? room : m_nextFree;
            for (std::size_t i = block_start; i < used_end; ++i)
                fresh[i - block_start] = m_blocks[block][i - block_start];
            m_blocks[block] = std::move(fresh);
        } else {
            m_blocks.push_back(std::move(fresh));
        }
        room = block_start + want;
    }
    m_room = room;
}

void CXmlDocument::ResetIndex(std::size_t expected_records) {
    if (expected_records < 1) expected_records = 1;
    // Re-parsing a document of about the same size keeps the blocks: fresh
    // memory costs more than the parse itself on some systems.
    if (m_room < expected_records || m_room / 4 > expected_records) {
        m_blocks.clear();
        m_room = 0;
        EnsureRoom(expected_records);
    }
    // Record 0 is the document. Id 0 also means "none" in every link, so it is never handed out as
    // an element.
    At(0) = ElementRecord{};
    m_nextFree = 1;
    m_freeList = 0;
    m_parent = m_main = m_child = 0;
}

RecordId CXmlDocument::NewRecord() {
    RecordId id;
    if (m_freeList) {
        id = m_freeList;
        // Freed records are chained through next_sibling and are reused before any new slot.
        m_freeList = At(id).next_sibling;
    } else {
        if (m_nextFree >= m_room) {
            // Grows by half: 100 ids in use ask for room for 150. With 1 in use, 1 + 0 would not
            // grow, so 2 is asked for.
            std::size_t grown = static_cast<std::size_t>(m_nextFree) + m_nextFree / 2;
            EnsureRoom(grown > m_nextFree ? grown : m_nextFree + 1);
        }
        id = m_nextFree++;
    }
    At(id) = ElementRecord{};
    return id;
}

void CXmlDocument::FreeSubtree(RecordId first) {
    if (!first) return;
    // Collect first: the free list reuses next_sibling, which the walk needs.
    std::vector<RecordId> doomed;
    std::vector<RecordId> pending{first};
    while (!pending.empty()) {
        RecordId r = pending.back();
        pending.pop_back();
        // The walk frees first, every sibling that follows it, and every descendant of each. Links
        // held by the parent or a previous sibling are not changed here.
        for (; r; r = At(r).next_sibling) {
            doomed.push_back(r);
            if (At(r).first_child) pending.push_back(At(r).first_child);
        }
    }
    for (RecordId r : doomed) {
        ElementRecord& rec = At(r);
        rec = ElementRecord{};
        rec.flags = kDeleted;
        rec.next_sibling = m_freeList;
        m_freeList = r;
    }
}

// ---- links ----

void CXmlDocument::LinkLastChild(RecordId parent, RecordId record) {
    // The first child's previous_sibling points at the last child, and the last child's
    // next_sibling is 0. Appending c after a and b sets b's next and a's previous to c.
    ElementRecord& p = At(parent);
    ElementRecord& r = At(record);
    r.parent = parent;
    r.next_sibling = 0;
    if (!p.first_child) {
        p.first_child = record;
        r.previous_sibling = record;
        r.flags |= kFirstChild;
        return;
    }
    ElementRecord& first = At(p.first_child);
    const RecordId last = first.previous_sibling;
    At(last).next_sibling = record;
    r.previous_sibling = last;
    r.flags &= ~static_cast<std::uint32_t>(kFirstChild);
    first.previous_sibling = record;
}

// Puts the sibling chain first..last below parent after child `after`
// (0: in front).
void CXmlDocument::LinkChain(RecordId parent, RecordId after, RecordId first, RecordId last) {
    // last must be reachable from first through next_sibling. Every record in the chain gets the
    // new parent and loses kFirstChild.
    for (RecordId r = first;; r = At(r).next_sibling) {
        At(r).parent = parent;
        At(r).flags &= ~static_cast<std::uint32_t>(kFirstChild);
        if (r == last) break;
    }
    ElementRecord& p = At(parent);
    if (!p.first_child) {
        p.first_child = first;
        At(first).previous_sibling = last;
        At(first).flags |= kFirstChild;
        At(last).next_sibling = 0;
        return;
    }
    const RecordId old_first = p.first_child;
    const RecordId old_last = At(old_first).previous_sibling;
    if (!after) {
        At(old_first).flags &= ~static_cast<std::uint32_t>(kFirstChild);
        At(old_first).previous_sibling = last;
        At(last).next_sibling = old_first;
        At(first).previous_sibling = old_last;
        At(first).flags |= kFirstChild;
        p.first_child = first;
        return;
    }
    const RecordId following = At(after).next_sibling;
    At(after).next_sibling = first;
    At(first).previous_sibling = after;
    At(last).next_sibling = following;
    if (following) {
        At(following).previous_sibling = last;
    } else {
        // The chain was appended at the end, so the first child's back link now names last.
        At(old_first).previous_sibling = last;
    }
}

void CXmlDocument::AssignDepths(RecordId root) {
    // Children of the document record get depth 0; children of any other root get one more than
    // that root.
    std::uint32_t level = root ? At(root).depth + 1 : 0;
    RecordId cur = At(root).first_child;
    while (cur) {
        At(cur).depth = level;
        if (At(cur).first_child) {
            cur = At(cur).first_child;
            ++level;
            continue;
        }
        while (cur) {
            if (At(cur).next_sibling) {
                cur = At(cur).next_sibling;
                break;
            }
            cur = At(cur).parent;
            --level;
            // The walk stops when it climbs back to root, so only root's descendants change.
            if (cur == root) cur = 0;
        }
    }
}

}  // namespace xml
