#pragma once
// Byte builders for movie headers: AVI header lists (stream name, software
// text, IDIT date, DV frames), MPEG-2 program-stream packets with the
// maker's ARI_DATA record, and transport-stream packets with a program map
// or an HDV date pack.  Tests patch and cut the results.

#include <cstdint>
#include <string>

namespace movie_headers {

inline std::string Le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

inline std::string Be16(uint32_t v)
{
    return std::string{char(v >> 8), char(v)};
}

inline std::string Chunk(const std::string& id, const std::string& data)
{
    std::string c = id + Le32(uint32_t(data.size())) + data;
    if (data.size() % 2)
        c += '\0';
    return c;
}

inline std::string List(const std::string& type, const std::string& data)
{
    return "LIST" + Le32(uint32_t(data.size() + 4)) + type + data;
}

inline std::string Riff(const std::string& data)
{
    return "RIFF" + Le32(uint32_t(data.size() + 4)) + "AVI " + data;
}

struct AviOptions
{
    AviOptions& Handler(const std::string& v)
    {
        handler = v;
        return *this;
    }
    AviOptions& StreamName(const std::string& v)
    {
        streamName = v;
        return *this;
    }
    AviOptions& Software(const std::string& v)
    {
        software = v;
        return *this;
    }
    AviOptions& Idit(const std::string& v)
    {
        idit = v;
        return *this;
    }
    AviOptions& Movi(const std::string& v)
    {
        movi = v;
        return *this;
    }

    std::string handler = "MJPG";
    std::string streamName; // a "strn" chunk when not empty (taken as is)
    std::string software;   // an INFO list with ISFT after hdrl when not empty
    std::string idit;       // an odml list and IDIT chunk in hdrl when not empty
    std::string movi;       // the movi list's data
};

// An AVI header of at least 1000 bytes (the classification window).
inline std::string Avi(const AviOptions& o)
{
    std::string strh = "vids" + o.handler + std::string(48, '\0');
    std::string strl = Chunk("strh", strh) + Chunk("strf", std::string(40, '\1')) + Chunk("strd", "abcd");
    if (!o.streamName.empty())
        strl += Chunk("strn", o.streamName);
    std::string hdrl = Chunk("avih", std::string(56, '\0')) + List("strl", strl);
    if (!o.idit.empty())
        hdrl += List("odml", Chunk("dmlh", std::string(4, '\0'))) + Chunk("IDIT", o.idit);
    std::string body = List("hdrl", hdrl);
    if (!o.software.empty())
        body += List("INFO", Chunk("ISFT", o.software));
    body += Chunk("JUNK", std::string(1000, '\0'));
    body += List("movi", o.movi.empty() ? Chunk("00db", std::string(80, '\0')) : o.movi);
    return Riff(body);
}

inline uint8_t Bcd(int v)
{
    return uint8_t((v / 10) << 4 | (v % 10));
}

// One 80-byte VAUX DIF block; packs 0x62 (date) and 0x63 (time) as asked.
inline std::string VauxBlock(bool date, bool time, int y, int mo, int d, int h, int mi, int s)
{
    std::string b(80, '\xff');
    b[0] = '\x50';
    b[1] = b[2] = '\0';
    if (date) {
        const uint8_t p[5] = {0x62, 0xFF, uint8_t(0xC0 | Bcd(d)), Bcd(mo), Bcd(y % 100)};
        b.replace(3, 5, reinterpret_cast<const char*>(p), 5);
    }
    if (time) {
        const uint8_t p[5] = {0x63, 0xFF, uint8_t(0x80 | Bcd(s)), uint8_t(0x80 | Bcd(mi)), uint8_t(0xC0 | Bcd(h))};
        b.replace(8, 5, reinterpret_cast<const char*>(p), 5);
    }
    return b;
}

inline std::string PlainDifBlock()
{
    return std::string(1, '\x90') + std::string(79, '\0');
}

// The 170-byte ARI_DATA record with its date bit fields.
inline std::string AriRecord(int y, int mo, int d, int h, int mi, int s)
{
    std::string r = std::string("ARI_DATA\x01", 9) + std::string(161, '\0');
    r[162] = char(y >> 6);
    r[163] = char((y & 0x3F) << 2 | mo >> 2);
    r[164] = char((mo & 3) << 6 | d << 1 | h >> 4);
    r[165] = char((h & 0x0F) << 4 | mi >> 2);
    r[166] = char((mi & 3) << 6 | s);
    return r;
}

inline std::string PackHeader(uint8_t fifth = 0x44)
{
    return std::string("\0\0\1\xBA", 4) + char(fifth) + std::string(9, '\0');
}

inline std::string Pes(uint8_t id, const std::string& data)
{
    return std::string("\0\0\1", 3) + char(id) + Be16(uint32_t(data.size())) + data;
}

// A program stream: pack, a video packet, the private stream with the record.
inline std::string Mpeg2PsWithDate(uint8_t id, int y, int mo, int d, int h, int mi, int s)
{
    const std::string skip(id == 0xBD ? 4 : 60, '\0');
    return PackHeader() + Pes(0xE0, std::string(100, '\x11')) + Pes(id, skip + AriRecord(y, mo, d, h, mi, s)) +
           Pes(0xE0, std::string(50, '\x11'));
}

// A 188-byte transport packet.
inline std::string TsPacket(int pid, bool unitStart, const std::string& payload, int adaptation = -1)
{
    std::string p(4, '\0');
    p[0] = '\x47';
    p[1] = char((unitStart ? 0x40 : 0) | (pid >> 8 & 0x1F));
    p[2] = char(pid & 0xFF);
    p[3] = char(adaptation >= 0 ? 0x30 : 0x10);
    if (adaptation >= 0)
        p += char(adaptation) + std::string(size_t(adaptation), '\xff');
    p += payload;
    p.resize(188, '\xff');
    return p;
}

inline std::string NullPacket()
{
    return TsPacket(0x1FFF, false, std::string());
}

// A program map section (pointer field first) with the given descriptors.
inline std::string PmtPayload(const std::string& descriptors)
{
    std::string s;
    s += '\0';                                   // pointer field
    s += '\x02';                                 // table id
    s += std::string("\xB0\x20", 2);             // section length (not examined)
    s += std::string("\x00\x01\xC1\x00\x00", 5); // program number, version, section numbers
    s += std::string("\xE1\x00", 2);             // PCR PID
    s += char(0xF0 | (descriptors.size() >> 8 & 0x0F));
    s += char(descriptors.size() & 0xFF);
    return s + descriptors;
}

inline std::string Registration(const std::string& format, size_t length)
{
    std::string d = format;
    d.resize(length, '\0');
    return std::string{'\x05', char(length)} + d;
}

// A transport stream of `before` null packets, the given packet, and null
// packets up to at least 960 bytes; with timeCoded, 192-byte packets.
inline std::string TsStream(const std::string& packet, int before = 2, bool timeCoded = false)
{
    std::string s;
    auto add = [&](const std::string& p) {
        if (timeCoded)
            s += std::string("\x01\x02\x03\x04", 4);
        s += p;
    };
    for (int i = 0; i < before; ++i)
        add(NullPacket());
    add(packet);
    while (s.size() < 1200)
        add(NullPacket());
    return s;
}

// The HDV date pack in a private-stream PES of PID 0x811.
inline std::string HdvDatePayload(int y, int mo, int d, int h, int mi, int s)
{
    std::string data(64, '\0');
    data[0] = '\x44';
    data[1] = '\x39';
    data[36] = char(Bcd(d));
    data[37] = char(Bcd(mo));
    data[38] = char(Bcd(y % 100));
    data[40] = char(Bcd(s));
    data[41] = char(Bcd(mi));
    data[42] = char(Bcd(h));
    return std::string("\0\0\1\xBF", 4) + Be16(uint32_t(data.size())) + data;
}

} // namespace movie_headers
