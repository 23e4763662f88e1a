#pragma once
// Keeps stored paths valid when volumes move: the user's documents folder
// becomes a fixed word, and each fixed volume a token made from its serial
// number and partition number, and back.

#include "platform/sync/XpCriticalSection.h"
#include "platform/volumes/XpVolumeWatchDog.h"
#include "platform/text/XpString.h"

#include <utility>
#include <vector>

// While its own polling watchdog runs, arriving and leaving volumes add and
// remove their tokens.
class XpFilePathConverter : public XpVolumeWatchDog, public IXpVolumeWatchDogCallback
{
public:
    // The system passes "<MYDOCUMENTS>" and "<%08X%08X>" (serial number,
    // partition number).
    XpFilePathConverter(const XpString& documentsAlias, const XpString& driveTokenFormat);
    ~XpFilePathConverter() override;

    XpString ToAlias(const XpString& path);
    XpString FromAlias(const XpString& path);

    void AddAlias(const XpString& real, const XpString& alias);
    void RemoveAlias(const XpString& real);
    void SetAlias(const XpString& real, const XpString& alias);

    // The token of the volume mounted at `root` (fixed volumes with a serial
    // number only); RemoveDriveToken forgets it.
    void AddDriveToken(const XpString& root);
    void RemoveDriveToken(const XpString& root);
    // Every volume of the current mount table.
    void AddDriveTokens();
    // The single operation for each root, in mount-point order.
    void AddDriveTokens(const std::vector<XpString>& roots);
    void RemoveDriveTokens(const std::vector<XpString>& roots);

    void OnVolumeArrived(const XpString& root) override;
    void OnVolumeRemoved(const XpString& root) override;

private:
    using Pair = std::pair<XpString, XpString>;

    const Pair* FindRealPrefix(const XpString& path) const;
    const Pair* FindAliasPrefix(const XpString& path) const;
    std::vector<Pair>::iterator FindRealPath(const XpString& real);

    // Callbacks of a running watchdog change the table on its thread.
    XpCriticalSection m_lock;
    std::vector<Pair> m_table;
    XpString m_driveTokenFormat;
};
