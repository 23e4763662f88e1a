/*
 * Turns byte blocks into XpTiffTagManager trees and back, and checks two trees for equal content.
 * A test loads a block, may store the resulting tree again, and hands both trees to SameTree. That
 * walks the main chain, while SameDirectory and SameEntry call each other to descend through
 * nested holders. The first difference ends the walk and comes back as a gtest failure whose
 * message holds the path to it.
 */
#pragma once
// Loading blocks from bytes, storing trees to bytes and comparing trees,
// for the tag tests.

#include "media/tiff/XpTiffTagManager.h"
#include "platform/files/XpMemoryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testing_tiff {

// The manager exists even when loading fails, so a test can still ask it what is left after a
// failure.
struct Loaded
{
    bool ok = false;
    std::unique_ptr<XpTiffTagManager> tags = std::make_unique<XpTiffTagManager>();
};

// The block at `offset` of `bytes`.
inline Loaded LoadBlock(std::vector<uint8_t> bytes, int mode = 0, int64_t offset = 0)
{
    // The stream reads from the local copy of the bytes and both are gone after the return, so a
    // test can use no more than what Load took into the tree.
    Loaded loaded;
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    // ASSERT_EQ needs a function that returns void, so a failed seek is recorded here and Load
    // still runs.
    EXPECT_EQ(XP_OK, stream.Seek(offset, 0));
    loaded.ok = loaded.tags->Load(&stream, mode);
    return loaded;
}

inline std::vector<uint8_t> StoreBlock(XpTiffTagManager& tags, int* result = nullptr)
{
    XpMemoryFile stream;
    // The return value of Store and the size of the stream are handed out separately, so that
    // tests can check one against the other.
    const int written = tags.Store(&stream);
    if (result)
        *result = written;
    const uint8_t* data = stream.GetBuffer();
    // A stream without a buffer gives an empty vector, which keeps pointer arithmetic away from
    // null.
    return data ? std::vector<uint8_t>(data, data + stream.GetSize()) : std::vector<uint8_t>();
}

// Declared ahead because SameEntry and SameDirectory call each other.
inline testing::AssertionResult SameDirectory(const XpTiffTagIFD* a, const XpTiffTagIFD* b, const std::string& path);

// Holders are compared by their directories: their LONG values are offsets.
inline testing::AssertionResult SameEntry(const XpTiffTagDataBase* a, const XpTiffTagDataBase* b,
                                          const std::string& path)
{
    // Paths grow on the way down: tag 256 in the second directory under tag 330 of IFD0 reads
    // IFD0/330[1]/256.
    const std::string where = path + "/" + std::to_string(a->GetTag());
    if (a->GetTag() != b->GetTag() || a->GetType() != b->GetType())
        return testing::AssertionFailure() << where << ": tag or type differs (" << b->GetTag() << ", "
                                           << b->GetType() << " vs " << a->GetType() << ")";
    // Both types are known to be equal here, so one test covers the casts of both entries.
    if (a->GetType() == XP_TIFF_TYPE_IFD_HOLDER) {
        const auto* ha = static_cast<const XpTiffTagDataIFD*>(a);
        const auto* hb = static_cast<const XpTiffTagDataIFD*>(b);
        if (ha->GetIFDCount() != hb->GetIFDCount())
            return testing::AssertionFailure() << where << ": directory count " << ha->GetIFDCount() << " vs "
                                               << hb->GetIFDCount();
        for (uint32_t i = 0; i < ha->GetIFDCount(); ++i) {
            auto r = SameDirectory(ha->GetIFD(i), hb->GetIFD(i), where + "[" + std::to_string(i) + "]");
            if (!r)
                return r;
        }
        return testing::AssertionSuccess();
    }
    if (a->GetCount() != b->GetCount())
        return testing::AssertionFailure() << where << ": count " << a->GetCount() << " vs " << b->GetCount();
    // Type and count already match, so the size of one side serves for both. An empty value skips
    // memcmp, whose pointers must be valid even for length 0.
    if (a->GetDataSize() && std::memcmp(a->GetData(), b->GetData(), a->GetDataSize()) != 0)
        return testing::AssertionFailure() << where << ": value bytes differ";
    return testing::AssertionSuccess();
}

// Same entries in tag order (Store sorts them), same maker-note flags.
inline testing::AssertionResult SameDirectory(const XpTiffTagIFD* a, const XpTiffTagIFD* b, const std::string& path)
{
    if (a->IsMakerNote() != b->IsMakerNote())
        return testing::AssertionFailure() << path << ": maker-note flag differs";
    // The loops below index both sides by the size of the first, so the counts have to be equal
    // before them.
    if (a->GetEntryCount() != b->GetEntryCount())
        return testing::AssertionFailure() << path << ": " << a->GetEntryCount() << " vs " << b->GetEntryCount()
                                           << " entries";
    // Sorting copies of the pointers leaves the compared directories in their own order.
    std::vector<const XpTiffTagDataBase*> ea, eb;
    for (int i = 0; i < a->GetEntryCount(); ++i) {
        ea.push_back(a->GetEntry(uint32_t(i)));
        eb.push_back(b->GetEntry(uint32_t(i)));
    }
    auto byTag = [](auto x, auto y) { return x->GetTag() < y->GetTag(); };
    // The stable sort keeps entries with the same tag in their original order, so duplicates are
    // compared pairwise by position.
    std::stable_sort(ea.begin(), ea.end(), byTag);
    std::stable_sort(eb.begin(), eb.end(), byTag);
    for (size_t i = 0; i < ea.size(); ++i) {
        auto r = SameEntry(ea[i], eb[i], path);
        if (!r)
            return r;
    }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult SameTree(const XpTiffTagManager& a, const XpTiffTagManager& b)
{
    // Byte order is not part of this comparison, so a big-endian and a little-endian tree with the
    // same content count as equal.
    if (a.GetIFDCount() != b.GetIFDCount())
        return testing::AssertionFailure() << "chain length " << a.GetIFDCount() << " vs " << b.GetIFDCount();
    for (uint32_t i = 0; i < a.GetIFDCount(); ++i) {
        auto r = SameDirectory(a.GetIFD(i), b.GetIFD(i), "IFD" + std::to_string(i));
        if (!r)
            return r;
    }
    return testing::AssertionSuccess();
}

} // namespace testing_tiff
