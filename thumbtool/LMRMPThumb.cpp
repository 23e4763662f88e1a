// The movie thumbnail tool: "LMRMPThumb /extract [/lowpri]".  It serves one
// client over its standard input and output and always exits with 0.
#include <cstring>

#include "platform/process/XpPipeProcess.h"
#include "platform/system/XpEnvironment.h"
#include "platform/system/XpSystem.h"
#include "thumbtool/MovieThumbServer.h"

int main(int argc, char** argv)
{
    // Process-wide state is set here, before any thread starts; a write to a
    // client that went away fails with EPIPE instead of ending the tool.
    XpEnvironment::Snapshot();
    ApplyProcessDefaults();
    if (argc < 2 || std::strcmp(argv[1], "/extract") != 0)
        return 0;
    if (argc == 3 && std::strcmp(argv[2], "/lowpri") == 0)
        XpLowerProcessPriority();
    // Plug-ins must not read from or print into the protocol.
    int input = -1, output = -1;
    if (!XpTakeStandardPipes(&input, &output))
        return 0;
    MovieThumbServer server(input, output, MovieThumbPluginFolder());
    server.Run();
    return 0;
}
