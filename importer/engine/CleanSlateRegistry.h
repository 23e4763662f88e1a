#pragma once
// The suite's settings-reset tool learns here which files each component
// leaves behind: per component, a list of files to delete and one of files
// to rename, under the tool's key of the product's per-user registry area.
// The same class carries a component's lists out and resets a product's
// per-user settings except for the keys that must stay.
//
// Registry paths here are backslash paths: key deletion takes its path as it
// is, so they are never built with JoinPath.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

#include <vector>

class XpRegistry;

class CleanSlateRegistry
{
public:
    explicit CleanSlateRegistry(const XpString& product);
    ~CleanSlateRegistry();

    // "Software\Vexa Corporation\<product>"
    XpString GetProductKeyPath() const;
    // The product key followed by "\CleanSlate\1.0".
    XpString GetResetKeyPath() const;
    // The component's key, opened for reading and writing (made when
    // missing); null when it cannot be.  Released with XpRegistry::Destroy.
    XpRegistry* OpenComponentKey(const XpString& component) const;

    // Appends `path` to the list unless it holds that exact text already.
    // XP_E_FAIL when the component's key cannot be opened, else 0.
    [[nodiscard]] XpResult AddToList(const XpString& component, const XpString& listName, const XpString& path);
    // `list` becomes the stored list when the component has a key; 0.
    [[nodiscard]] XpResult GetList(std::vector<XpString>* list, const XpString& component,
                     const XpString& listName) const;
    // Renames and deletes what the component listed, then removes its key;
    // answers the key removal's result.
    [[nodiscard]] XpResult ApplyComponent(const XpString& component);
    // Deletes the product's per-user keys and values except the reset
    // tool's own and the neighbours' that must stay, and, unless
    // `includeFolders`, the browser's registered folders and the importer's
    // destination; 0.
    [[nodiscard]] XpResult ResetProductSettings(bool includeFolders);
    // Deletes everything below `keyPath` that no entry of `kept` covers.
    void DeleteKeyTree(const XpString& keyPath, const std::vector<XpString>& kept);

private:
    XpString m_product;
};

// Whether `path` lies inside an entry of `list`, or an entry inside it (or
// they are equal): registry paths, compared whole component by whole
// component with ASCII case folding.
bool IsPathCovered(const std::vector<XpString>& list, const XpString& path);

// "_<n>" before the extension of the path's last component, or at its end
// when it has none: "/a/b.jpg" and 3 give "/a/b_3.jpg".
void InsertNumberBeforeExtension(XpString& path, int n);

// The number such an insertion put before the path's last dot; 0 when the
// path has no dot or no digits follow a non-digit there.
int ParseNumberBeforeExtension(const XpString& path);
