// Reads arbitrary bytes as an ICC profile, and as each tag type on its own.
#include "media/icc/XpIccProfile.h"
#include "platform/files/XpMemoryFile.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    XpMemoryFile stream(bytes.data(), bytes.size(), false);
    const uint32_t tagSize = uint32_t(bytes.size());
    // Any answer is fine for arbitrary bytes; only a crash or a hang is not.
    switch (data[0] % 8) {
    case 0: {
        icc_profile profile;
        XpIgnoreResult(profile.Read(&stream));
        profile.GetTag("desc").GetTextDescription().GetText();
        std::vector<uint32_t> signatures;
        profile.GetTagSignatures(signatures);
        break;
    }
    case 1: {
        textType t;
        XpIgnoreResult(t.Read(&stream, tagSize));
        break;
    }
    case 2: {
        textDescriptionType t;
        XpIgnoreResult(t.Read(&stream, tagSize));
        break;
    }
    case 3: {
        curveType t;
        XpIgnoreResult(t.Read(&stream, tagSize));
        break;
    }
    case 4: {
        parametricCurveType t;
        XpIgnoreResult(t.Read(&stream, tagSize));
        t.GetFunctionType();
        break;
    }
    case 5: {
        s15Fixed16ArrayType t;
        XpIgnoreResult(t.Read(&stream, tagSize));
        break;
    }
    case 6: {
        XYZType t;
        XpIgnoreResult(t.Read(&stream, tagSize));
        break;
    }
    default: {
        multiLocalizedUnicodeType t;
        XpIgnoreResult(t.Read(&stream, tagSize));
        break;
    }
    }
    return 0;
}
