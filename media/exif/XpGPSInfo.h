#pragma once
// The GPS attribute block of EXIF 2.2 (section 4.6.6): one element per GPS
// tag 0 to 30, each with a validity flag, and the decimal-degree position
// that the content list records.

#include "platform/files/XpMemoryFile.h"
#include "platform/text/XpString.h"

#include <cstdint>

class XpGPSElement
{
public:
    virtual void Reset() { m_valid = false; }
    bool IsValid() const { return m_valid; }
    void SetValid(bool valid) { m_valid = valid; }

protected:
    // Elements are members of XpGPSInfo, never deleted through this base.
    ~XpGPSElement() = default;

private:
    bool m_valid = false;
};

class XpGPSVer : public XpGPSElement
{
public:
    uint8_t version[4] = {};
};

// A reference character ('N', 'S', 'E', 'W', 'A', 'K', ...) or, for the
// altitude reference, a byte value.
class XpGPSRef : public XpGPSElement
{
public:
    int16_t value = 0;
};

class XpGPSRational : public XpGPSElement
{
public:
    uint32_t numerator = 0;
    uint32_t denominator = 0;
};

// Degrees, minutes, seconds (or hours, minutes, seconds).
class XpGPSRational3 : public XpGPSElement
{
public:
    // The three rationals when valid; otherwise false and the outputs stay.
    bool Get(uint32_t& numerator0, uint32_t& denominator0, uint32_t& numerator1, uint32_t& denominator1,
             uint32_t& numerator2, uint32_t& denominator2) const;

    uint32_t numerators[3] = {};
    uint32_t denominators[3] = {};
};

class XpGPSAnyString : public XpGPSElement
{
public:
    XpStringT<char> text;
};

class XpGPSUndef : public XpGPSElement
{
public:
    XpGPSUndef() = default;
    XpGPSUndef(const XpGPSUndef& other);
    XpGPSUndef& operator=(const XpGPSUndef& other);

    void Reset() override;
    // Replaces the bytes; false when memory runs out.
    bool SetBytes(const void* data, uint64_t size);
    const uint8_t* GetBytes() const { return bytes.GetBuffer(); }
    uint64_t GetSize() const { return static_cast<uint64_t>(bytes.GetSize()); }

    mutable XpMemoryFile bytes;
};

class XpGPSDateStamp : public XpGPSElement
{
public:
    char text[11] = {}; // "YYYY:MM:DD" and a NUL
};

class XpGPSShort : public XpGPSElement
{
public:
    uint16_t value = 0;
};

class XpGPSInfo
{
public:
    XpGPSVer version;             // 0
    XpGPSRef latitudeRef;         // 1
    XpGPSRational3 latitude;      // 2
    XpGPSRef longitudeRef;        // 3
    XpGPSRational3 longitude;     // 4
    XpGPSRef altitudeRef;         // 5
    XpGPSRational altitude;       // 6
    XpGPSRational3 timeStamp;     // 7
    XpGPSAnyString satellites;    // 8
    XpGPSRef status;              // 9
    XpGPSRef measureMode;         // 10
    XpGPSRational dop;            // 11
    XpGPSRef speedRef;            // 12
    XpGPSRational speed;          // 13
    XpGPSRef trackRef;            // 14
    XpGPSRational track;          // 15
    XpGPSRef imgDirectionRef;     // 16
    XpGPSRational imgDirection;   // 17
    XpGPSAnyString mapDatum;      // 18
    XpGPSRef destLatitudeRef;     // 19
    XpGPSRational3 destLatitude;  // 20
    XpGPSRef destLongitudeRef;    // 21
    XpGPSRational3 destLongitude; // 22
    XpGPSRef destBearingRef;      // 23
    XpGPSRational destBearing;    // 24
    XpGPSRef destDistanceRef;     // 25
    XpGPSRational destDistance;   // 26
    XpGPSUndef processingMethod;  // 27
    XpGPSUndef areaInformation;   // 28
    XpGPSDateStamp dateStamp;     // 29
    XpGPSShort differential;      // 30
};

// A position in decimal degrees, north and east positive; 1000.0 in a
// coordinate means it is not set.
class XpGPSPosition
{
public:
    static constexpr double kUnset = 1000.0;

    XpGPSPosition() = default;
    XpGPSPosition(double latitude, double longitude) : m_latitude(latitude), m_longitude(longitude) {}

    void Set(double latitude, double longitude)
    {
        m_latitude = latitude;
        m_longitude = longitude;
    }
    double GetLatitude() const { return m_latitude; }
    double GetLongitude() const { return m_longitude; }
    void SetLatitude(double latitude) { m_latitude = latitude; }
    void SetLongitude(double longitude) { m_longitude = longitude; }
    bool operator==(const XpGPSPosition& other) const
    {
        return m_latitude == other.m_latitude && m_longitude == other.m_longitude;
    }
    bool operator!=(const XpGPSPosition& other) const { return !(*this == other); }
    bool IsInside(double maxLatitude, double minLatitude, double maxLongitude, double minLongitude) const
    {
        return minLatitude <= m_latitude && m_latitude <= maxLatitude && minLongitude <= m_longitude &&
               m_longitude <= maxLongitude;
    }
    bool IsValid() const
    {
        return -90.0 <= m_latitude && m_latitude <= 90.0 && -180.0 <= m_longitude && m_longitude <= 180.0;
    }

private:
    double m_latitude = kUnset;
    double m_longitude = kUnset;
};

// Decimal degrees of a degrees/minutes/seconds triple, or false when it
// gives no value (a non-zero numerator over a zero denominator, or no
// seconds and no minutes denominator).  Each component is num/den; without
// seconds the minutes are decimal, d + mNum / (mDen * 60.0).  Two readers
// of positions sum in their own orders, and each keeps its last bit:
// this one, for the content list, d + m / 60 + s / 3600;
bool XpGPSDegrees(const XpGPSRational3& dms, double& degrees);
// this one, for GetGPSPosition, s * (1.0 / 3600) + m * (1.0 / 60) + d.
bool XpGPSDegreesSecondsFirst(const XpGPSRational3& dms, double& degrees);
