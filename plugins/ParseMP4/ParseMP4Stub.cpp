// A stand-in for libParseMP4.so whose answers come from the environment, for
// the binding's tests: PARSEMP4_STUB_TYPE is GetFormatType's answer,
// PARSEMP4_STUB_DATE ("y,m,d,h,mi,s") the date GetOriginalDateTime gives;
// without it GetOriginalDateTime answers false.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int GetFormatType(const char*)
{
    const char* type = std::getenv("PARSEMP4_STUB_TYPE");
    return type ? std::atoi(type) : 0;
}

extern "C" __attribute__((visibility("default"))) bool GetOriginalDateTime(const char*, uint16_t* year, uint16_t* month,
                                                                           uint16_t* day, uint16_t* hour,
                                                                           uint16_t* minute, uint16_t* second)
{
    const char* date = std::getenv("PARSEMP4_STUB_DATE");
    unsigned v[6];
    if (date == nullptr || std::sscanf(date, "%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    *year = uint16_t(v[0]);
    *month = uint16_t(v[1]);
    *day = uint16_t(v[2]);
    *hour = uint16_t(v[3]);
    *minute = uint16_t(v[4]);
    *second = uint16_t(v[5]);
    return true;
}
