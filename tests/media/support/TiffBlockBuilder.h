/*
 * Records directories and entries by index and turns them into one TIFF block when Build is
 * called. Because the earlier calls just take notes, an entry or a link may name a directory that
 * is added later, or its own. Build first adds up DirSize to fix where each directory goes, then
 * WriteDir emits the bytes against those offsets. The two have to agree to the byte, or the
 * offsets point at the wrong place. Directory indexes are not range-checked.
 */
#pragma once
// Builds TIFF tag blocks byte by byte for tests, independently of the
// system's own writer: directories are laid out in creation order, each
// followed by the values that do not fit its entries.  Tests patch the
// result to make malformed blocks.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_tiff {

class TiffBlockBuilder
{
public:
    explicit TiffBlockBuilder(bool bigEndian = false) : m_be(bigEndian) {}

    // A new directory; the first one made is IFD0.  withMakerHeader puts
    // the maker's 12-byte maker-note header right before it.
    int AddDirectory(bool withMakerHeader = false, uint8_t makerVersion = 0)
    {
        m_dirs.push_back(Dir{});
        m_dirs.back().makerHeader = withMakerHeader;
        m_dirs.back().makerVersion = makerVersion;
        // The returned index is the handle for the other calls and follows creation order,
        // starting at 0.
        return int(m_dirs.size()) - 1;
    }

    // An entry with its value bytes given in host order per element.
    void Raw(int dir, uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& hostBytes)
    {
        // The count is written as given and is not compared with the number of value bytes. A
        // target of -1 marks the entry as carrying its own value.
        m_dirs[dir].entries.push_back(Entry{tag, type, count, hostBytes, -1, false, 0, false});
    }
    // An entry whose value field holds exactly `field` (no data area).
    void Field(int dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t field)
    {
        // Count and field may contradict each other or point outside the block, which is how the
        // tests make bad entries. The field goes out as one 32-bit number in the byte order of the
        // block.
        m_dirs[dir].entries.push_back(Entry{tag, type, count, {}, -1, false, field, true});
    }
    // The helpers copy the value as it lies in memory. BlockOrder reverses elements for big-endian
    // blocks and leaves them alone otherwise, so this depends on a little-endian host.
    void Short(int dir, uint16_t tag, uint16_t value) { Raw(dir, tag, 3, 1, Bytes(&value, 2)); }
    void Long(int dir, uint16_t tag, uint32_t value) { Raw(dir, tag, 4, 1, Bytes(&value, 4)); }
    void Byte(int dir, uint16_t tag, std::vector<uint8_t> values)
    {
        Raw(dir, tag, 1, uint32_t(values.size()), values);
    }
    void Ascii(int dir, uint16_t tag, const std::string& text, int count = -1)
    {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        // Without a count the text gets its terminating zero, so VEXA takes 5 bytes. An explicit
        // count cuts or zero-pads instead: 4 drops the terminator, 8 adds three more zeros.
        if (count >= 0)
            bytes.resize(size_t(count), 0);
        Raw(dir, tag, 2, uint32_t(bytes.size()), bytes);
    }
    void Undefined(int dir, uint16_t tag, const std::vector<uint8_t>& bytes)
    {
        Raw(dir, tag, 7, uint32_t(bytes.size()), bytes);
    }
    void Rational(int dir, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values, uint16_t type = 5)
    {
        std::vector<uint8_t> bytes;
        // Each pair adds two 4-byte words, so the count is the number of pairs and not of words.
        for (auto [n, d] : values) {
            Append(bytes, &n, 4);
            Append(bytes, &d, 4);
        }
        Raw(dir, tag, type, uint32_t(values.size()), bytes);
    }
    // An entry that points at directory `target` (LONG, count 1).
    void Pointer(int dir, uint16_t tag, int target, uint16_t type = 4)
    {
        // The target is stored as an index because its offset is not known until Build has laid
        // out the directories.
        m_dirs[dir].entries.push_back(Entry{tag, type, 1, {}, target, false, 0, false});
    }
    // A maker note entry (UNDEFINED) covering directory `target` and its
    // header when it has one.
    void MakerNote(int dir, int target)
    {
        // The count of 0 is a placeholder. WriteDir replaces it with the DirSize of the target,
        // which is known once all entries have been added.
        m_dirs[dir].entries.push_back(Entry{37500, 7, 0, {}, target, true, 0, false});
    }
    void Next(int dir, int target) { m_dirs[dir].next = target; }
    void RawNext(int dir, uint32_t offset)
    {
        // A raw link wins over one set with Next, whichever was called last.
        m_dirs[dir].rawNext = true;
        m_dirs[dir].rawNextValue = offset;
    }

    std::vector<uint8_t> Build()
    {
        // Pass 1: offsets of every directory (header first when present).
        std::vector<uint32_t> at(m_dirs.size());
        // The header takes 8 bytes: byte-order mark, the number 42 and the offset of IFD0. A first
        // directory with a single SHORT takes 2 + 12 + 4 = 18 bytes, so the second starts at 26.
        uint32_t offset = 8;
        for (size_t i = 0; i < m_dirs.size(); ++i) {
            at[i] = offset;
            offset += DirSize(m_dirs[i]);
        }
        std::vector<uint8_t> out;
        out.push_back(m_be ? 'M' : 'I');
        out.push_back(m_be ? 'M' : 'I');
        Put16(out, 42);
        // DirStart steps over a maker-note header, so the link hits the entry count even if
        // directory 0 has one. Without directories the link is 0.
        Put32(out, m_dirs.empty() ? 0 : DirStart(0, at));
        for (size_t i = 0; i < m_dirs.size(); ++i)
            WriteDir(out, int(i), at);
        return out;
    }

    // Offset of directory `dir` (its entry count) in the last layout.
    uint32_t OffsetOf(int dir)
    {
        // The layout is worked out from the entries present at the time of the call. Adding
        // entries later can move this directory, so ask after the last one.
        std::vector<uint32_t> at(m_dirs.size());
        uint32_t offset = 8;
        for (size_t i = 0; i < m_dirs.size(); ++i) {
            at[i] = offset;
            offset += DirSize(m_dirs[i]);
        }
        return DirStart(dir, at);
    }

    static std::vector<uint8_t> Bytes(const void* p, size_t n)
    {
        std::vector<uint8_t> v(n);
        std::memcpy(v.data(), p, n);
        return v;
    }

private:
    // There are three kinds of entry: a target of 0 or more means a pointer, rawField means the
    // field goes out as given, and otherwise the host bytes are the value. WriteDir tests them in
    // that order, and DirSize has to leave out the first two when it adds value space.
    struct Entry
    {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        std::vector<uint8_t> host; // host-order elements
        int target;                // directory pointed at, or -1
        // Read for entries with a target: it makes the count a byte length and moves the offset
        // back to the header.
        bool makerNote;
        uint32_t field;
        bool rawField;
    };
    struct Dir
    {
        std::vector<Entry> entries;
        int next = -1;
        bool rawNext = false;
        uint32_t rawNextValue = 0;
        bool makerHeader = false;
        uint8_t makerVersion = 0;
    };

    static uint32_t ElementSize(uint16_t type)
    {
        switch (type) {
        case 3:
        case 8: return 2;
        case 4:
        case 9:
        case 11:
        case 13: return 4;
        case 5:
        case 10:
        case 12: return 8;
        default: return 1;
        }
    }
    // A rational is two separate 4-byte numbers, so it is swapped in units of 4. A double (type
    // 12) is one number and is reversed across all 8 bytes.
    static uint32_t SwapUnit(uint16_t type) { return type == 5 || type == 10 ? 4 : ElementSize(type); }

    static void Append(std::vector<uint8_t>& v, const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        v.insert(v.end(), b, b + n);
    }

    uint32_t DirSize(const Dir& d) const
    {
        // Optional maker header, 2 bytes of entry count, 12 bytes for each entry and 4 for the
        // link to the next directory.
        uint32_t size = (d.makerHeader ? 12 : 0) + 2 + 12 * uint32_t(d.entries.size()) + 4;
        for (const Entry& e : d.entries) {
            // Values of up to 4 bytes sit inside the entry and need no extra room. Longer ones are
            // rounded up to an even length just as WriteDir pads them: 5 bytes take 6, so a
            // directory holding just that entry has 2 + 12 + 4 + 6 = 24 bytes.
            if (e.target < 0 && !e.rawField && e.host.size() > 4)
                size += uint32_t((e.host.size() + 1) & ~size_t(1));
        }
        return size;
    }
    uint32_t DirStart(int dir, const std::vector<uint32_t>& at) const
    {
        return at[size_t(dir)] + (m_dirs[size_t(dir)].makerHeader ? 12 : 0);
    }

    void Put16(std::vector<uint8_t>& out, uint16_t v) const
    {
        if (m_be)
            out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void Put32(std::vector<uint8_t>& out, uint32_t v) const
    {
        if (m_be)
            out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    std::vector<uint8_t> BlockOrder(const Entry& e) const
    {
        std::vector<uint8_t> v = e.host;
        const uint32_t unit = SwapUnit(e.type);
        if (m_be && unit > 1) {
            // Bytes at the end that do not fill a whole unit stay as they are.
            for (size_t i = 0; i + unit <= v.size(); i += unit)
                std::reverse(v.begin() + long(i), v.begin() + long(i + unit));
        }
        return v;
    }

    void WriteDir(std::vector<uint8_t>& out, int index, const std::vector<uint32_t>& at) const
    {
        const Dir& d = m_dirs[size_t(index)];
        if (d.makerHeader) {
            // The 9 signature bytes and the 3 after them make up the 12 bytes that DirSize and
            // DirStart count for the header.
            const char sig[9] = {'V', 'E', 'X', 'A', ' ', 'D', 'S', 'C', ' '};
            out.insert(out.end(), sig, sig + 9);
            out.insert(out.end(), {0, d.makerVersion, 0});
        }
        const uint32_t start = DirStart(index, at);
        // Long values start right after the link. For a directory at 8 with one entry that is 8 +
        // 2 + 12 + 4 = 26.
        uint32_t dataOff = start + 2 + 12 * uint32_t(d.entries.size()) + 4;
        std::vector<uint8_t> data;
        Put16(out, uint16_t(d.entries.size()));
        for (const Entry& e : d.entries) {
            Put16(out, e.tag);
            Put16(out, e.type);
            if (e.target >= 0) {
                const Dir& t = m_dirs[size_t(e.target)];
                // A maker note covers the target with its header and long values, so its count is
                // the full DirSize and its offset is where the header starts. A plain pointer goes
                // straight to the entry count.
                const uint32_t count = e.makerNote ? DirSize(t) : e.count;
                Put32(out, count);
                Put32(out, e.makerNote ? at[size_t(e.target)] : DirStart(e.target, at));
                continue;
            }
            Put32(out, e.count);
            if (e.rawField) {
                Put32(out, e.field);
                continue;
            }
            std::vector<uint8_t> v = BlockOrder(e);
            // Short values are left-aligned in the field for both byte orders. A big-endian SHORT
            // of 1 becomes 00 01 00 00.
            if (v.size() <= 4) {
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
                continue;
            }
            Put32(out, dataOff);
            // The even length keeps the next value, and the next directory, on an even offset.
            // dataOff moves on by the padded size for the same reason.
            v.resize((v.size() + 1) & ~size_t(1), 0);
            data.insert(data.end(), v.begin(), v.end());
            dataOff += uint32_t(v.size());
        }
        if (d.rawNext)
            Put32(out, d.rawNextValue);
        else
            Put32(out, d.next >= 0 ? DirStart(d.next, at) : 0);
        // Values were collected apart because the entries and the link must come out first. Here
        // they land where dataOff said they would.
        out.insert(out.end(), data.begin(), data.end());
    }

    bool m_be;
    std::vector<Dir> m_dirs;
};

} // namespace testing_tiff
