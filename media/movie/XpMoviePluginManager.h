#pragma once
// Finds the movie plug-ins "MP*.so" of one folder, orders them by the merit
// each reports and picks the first plug-in object that opens a given file.
#include <vector>

#include "media/movie/MoviePluginAbi.h"
#include "platform/modules/XpModule.h"
#include "platform/text/XpString.h"

// The media type code that stands for any type in every query.
constexpr int kMovieAnyType = 0x01000000;

struct MoviePluginRecord
{
    XpModule module;
    int merit = 0;
    MoviePluginIsSupportedTypeFn isSupportedType = nullptr;
    MoviePluginIsAnalyzableTypeFn isAnalyzableType = nullptr;
    IMoviePropertyReader* reader = nullptr;
    IMoviePlayer* player = nullptr;
    IMovieVMLibWrapper* wrapper = nullptr;
};

class _XpMoviePluginManager_Win
{
public:
    explicit _XpMoviePluginManager_Win(const XpString& folder);
    virtual ~_XpMoviePluginManager_Win();
    _XpMoviePluginManager_Win(const _XpMoviePluginManager_Win&) = delete;
    _XpMoviePluginManager_Win& operator=(const _XpMoviePluginManager_Win&) = delete;

    void LoadPlugins();
    bool IsSupportedType(int type);
    bool IsAnalyzableType(int type);

    void CreatePropertyReaders();
    void CreatePlayers();
    void CreateVMLibWrappers();

    // Open answers: 0 found (the object in *out), 0x1002 no plug-in took the
    // file, or the last other answer of a plug-in (then *out is null).
    int FindPropertyReader(const XpString& path, int type, IMoviePropertyReader** out);
    int FindPlayer(const XpString& path, int type, int a, int b, int c, IMoviePlayer** out);
    int FindVMLibWrapper(const XpString& path, int type, int a, IMovieVMLibWrapper** out);

    // As Find, then once more with any type, so that every plug-in gets a
    // second chance.
    int GetPropertyReader(const XpString& path, int type, IMoviePropertyReader** out);
    int GetPlayer(const XpString& path, int type, int a, int b, int c, IMoviePlayer** out);
    int GetVMLibWrapper(const XpString& path, int type, int a, IMovieVMLibWrapper** out);

    static bool CompareMerit(const MoviePluginRecord& a, const MoviePluginRecord& b);

private:
    template <class Object, class Skip, class OpenFn>
    int Find(Object* MoviePluginRecord::*slot, Skip skip, OpenFn open, Object** out);

    std::vector<MoviePluginRecord> m_plugins;
    bool m_loaded = false;
    bool m_readersCreated = false;
    bool m_playersCreated = false;
    bool m_wrappersCreated = false;
    XpString m_folder;
};
