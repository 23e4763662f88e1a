// Reads arbitrary bytes as a device-independent bitmap and, when one comes
// out, draws and resizes it.
#include "media/draw/XpDrawPixmap.h"
#include "media/pixmap/XpPixmapLoader.h"
#include "media/resize/XpResize.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    std::unique_ptr<XpPixmapBase> pm(PixmapFromDIB(data, uint32_t(size)));
    if (!pm || !XpIsBGR24(*pm) || pm->Width() > 64 || pm->Height() > 64)
        return 0;
    XpPixmapBGR24NoHandle surface;
    if (surface.Create(40, 30) != XP_OK)
        return 0;
    XpMemoryDrawTarget target(&surface, {0, 0, 40, 30});
    DrawPixmap(&target, -3, 2, 45, 20, pm.get(), 1, 1, pm->Width(), pm->Height() - 1, 3, 3);
    // Any answer is fine for arbitrary bytes; only a crash or a hang is not.
    XpIgnoreResult(ResizePixmapBGR24(pm.get(), 7, 5));
    return 0;
}
