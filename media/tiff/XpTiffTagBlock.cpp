// Reading and writing of TIFF tag blocks (TIFF 6.0 section 2, EXIF 2.2
// section 4.6) for XpTiffTagManager.  The bytes come from cards that anyone
// could have written: every count, size and offset is checked in 64 bits
// against the stream before it is used, recursion is bounded, each directory
// position is read at most once, and a block cannot make us read or allocate
// much more than its own size.

#include "media/tiff/XpTiffTagManager.h"
#include "media/tiff/XpTiffBytes.h"
#include "media/tiff/XpTiffStreamAccess.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

// The maker's maker-note header: signature, a zero byte, version, a zero byte.
constexpr char kMakerNoteSignature[9] = {'V', 'E', 'X', 'A', ' ', 'D', 'S', 'C', ' '};
// Nine signature bytes and the three bytes that follow them; ReadIFD skips this many to reach the
// directory, and WriteIFD moves its data area by as many.
constexpr uint32_t kMakerNoteHeaderSize = 12;

// Deeper nesting than this appears in no camera's files; it only guards the
// stack against crafted chains of sub-directories.
constexpr int kMaxDirectoryDepth = 16;

void Put16(std::vector<uint8_t>& out, uint16_t v, bool bigEndian)
{
    uint8_t b[2];
    XpTiffSet16(b, v, bigEndian);
    out.insert(out.end(), b, b + 2);
}

void Put32(std::vector<uint8_t>& out, uint32_t v, bool bigEndian)
{
    uint8_t b[4];
    XpTiffSet32(b, v, bigEndian);
    out.insert(out.end(), b, b + 4);
}

// Host order is little-endian; a big-endian block reverses every unit.
void SwapUnits(uint8_t* data, uint64_t size, uint32_t unit)
{
    // Single bytes have no order. In the loop below, a tail shorter than one unit is left as it
    // is.
    if (unit <= 1)
        return;
    for (uint64_t i = 0; i + unit <= size; i += unit)
        std::reverse(data + i, data + i + unit);
}

// Byte 10, the version, must be zero as well, so a header with another version does not count as
// marked.
bool IsMakerNoteHeader(const uint8_t* p)
{
    return std::memcmp(p, kMakerNoteSignature, sizeof kMakerNoteSignature) == 0 && p[9] == 0 && p[10] == 0 &&
           p[11] == 0;
}

// Null means either an unknown type or a failed allocation. Types 4 and 13 become a directory
// holder if the tag is one that points to directories; ReadIFD later fills such a holder with
// children.
XpTiffTagDataBase* NewEntryOfType(uint16_t tag, uint16_t type, uint32_t count)
{
    switch (type) {
    case 1: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeByte>(tag, count);
    case 2: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeAscii>(tag, count);
    case 3: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeShort>(tag, count);
    case 4:
    case 13:
        if (XpTiffIsDirectoryTag(tag))
            return new (std::nothrow) XpTiffTagDataIFD(tag, count);
        return new (std::nothrow) XpTiffTagData<XpTiffTagTypeLong>(tag, count);
    case 5: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeRational>(tag, count);
    case 6: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeSByte>(tag, count);
    case 7: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeUndefined>(tag, count);
    case 8: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeSShort>(tag, count);
    case 9: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeSLong>(tag, count);
    case 10: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeSRational>(tag, count);
    case 11: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeFloat>(tag, count);
    case 12: return new (std::nothrow) XpTiffTagData<XpTiffTagTypeDouble>(tag, count);
    default: return nullptr;
    }
}

} // namespace

// The stream must stand at the entry's 4-byte value field, eight bytes into the entry. The caller
// owns the result; null means that the entry could not be created or its value lies outside the
// stream.
XpTiffTagDataBase* ReadTiffTagEntry(uint16_t tag, uint16_t type, uint32_t count, int64_t base,
                                    XpAbstractFile* stream, bool bigEndian)
{
    std::unique_ptr<XpTiffTagDataBase> entry(NewEntryOfType(tag, type, count));
    if (!entry || !entry->HasBuffer())
        return nullptr;
    const uint64_t size = entry->GetDataSize();
    const uint64_t streamSize = XpTiffStreamSize(stream);
    // Taken before any read, since the reads below move the stream.
    const int64_t valueField = XpTiffStreamTell(stream);
    if (valueField < 0 || base < 0)
        return nullptr;
    uint8_t* data = static_cast<uint8_t*>(entry->GetData());
    // Values of up to four bytes sit in the field itself, longer ones behind an offset from base:
    // two SHORTs are inline, three (6 bytes) are not.
    if (size <= 4) {
        if (uint64_t(valueField) + size > streamSize)
            return nullptr;
        XpTiffReadAt(stream, valueField, data, size);
    } else {
        uint8_t field[4];
        if (XpTiffReadAt(stream, valueField, field, 4) != 4)
            return nullptr;
        const uint64_t offset = XpTiffGet32(field, bigEndian);
        // A 32-bit offset and a size of at most 8 times a 32-bit count cannot wrap this 64-bit
        // sum.
        if (uint64_t(base) + offset + size > streamSize)
            return nullptr;
        // A short read leaves the rest zero, which is no error of the block.
        XpTiffReadAt(stream, int64_t(uint64_t(base) + offset), data, size);
    }
    // The buffer holds the bytes as they lie in the block; they are turned to host order only
    // once, after either way of reading.
    if (bigEndian)
        SwapUnits(data, size, entry->GetSwapUnit());
    return entry.release();
}

// ---------------------------------------------------------------------------
// Load

struct XpTiffTagManager::LoadState
{
    // One state is shared by the whole recursion of a Load, so the budgets and visited positions
    // hold for the block and not per directory.
    XpAbstractFile* stream;
    int64_t base;
    uint64_t streamSize;
    int mode;
    // Absolute stream positions, with any maker-note header already skipped.
    std::unordered_set<int64_t> visited;
    // Overlapping directories and shared values could otherwise make a small
    // block expand into gigabytes of entries.
    uint64_t entryBudget;
    // Charged before a value is allocated, so a refused entry costs no memory.
    uint64_t byteBudget;
};

// Sets m_bigEndian, on which every later read depends, and turns the IFD0 offset, which counts
// from the header, into an absolute stream position.
bool XpTiffTagManager::ReadTiffHeader(XpAbstractFile* stream, int64_t* ifd0Position)
{
    const int64_t base = XpTiffStreamTell(stream);
    const uint64_t size = XpTiffStreamSize(stream);
    if (base < 0 || uint64_t(base) + 8 > size)
        return false;
    uint8_t header[8];
    if (XpTiffReadAt(stream, base, header, 8) != 8)
        return false;
    if (header[0] == 'I' && header[1] == 'I')
        m_bigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M')
        m_bigEndian = true;
    else
        return false;
    // 42 is read in the order just declared, so a mark that contradicts the bytes fails here too.
    if (XpTiffGet16(header + 2, m_bigEndian) != 42)
        return false;
    const uint64_t ifd0 = uint64_t(base) + XpTiffGet32(header + 4, m_bigEndian);
    if (ifd0 >= size)
        return false;
    if (ifd0Position)
        *ifd0Position = int64_t(ifd0);
    return true;
}

// True says that the header was valid, not that every directory could be read; a damaged block
// keeps the part that was read before the failure.
bool XpTiffTagManager::Load(XpAbstractFile* stream, int makerNoteMode)
{
    Clear();
    if (!stream)
        return false;
    // Offsets in the block count from here, which need not be the start of the stream, so the
    // position is taken before the header is read.
    const int64_t base = XpTiffStreamTell(stream);
    int64_t position = 0;
    if (!ReadTiffHeader(stream, &position))
        return false;
    m_root.reset(new (std::nothrow) XpTiffTagDataIFD(0));
    if (!m_root)
        return true;

    // A block of 65536 bytes gets 17408 entries and 196608 value bytes. Twelve-byte entries could
    // fill it only 5461 times, so an ordinary block stays well below the limits.
    const uint64_t blockBytes = XpTiffStreamSize(stream) - uint64_t(base);
    LoadState state{stream, base, XpTiffStreamSize(stream), makerNoteMode, {}, blockBytes / 4 + 1024, 2 * blockBytes + 65536};
    // IFD0 is read even at offset 0 of a block at the stream's start; after
    // it a link of 0 ends the chain.
    do {
        // Ends a chain that links back to an earlier directory, for example A to B to A.
        if (state.visited.count(position))
            break;
        auto* ifd = new (std::nothrow) XpTiffTagIFD;
        if (!ifd)
            break;
        // Appended first: a directory that fails keeps what was read of it.
        m_root->AddIFD(ifd);
        if (!ReadIFD(state, ifd, position, 0))
            break;
    } while (position != 0);
    return true;
}

// Reads the entries, then the link, then the sub-directories. On entry position is the directory
// to read; on return it is the next one in the chain, or 0. False means the entries could not all
// be read, but those already set stay in ifd.
bool XpTiffTagManager::ReadIFD(LoadState& state, XpTiffTagIFD* ifd, int64_t& position, int depth)
{
    const int64_t own = position;
    // Cleared first, so each early return also ends the caller's chain.
    position = 0;
    // Marked before anything is read, so a descendant that points back here is skipped.
    state.visited.insert(own);
    if (own < 0 || state.streamSize <= uint64_t(own) + 2)
        return false;
    uint8_t countBytes[2];
    if (XpTiffReadAt(state.stream, own, countBytes, 2) != 2)
        return false;
    const uint32_t n = XpTiffGet16(countBytes, m_bigEndian);

    bool makerNoteHeader = false;
    for (uint32_t i = 0; i < n; ++i) {
        // Entries of unknown type are charged too, since they cost a read.
        if (state.entryBudget == 0)
            return false;
        --state.entryBudget;
        // An entry is tag (2), type (2), count (4) and value field (4). With the directory at 8,
        // entries lie at 10 and 22, and the link after two of them at 34.
        const int64_t entryPos = own + 2 + 12 * int64_t(i);
        uint8_t raw[8];
        if (XpTiffReadAt(state.stream, entryPos, raw, 8) != 8)
            return false;
        const uint16_t tag = XpTiffGet16(raw, m_bigEndian);
        uint16_t type = XpTiffGet16(raw + 2, m_bigEndian);
        uint32_t count = XpTiffGet32(raw + 4, m_bigEndian);
        const uint32_t elementSize = XpTiffElementSize(type);
        // TIFF 6.0 tells readers to skip an entry of a type they do not
        // know: its size is unknown, not wrong.
        if (elementSize == 0)
            continue;
        // A cheap bound before any allocation: a value longer than the stream cannot be real. The
        // product fits easily in 64 bits.
        if (uint64_t(state.base) + uint64_t(count) * elementSize > state.streamSize)
            return false;
        const int64_t valueField = entryPos + 8;

        if (tag == XP_TIFF_TAG_MAKER_NOTE) {
            if (count == 0)
                continue;
            bool marked = false;
            // Mode 1 never looks for the header and keeps the note as plain data; mode 2 takes any
            // note as a directory; other modes do so only if the header is found.
            if (state.mode != 1) {
                uint8_t field[4];
                uint8_t header[kMakerNoteHeaderSize];
                if (XpTiffReadAt(state.stream, valueField, field, 4) == 4) {
                    const uint64_t at = uint64_t(state.base) + XpTiffGet32(field, m_bigEndian);
                    marked = at + kMakerNoteHeaderSize <= state.streamSize &&
                             XpTiffReadAt(state.stream, int64_t(at), header, kMakerNoteHeaderSize) ==
                                 kMakerNoteHeaderSize &&
                             IsMakerNoteHeader(header);
                }
                makerNoteHeader = makerNoteHeader || marked;
            }
            if (state.mode == 2 || marked) {
                // The value field holds the offset of the note's bytes. Read as a single LONG,
                // that same field becomes the holder's one directory offset.
                type = 4;
                count = 1;
            }
        }

        // The extra element makes entries with a count of 0 cost something too. A marked maker
        // note is charged as one LONG, 8 bytes, however long it is.
        const uint64_t bytes = (uint64_t(count) + 1) * XpTiffElementSize(type);
        if (bytes > state.byteBudget)
            return false;
        state.byteBudget -= bytes;
        // ReadTiffTagEntry finds the value field through the stream position, which the header
        // check may have moved.
        if (XpTiffStreamSeek(state.stream, valueField) != 0)
            return false;
        XpTiffTagDataBase* entry = ReadTiffTagEntry(tag, type, count, state.base, state.stream, m_bigEndian);
        if (!entry)
            return false;
        ifd->SetTag(entry);
    }

    uint8_t link[4];
    // Uses n from the file, not the number of entries kept, because skipped entries take up their
    // 12 bytes as well. A missing link is no error and just ends the chain.
    if (XpTiffReadAt(state.stream, own + 2 + 12 * int64_t(n), link, 4) == 4) {
        const uint32_t next = XpTiffGet32(link, m_bigEndian);
        if (next != 0 && state.base + int64_t(next) != own)
            position = state.base + int64_t(next);
    }

    // The entries are kept and the read counts as a success; only deeper directories are left out.
    if (depth >= kMaxDirectoryDepth)
        return true;
    // Sub-directories wait until all entries are in, as each one moves the stream and uses up the
    // shared budgets.
    for (int e = 0; e < ifd->GetEntryCount(); ++e) {
        XpTiffTagDataBase* entry = ifd->GetEntry(uint32_t(e));
        if (entry->GetType() != XP_TIFF_TYPE_IFD_HOLDER)
            continue;
        auto* holder = static_cast<XpTiffTagDataIFD*>(entry);
        const bool isMakerNote = holder->GetTag() == XP_TIFF_TAG_MAKER_NOTE;
        const uint32_t* offsets = holder->GetValues();
        for (uint32_t k = 0; k < holder->GetCount(); ++k) {
            if (offsets[k] == 0)
                continue;
            int64_t sub = state.base + int64_t(offsets[k]);
            // A directory that names itself as its child ends the walk through this holder's
            // offsets.
            if (sub == own)
                break;
            // The offset points at the signature; a note at 500 has its directory at 512.
            if (isMakerNote && makerNoteHeader)
                sub += kMakerNoteHeaderSize;
            if (state.visited.count(sub))
                continue;
            std::unique_ptr<XpTiffTagIFD> child(new (std::nothrow) XpTiffTagIFD);
            if (!child)
                return true;
            child->SetMakerNote(isMakerNote);
            // A copy, because the child's own link is dropped: chains are followed only at the top
            // level.
            int64_t subPosition = sub;
            const bool ok = ReadIFD(state, child.get(), subPosition, depth + 1);
            // A damaged child is discarded, except that a maker note keeps what could be read of
            // it. Mode 2 discards it too, since there the note may have been read as a directory
            // without a header to confirm it. In no case does the parent fail.
            if (ok || (isMakerNote && state.mode != 2))
                holder->AddIFD(child.release());
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Store

int XpTiffTagManager::Store(XpAbstractFile* stream)
{
    // Returns the number of bytes written, or 0 on failure, when part of the block may already be
    // in the stream.
    if (!m_root || !stream)
        return 0;
    // Offsets in the block are 32-bit and the result an int: refuse a tree
    // that cannot be written whole instead of writing a corrupt block.
    int64_t total = 8;
    // Starts from the 8 header bytes and adds each directory with everything below it.
    for (uint32_t j = 0; j < m_root->GetIFDCount(); ++j)
        total += m_root->GetIFD(j)->GetStoredSize(true);
    if (total > INT32_MAX)
        return 0;

    const int64_t start = XpTiffStreamTell(stream);
    std::vector<uint8_t> header;
    const char* mark = m_bigEndian ? "MM" : "II";
    header.insert(header.end(), mark, mark + 2);
    Put16(header, 42, m_bigEndian);
    // IFD0 follows the header directly.
    Put32(header, 8, m_bigEndian);
    bool ok = XpTiffWriteAll(stream, header.data(), header.size());
    int64_t offset = 8;
    const uint32_t count = m_root->GetIFDCount();
    for (uint32_t j = 0; j < count && ok; ++j) {
        XpTiffTagIFD* ifd = m_root->GetIFD(j);
        if (!ifd)
            return 0;
        ifd->SortTags();
        // The link is written before the next directory exists, so it relies on
        // GetStoredSize(true) matching exactly what WriteIFD writes; 0 marks the last one.
        const int64_t next = j + 1 < count ? offset + ifd->GetStoredSize(true) : 0;
        offset += WriteIFD(stream, ifd, offset, next, ok);
    }
    if (!ok)
        return 0;
    return static_cast<int>(XpTiffStreamTell(stream) - start);
}

// Writes count, entries, link and value data, then the sub-directories, and returns the bytes of
// all of them. ownOffset is where the directory starts within the block. Every offset is worked
// out before its target is written, so the order of writing must follow the order in which offsets
// are handed out.
int64_t XpTiffTagManager::WriteIFD(XpAbstractFile* stream, XpTiffTagIFD* ifd, int64_t ownOffset, int64_t nextOffset,
                                   bool& ok)
{
    const bool be = m_bigEndian;
    const uint32_t n = uint32_t(ifd->GetEntryCount());
    // From version 2 on a maker note counts its offsets from its own start.
    const int64_t offsetBase = ifd->IsMakerNote() && ifd->GetMakerNoteVersion() >= 2 ? 0 : ownOffset;
    // Two bytes of count, 12 per entry and 4 of link: with two entries at offset 8 the value data
    // starts at 38.
    int64_t dataOff = offsetBase + 12 * int64_t(n) + 6;
    // Sub-directories start after this directory's own part, value data included.
    int64_t subOff = offsetBase + ifd->GetStoredSize(false);

    std::vector<uint8_t> out;
    std::vector<uint8_t> data;
    std::vector<XpTiffTagIFD*> queue;
    if (ifd->IsMakerNote()) {
        out.insert(out.end(), kMakerNoteSignature, kMakerNoteSignature + sizeof kMakerNoteSignature);
        out.insert(out.end(), {0, ifd->GetMakerNoteVersion(), 0});
        dataOff += kMakerNoteHeaderSize;
    }
    Put16(out, uint16_t(n), be);
    for (uint32_t i = 0; i < n; ++i) {
        XpTiffTagDataBase* entry = ifd->GetEntry(i);
        Put16(out, entry->GetTag(), be);
        if (entry->GetType() == XP_TIFF_TYPE_IFD_HOLDER) {
            auto* holder = static_cast<XpTiffTagDataIFD*>(entry);
            const uint32_t dirs = holder->GetIFDCount();
            if (holder->GetTag() == XP_TIFF_TAG_MAKER_NOTE) {
                // A maker note is declared as UNDEFINED bytes covering all its directories, so a
                // reader that does not know it can still carry it as plain data.
                int64_t size = 0;
                for (uint32_t k = 0; k < dirs; ++k)
                    size += holder->GetIFD(k)->GetStoredSize(true);
                Put16(out, XpTiffTagTypeUndefined::kType, be);
                Put32(out, uint32_t(size), be);
            } else {
                Put16(out, XpTiffTagTypeLong::kType, be);
                Put32(out, dirs, be);
            }
            // A single offset fits in the value field; otherwise the field points to a list of
            // offsets in the data area, 12 bytes for three directories.
            if (dirs == 1) {
                Put32(out, uint32_t(subOff), be);
            } else {
                Put32(out, uint32_t(dataOff), be);
                dataOff += 4 * int64_t(dirs);
            }
            for (uint32_t k = 0; k < dirs; ++k) {
                XpTiffTagIFD* sub = holder->GetIFD(k);
                if (dirs != 1)
                    Put32(data, uint32_t(subOff), be);
                sub->SortTags();
                // Must advance in the same order and by the same sizes as the queue is written
                // below.
                subOff += sub->GetStoredSize(true);
                queue.push_back(sub);
            }
            continue;
        }
        Put16(out, entry->GetType() & 0x7FFF, be);
        Put32(out, entry->GetCount(), be);
        const uint64_t size = entry->GetDataSize();
        // TIFF wants values at even offsets, so 7 bytes take up 8; the count written above stays
        // the real one.
        const uint64_t padded = (size + 1) & ~uint64_t(1);
        std::vector<uint8_t> value(static_cast<const uint8_t*>(entry->GetData()),
                                   static_cast<const uint8_t*>(entry->GetData()) + size);
        value.resize(padded, 0);
        // Swaps the copy, leaving the tree in host order, and only the real bytes, not the
        // padding.
        if (be)
            SwapUnits(value.data(), size, entry->GetSwapUnit());
        if (size <= 4) {
            // Short values stand at the start of the field with zeros after them, in either byte
            // order.
            value.resize(4, 0);
            out.insert(out.end(), value.begin(), value.end());
        } else {
            Put32(out, uint32_t(dataOff), be);
            // data and dataOff grow by the same amount, which keeps each stored offset pointing at
            // its value.
            data.insert(data.end(), value.begin(), value.end());
            dataOff += int64_t(padded);
        }
    }
    Put32(out, uint32_t(nextOffset), be);
    ok = ok && XpTiffWriteAll(stream, out.data(), out.size()) && XpTiffWriteAll(stream, data.data(), data.size());
    // Counted even if the write failed; once ok is false nothing more is written, and Store
    // discards the total.
    int64_t written = int64_t(out.size() + data.size());
    // Each child starts where the bytes so far end, which has to equal the subOff stored for it
    // above. Its link is 0, so sub-directories form no chain.
    for (XpTiffTagIFD* sub : queue)
        written += WriteIFD(stream, sub, offsetBase + written, 0, ok);
    return written;
}
