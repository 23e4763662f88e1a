/*
 * Loads the plug-in libraries of one folder once, sorts them by descending merit and walks that
 * list to find the first object that opens a file. Queries and searches load the list on demand,
 * but the searched objects exist only after the matching Create call, which the Get methods make
 * before they search. The three kinds of object share one search routine and differ in the record
 * slot they read, the type test that skips a record and the arguments of Open. Each record owns
 * its library, so function pointers and objects taken from it are valid only while the record
 * lives.
 */
#include "media/movie/XpMoviePluginManager.h"

#include <algorithm>
#include <string>

#include "platform/text/XpUtf.h"

namespace {

std::string PathBytes(const XpString& path)
{
    return XpWideToUtf8(path.View());
}

// Adds the slash only when the folder lacks one: "/a" and "/a/" both give "/a/MPx.so" for
// "MPx.so". An empty folder yields the bare name.
XpString JoinFolder(const XpString& folder, const XpString& name)
{
    XpString path(folder);
    if (!path.IsEmpty() && path[path.GetLength() - 1] != L'/')
        path += L'/';
    path += name;
    return path;
}

} // namespace

_XpMoviePluginManager_Win::_XpMoviePluginManager_Win(const XpString& folder) : m_folder(folder) {}

_XpMoviePluginManager_Win::~_XpMoviePluginManager_Win()
{
    // Objects go before their libraries are unloaded with the records.
    for (MoviePluginRecord& record : m_plugins) {
        // A slot is null when its Create method never ran, the library lacks the factory export,
        // or the factory returned null.
        if (record.reader)
            record.reader->Release();
        if (record.player)
            record.player->Release();
        if (record.wrapper)
            record.wrapper->Release();
    }
}

// Strict "greater than" on merit, so merit 30 sorts before 10. Equal merits compare false both
// ways, as the sort requires.
bool _XpMoviePluginManager_Win::CompareMerit(const MoviePluginRecord& a, const MoviePluginRecord& b)
{
    return b.merit < a.merit;
}

void _XpMoviePluginManager_Win::LoadPlugins()
{
    if (m_loaded)
        return;
    // Set before the scan, so the folder is read once per manager, even when it holds no plug-in.
    m_loaded = true;
    for (const XpString& name : XpFindModuleFiles(m_folder, "MP*.so")) {
        XpModule module = XpModule::Load(JoinFolder(m_folder, name));
        // These two exports are required; the other symbols are optional and may resolve to null.
        auto isSupported = reinterpret_cast<MoviePluginIsSupportedTypeFn>(module.GetSymbol("IsSupportedType"));
        auto getMerit = reinterpret_cast<MoviePluginGetMeritValueFn>(module.GetSymbol("GetMeritValue"));
        if (!isSupported || !getMerit)
            continue; // the module unloads here
        MoviePluginRecord record;
        record.isAnalyzableType =
            reinterpret_cast<MoviePluginIsAnalyzableTypeFn>(module.GetSymbol("IsAnalyzableType"));
        record.isSupportedType = isSupported;
        record.merit = getMerit();
        // The function pointers above point into this library, so the record takes the module over
        // and keeps it loaded.
        record.module = std::move(module);
        m_plugins.push_back(std::move(record));
    }
    // Names were listed in byte order, so equal merits keep a stable order.
    std::stable_sort(m_plugins.begin(), m_plugins.end(), CompareMerit);
}

bool _XpMoviePluginManager_Win::IsSupportedType(int type)
{
    LoadPlugins();
    return std::any_of(m_plugins.begin(), m_plugins.end(),
                       [type](const MoviePluginRecord& r) { return r.isSupportedType(type); });
}

bool _XpMoviePluginManager_Win::IsAnalyzableType(int type)
{
    LoadPlugins();
    return std::any_of(m_plugins.begin(), m_plugins.end(),
                       [type](const MoviePluginRecord& r) { return r.isAnalyzableType && r.isAnalyzableType(type); });
}

// Runs after loading, so the objects land in records that are already sorted. The flag keeps a
// second call from overwriting a slot and losing the object in it.
void _XpMoviePluginManager_Win::CreatePropertyReaders()
{
    LoadPlugins();
    if (m_readersCreated)
        return;
    m_readersCreated = true;
    for (MoviePluginRecord& record : m_plugins) {
        auto create = reinterpret_cast<MoviePluginCreatePropertyReaderFn>(
            record.module.GetSymbol("CreatePropertyReaderInstance"));
        if (create)
            record.reader = create();
    }
}

void _XpMoviePluginManager_Win::CreatePlayers()
{
    LoadPlugins();
    if (m_playersCreated)
        return;
    m_playersCreated = true;
    for (MoviePluginRecord& record : m_plugins) {
        auto create = reinterpret_cast<MoviePluginCreatePlayerFn>(record.module.GetSymbol("CreatePlayerInstance"));
        if (create)
            record.player = create();
    }
}

void _XpMoviePluginManager_Win::CreateVMLibWrappers()
{
    LoadPlugins();
    if (m_wrappersCreated)
        return;
    m_wrappersCreated = true;
    for (MoviePluginRecord& record : m_plugins) {
        auto create = reinterpret_cast<MoviePluginCreateVMLibWrapperFn>(
            record.module.GetSymbol("CreateVMLibWrapperInstance"));
        if (create)
            record.wrapper = create();
    }
}

// Tries the records in merit order and stops at the first Open that succeeds. It creates no
// objects: before the matching Create method has run, each slot is null and the answer is
// kMovieOpenDeclined. A decline never replaces an earlier error, so answers of declined, 5,
// declined return 5.
template <class Object, class Skip, class OpenFn>
int _XpMoviePluginManager_Win::Find(Object* MoviePluginRecord::*slot, Skip skip, OpenFn open, Object** out)
{
    LoadPlugins();
    int result = kMovieOpenDeclined;
    if (out)
        *out = nullptr;
    for (MoviePluginRecord& record : m_plugins) {
        if (skip(record))
            continue;
        Object* object = record.*slot;
        if (object == nullptr)
            continue;
        const int opened = open(object);
        if (opened == kMovieOpenOk) {
            if (out)
                *out = object;
            return kMovieOpenOk;
        }
        if (opened != kMovieOpenDeclined)
            result = opened;
    }
    return result;
}

int _XpMoviePluginManager_Win::FindPropertyReader(const XpString& path, int type, IMoviePropertyReader** out)
{
    const std::string bytes = PathBytes(path);
    return Find(
        &MoviePluginRecord::reader,
        [type](const MoviePluginRecord& r) { return type != kMovieAnyType && !r.isSupportedType(type); },
        [&bytes](IMoviePropertyReader* reader) { return reader->Open(bytes.c_str()); }, out);
}

int _XpMoviePluginManager_Win::FindPlayer(const XpString& path, int type, int a, int b, int c, IMoviePlayer** out)
{
    const std::string bytes = PathBytes(path);
    return Find(
        &MoviePluginRecord::player,
        [type](const MoviePluginRecord& r) {
            return type != kMovieAnyType && r.isSupportedType && !r.isSupportedType(type);
        },
        [&](IMoviePlayer* player) { return player->Open(bytes.c_str(), a, b, c); }, out);
}

int _XpMoviePluginManager_Win::FindVMLibWrapper(const XpString& path, int type, int a, IMovieVMLibWrapper** out)
{
    const std::string bytes = PathBytes(path);
    return Find(
        &MoviePluginRecord::wrapper,
        [type](const MoviePluginRecord& r) {
            return type != kMovieAnyType && (!r.isAnalyzableType || !r.isAnalyzableType(type));
        },
        [&](IMovieVMLibWrapper* wrapper) { return wrapper->Open(bytes.c_str(), a); }, out);
}

// The first pass asks only plug-ins that claim the type; if none opens the file, the second asks
// each one that has a reader, including those that already refused. The answer then comes from the
// second pass alone. A caller that passes kMovieAnyType gets a single pass.
int _XpMoviePluginManager_Win::GetPropertyReader(const XpString& path, int type, IMoviePropertyReader** out)
{
    CreatePropertyReaders();
    if (type != kMovieAnyType && FindPropertyReader(path, type, out) == kMovieOpenOk)
        return kMovieOpenOk;
    return FindPropertyReader(path, kMovieAnyType, out);
}

int _XpMoviePluginManager_Win::GetPlayer(const XpString& path, int type, int a, int b, int c, IMoviePlayer** out)
{
    CreatePlayers();
    if (type != kMovieAnyType && FindPlayer(path, type, a, b, c, out) == kMovieOpenOk)
        return kMovieOpenOk;
    return FindPlayer(path, kMovieAnyType, a, b, c, out);
}

int _XpMoviePluginManager_Win::GetVMLibWrapper(const XpString& path, int type, int a, IMovieVMLibWrapper** out)
{
    CreateVMLibWrappers();
    if (type != kMovieAnyType && FindVMLibWrapper(path, type, a, out) == kMovieOpenOk)
        return kMovieOpenOk;
    return FindVMLibWrapper(path, kMovieAnyType, a, out);
}
