#pragma once
// A named mutex or event held by another process, owned or only opened,
// until the holder is destroyed: what another program of the suite does.

#include "platform/support/HeldChild.h"
#include "platform/sync/XpNamedObject.h"

class NamedObjectHolder
{
public:
    NamedObjectHolder(XpNamedObject::Kind kind, const XpString& name, bool own);

    // The other process has its handle (and owns the mutex when asked).
    bool Ready() const { return m_child.Said() == "1"; }

private:
    HeldChild m_child;
};

// Inside a private mount namespace: an empty shared object folder of the
// test's own over /run/lumaroo-objects, so that "Global\" objects of the
// machine and of other tests are out of sight.  False when it cannot be made.
bool IsolateSharedObjectFolder();

// Moves the calling process into a mount namespace of its own with a private
// "/" and then isolates the shared object folder, for tests that drive the
// program in process or probe its objects themselves (ctest runs each test
// in its own process).  False when the machine refuses: the caller skips.
bool EnterPrivateObjectNamespace();
