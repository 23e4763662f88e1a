#pragma once
// The request loop of the thumbnail tool: opens movies through the movie
// plug-ins and answers property and frame requests over two pipes.
#include <memory>

#include "media/movie/MoviePluginAbi.h"
#include "media/movie/MovieThumbPipeProtocol.h"
#include "media/movie/XpMoviePluginManager.h"

class MovieThumbServer
{
public:
    // `input` and `output` are the protocol's descriptors; the server owns
    // them from here on.
    MovieThumbServer(int input, int output, const XpString& pluginFolder);
    ~MovieThumbServer();
    MovieThumbServer(const MovieThumbServer&) = delete;
    MovieThumbServer& operator=(const MovieThumbServer&) = delete;

    // True after "<Q>", false on any other end.
    bool Run();
    bool SendProperties();
    // False only when a write fails.
    bool SendFrame(const MovieThumbFrameRequest& request);

private:
    bool Open();
    void CloseReader();
    bool SendToken(char letter);
    // "<B>" after a busy open, "<E>" otherwise.
    bool SendNoMovie();

    int m_input;
    int m_output;
    std::unique_ptr<_XpMoviePluginManager_Win> m_plugins;
    IMoviePropertyReader* m_reader = nullptr;
    int m_lastOpenResult = 0;
};

// The suite's shared folder, where the movie plug-ins live.
XpString MovieThumbPluginFolder();
