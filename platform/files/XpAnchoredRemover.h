#pragma once
// Deletes files below one root without ever leaving it: each file is reached
// from the root through folder descriptors that never follow a link, on the
// device and mount the root had when it was anchored, and is unlinked only
// when it is still the file the caller knows (XpFileIdentity), looked at
// right before the unlink.  A folder swapped for a link, a file replaced or
// rewritten, a card swapped for another volume: each keeps the file.

#include "platform/base/XpResult.h"
#include "platform/files/XpFileIdentity.h"
#include "platform/text/XpString.h"

#include <cstdint>
#include <string>
#ifdef LUMAROO_TEST_SEAMS
#include <functional>
#endif

class XpAnchoredRemover
{
public:
    // Records the device and mount of the folder at `root` (links in the
    // root's own path are followed, once, here).  0x8112 for an empty path,
    // the open's failure otherwise.
    [[nodiscard]] XpResult Anchor(const XpString& root);
    // Takes the caller's spelling of a folder below the root (a card named
    // through a link: "/media/card/DCIM" for the root "/run/media/u/CARD")
    // as a second spelling of the root, so that paths written that way are
    // reached from the root as well.  The part below the root must end the
    // spelling as written; else 0x8112 and paths keep the one spelling.
    // Nothing else changes: each file is still reached from the root and
    // checked as before.
    [[nodiscard]] XpResult AddSpelling(const XpString& spelledFolder);
    bool IsAnchored() const { return m_anchored; }
    const XpString& GetRoot() const { return m_root; }

    // Unlinks `path`, spelled below the anchored root, when it is a regular
    // file whose identity equals `expected`.  The answers:
    //   0       deleted;
    //   0x8101  gone: its folder, reached from the root on the anchored
    //           mount, no longer holds the file's name (looked at, or
    //           unlinked by someone else in between);
    //   0x8119  kept: not a regular file, or not the file expected (another
    //           inode, size, modification or change time, or a look that
    //           lacks one), or `expected` was never taken;
    //   0x8112  kept: not below the root as spelled, a ".." on the way, a
    //           link or non-folder on the way, or a folder or the file on
    //           another device or mount than the anchored root (or whose
    //           look gives no mount where the root's gave one);
    //   0x8105  kept: the root, or a folder on the way, is missing (a pulled
    //           card, a renamed folder: the file may live on elsewhere);
    //   0x810E  kept: never anchored;
    //   else    the open of a folder or the unlink failed: its error as a
    //           deletion maps it (0x8108 refused, 0x810F otherwise...).
    [[nodiscard]] XpResult RemoveIfUnchanged(const XpString& path, const XpFileIdentity& expected) const;

    // True for the answers that keep a file without any failure of the
    // medium: the deletion may go on with the next file.
    static bool IsKeptAnswer(XpResult result);
    // True for the answer of a file that is no longer on the card: nothing
    // was kept, and the deletion goes on.
    static bool IsGoneAnswer(XpResult result);

#ifdef LUMAROO_TEST_SEAMS
    // Called right after the look at the file itself and before any check
    // of what it saw, so that a test can change the card at that moment.
    void SetLeafLookHookForTests(std::function<void()> hook) { m_leafLookHook = std::move(hook); }
#endif

private:
    XpString m_root;
    std::string m_rootNative;
    // The root as the caller spells it; empty when it spells it as above.
    std::string m_spelledRoot;
    uint64_t m_device = 0;
    uint64_t m_mount = 0;
    bool m_hasMount = false;
    bool m_anchored = false;
#ifdef LUMAROO_TEST_SEAMS
    std::function<void()> m_leafLookHook;
#endif
};
