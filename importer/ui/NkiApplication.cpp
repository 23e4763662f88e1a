#include "importer/ui/NkiApplication.h"

#include "platform/paths/XpPath.h"
#include "platform/suite/XpSuiteLocations.h"

namespace {

NkiApplication* g_application = nullptr;

} // namespace

NkiApplication::NkiApplication() : m_instanceMutex(false)
{
}

NkiApplication::~NkiApplication() = default;

NkiApplication* NkiApplication::CreateApplication()
{
    g_application = new NkiApplication();
    XfSetApplication(g_application);
    // A missing string file leaves empty texts, and the program goes on.
    XpIgnoreResult(g_application->LoadStrings(BuildStringsFileList()));
    return g_application;
}

NkiApplication* NkiApplication::GetApplication()
{
    return g_application;
}

void NkiApplication::DestroyApplication()
{
    delete g_application;
    g_application = nullptr;
}

bool NkiApplication::IsFirstInstance() const
{
    return m_instanceMutex.IsFirstInstance();
}

std::vector<XpString> BuildStringsFileList()
{
    // Without a browser folder the names would be read relative to the
    // working folder, which is not the suite's.
    const XpString folder = GetDirectory(GetBrowserExePath());
    if (folder.IsEmpty())
        return {};
    return {JoinPath(folder, XpString(L"Strings.xml")), JoinPath(folder, XpString(L"CommonStrings.xml"))};
}
