#pragma once
// What earlier imports from one volume copied, so that the next import of
// the same card copies only what is new or changed.  One property-list file
// per volume, named after the volume identifier, in the suite's application
// data; each record holds a file's path relative to its volume root (so the
// card may be mounted anywhere), its creation and modification times and
// the low 32 bits of its size.

#include "platform/base/XpResult.h"
#include "platform/base/XpSharedPtr.h"
#include "platform/files/XpAbstractFSObj.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/ini/XpSerialize.h"
#include "platform/text/XpString.h"
#include "platform/time/XpDateTime.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct XpFileFacts;
struct XpIniRecordValue;

class _VfDCFImportedFile : public XpSerialize
{
public:
    // An empty path, invalid dates and a size of -1.
    _VfDCFImportedFile();
    // The file as it is on disk now; a file that cannot be read gets invalid
    // dates and a size of -1.
    explicit _VfDCFImportedFile(const XpString& fullPath);
    // A file as read by one look that found it standing alone in its
    // folder (XpFileFacts), with its path relative to its volume.
    _VfDCFImportedFile(const XpString& relativePath, const XpDateTime& created, const XpDateTime& modified,
                       int64_t size);
    _VfDCFImportedFile(const _VfDCFImportedFile&) = default;
    _VfDCFImportedFile& operator=(const _VfDCFImportedFile&) = default;
    ~_VfDCFImportedFile() override;

    // A key that is missing or of another kind leaves its field as it was;
    // a path of more bytes than the system takes (PATH_MAX - 1) leaves it
    // empty.
    [[nodiscard]] XpResult Read(XpIniElement* dict) override;
    [[nodiscard]] XpResult Write(XpIniElement* dict) override;
    // Read from a record read without its tree: the values of the keys
    // RecordKeys() names, in that order.
    void Read(const XpIniRecordValue* values);
    static std::vector<XpString> RecordKeys();

    // Path (case counts), both times and size equal.
    bool operator==(const _VfDCFImportedFile& other) const;
    bool operator!=(const _VfDCFImportedFile& other) const { return !(*this == other); }

    const XpString& GetPath() const { return m_path; }
    // Whether the times were read: a record without them matches nothing.
    bool HasTimes() const { return m_created.IsValid() && m_modified.IsValid(); }

private:
    XpString m_path;
    XpDateTime m_created;
    XpDateTime m_modified;
    int32_t m_size = -1;
};

class VfDCFImportHistory
{
public:
    // No name: Load and Save do nothing.
    VfDCFImportHistory();
    explicit VfDCFImportHistory(const XpString& name);
    ~VfDCFImportHistory();
    VfDCFImportHistory(const VfDCFImportHistory&) = default;
    VfDCFImportHistory& operator=(const VfDCFImportHistory&) = default;

    const XpString& GetName() const { return m_name; }
    // "<application data>/Vexa Corporation/Lumaroo/Importer/<name>.xml", the
    // folders made when missing.
    XpString GetFilePath() const;

    // 0; XP_E_NOT_FOUND without a file (ENOENT on it or its folder); the
    // parse error of damaged content, keeping every record whose element
    // was closed before the damage.  Of the elements whose paths are equal
    // with ASCII case folding only the first becomes a record (the one
    // AddOrUpdate updates), and an element without a path, or with one
    // longer than Read takes, none: no longer text of the file is ever
    // made.  Any other failure leaves the history empty and unreadable: a
    // path that is not a regular file, a file over 512 MiB, an open or read
    // that fails (a permission too), memory that runs out, and
    // XP_E_CANCELLED once `stop` is set (checked at each block of the file).
    [[nodiscard]] XpResult Load(const std::atomic<bool>* stop = nullptr);
    // Whether Load found a history it could not read.  Such a history is
    // kept as it is until it is removed: Save answers Load's error.
    bool IsUnreadable() const { return XpFailed(m_unreadable); }
    // Replaces the file whole and registers it with the reset tool.
    [[nodiscard]] XpResult Save();

    // Whether a record equals the file as it is on disk now.
    bool IsImported(const XpString& path) const;

    // While a walk lasts, the folder of the files looked up or added is
    // resolved, and its volume found, once for all the files of that folder
    // that are neither links nor mount points; one look at each file gives
    // its times and size.  For a pass over one card, during which its
    // folders and mounts are taken to stay as they are.
    class Walk
    {
    public:
        explicit Walk(const VfDCFImportHistory& history);
        ~Walk();
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        const VfDCFImportHistory& m_history;
    };
    // A file: IsImported.  A DCF object: every file of it is imported (true
    // for an object without files, false when it cannot be enumerated).
    bool IsDCFObjImported(const XpSharedPtr<XpAbstractFSObj>& object) const;
    // Overwrites the record whose path equals the file's with ASCII case
    // folding, or appends one; 0.  A file whose path relative to its volume
    // cannot be made is not recorded: two such files would match each other.
    [[nodiscard]] XpResult AddOrUpdate(const XpString& path);
    // AddOrUpdate for a file that a copy read as `read`: made only while the
    // file at `path` (a link is not followed) is still that file by device,
    // inode, size, modification and change times, from the same look.  0;
    // 0x8119, and nothing changes, when the path holds no longer that file
    // (gone, replaced, changed, a link) or `read` was never taken, or when
    // the file cannot be placed on its volume.
    [[nodiscard]] XpResult AddOrUpdateIfUnchanged(const XpString& path, const XpFileIdentity& read);

private:
    // The folder of the last file examined in a walk.
    struct Folder
    {
        std::string native;
        std::string resolved;
        std::string volumeRoot;
        bool reliableBirthTime = false;
    };

    _VfDCFImportedFile Examine(const XpString& path) const;
    bool LookAt(const std::string& native, Folder& folder, XpFileFacts* facts, XpString* relative) const;
    [[nodiscard]] XpResult WriteRecords(const XpString& path);
    // Appends the record unless one of its folded path is there already:
    // SIZE_MAX when appended, else the index of the one held.
    size_t AppendIfNew(const _VfDCFImportedFile& record);
    // Appends the record, or puts it in place of the one of its folded path.
    void AddOrReplace(const _VfDCFImportedFile& record);
    void DropFrom(size_t first);
    // The record whose path equals `path` with ASCII case folding, or
    // SIZE_MAX.
    size_t FindFolded(const XpString& path) const;

    // Record indexes by a 32-bit hash of a path, in one open-addressed
    // array: no allocation per record, and 8 bytes a slot.  Several
    // records may share a hash; `same(index)` tells the one sought.  Each
    // key is held once, so a file that repeats one path does not lengthen
    // the probes.
    class PathIndex
    {
    public:
        static constexpr uint32_t kNone = UINT32_MAX;

        // Room for `count` keys at most half full: probes stay short.
        void Reserve(size_t count);
        // Empties the table, keeping its size.
        void Clear();
        // The index stored under `hash` for which `same` holds, or kNone.
        template <typename Same>
        uint32_t Find(uint32_t hash, Same same) const
        {
            if (m_slots.empty())
                return kNone;
            const size_t mask = m_slots.size() - 1;
            for (size_t i = Home(hash); m_slots[i].index != kNone; i = (i + 1) & mask) {
                if (m_slots[i].hash == hash && same(m_slots[i].index))
                    return m_slots[i].index;
            }
            return kNone;
        }
        // Find, or else `index` stored under `hash` and kNone.
        template <typename Same>
        uint32_t FindOrInsert(uint32_t hash, uint32_t index, Same same)
        {
            Reserve(m_count + 1);
            const size_t mask = m_slots.size() - 1;
            size_t i = Home(hash);
            for (; m_slots[i].index != kNone; i = (i + 1) & mask) {
                if (m_slots[i].hash == hash && same(m_slots[i].index))
                    return m_slots[i].index;
            }
            m_slots[i] = {hash, index};
            ++m_count;
            return kNone;
        }
        // A key known not to be held yet.
        void Insert(uint32_t hash, uint32_t index);

    private:
        struct Slot
        {
            uint32_t hash = 0;
            uint32_t index = kNone;
        };
        size_t Home(uint32_t hash) const;
        void Rehash(size_t slots);

        std::vector<Slot> m_slots;
        size_t m_count = 0;
        int m_shift = 32;
    };

    XpString m_name;
    std::vector<_VfDCFImportedFile> m_records;
    // The one record of each folded path, looked up without a walk of the
    // records: a card of thousands of files would make it quadratic.
    // It holds hashes of the records' paths and indexes, never copies of
    // the paths: a history of 100,000 records would otherwise hold each
    // path again.
    PathIndex m_byFoldedPath;
    // Only while a walk lasts; a history is used by one thread at a time.
    mutable bool m_walking = false;
    mutable Folder m_folder;
    // The error of a Load that found the file but could not read it.
    XpResult m_unreadable = XP_OK;
};
