/*
 * Streams a key/value tree as property-list XML, building UTF-8 text in m_out and passing it in
 * pieces to an optional sink. Public calls run through Guarded, which skips them once m_result
 * holds an error and hands over a large enough buffer after each step. Containers sit on the
 * m_open stack, and a start tag is held back until the first content, so empty ones become a
 * single tag. Callers go from BeginDocument through balanced Begin and End calls to EndDocument,
 * which sends the rest and returns the result; pairing each Key with a value is left to them.
 */
#include "platform/ini/XpPlistWriter.h"

#include "platform/ini/XpIniElement.h"
#include "platform/ini/XpIniNumbers.h"

#include <libxml/xmlIO.h>

#include <new>

namespace {

// Pieces of about this size go to the sink.
constexpr size_t kPieceBytes = 64 * 1024;

bool IsXmlChar(uint32_t c)
{
    // The gaps leave out the surrogates D800 to DFFF and the noncharacters FFFE and FFFF. A
    // negative wchar_t arrives here as a huge unsigned value and is rejected too.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends the UTF-8 of a text for a text node.  Characters XML 1.0 cannot
// carry (control characters, bytes that were not UTF-8) become U+FFFD, so the
// file stays readable for every reader.
void AppendXmlText(std::string& out, std::wstring_view text)
{
    for (const wchar_t wide : text) {
        uint32_t c = static_cast<uint32_t>(wide);
        if (!IsXmlChar(c))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6. The U+FFFD replacement
            // also takes this branch.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// Fills from the last digit backwards, so 7 at width 2 gives "07". The value must not be negative,
// digits beyond the width are dropped, and the width may not exceed the 8-byte buffer.
void AppendDigits(std::string& out, int value, int width)
{
    char digits[8];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<size_t>(width));
}

// "%04d:%02d:%02dT%02d:%02d:%02dZ" of the date's parts.
void AppendDateText(std::string& out, const XpDateTime& date)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, dayOfWeek = 0;
    // Handled apart because AppendDigits cannot produce a minus sign.
    if (!date.GetParts(&year, &month, &day, &hour, &minute, &second, &dayOfWeek)) {
        // An invalid date has no parts; its -1s read back as an invalid date.
        out += "-001:-1:-1T-1:-1:-1Z";
        return;
    }
    AppendDigits(out, year, 4);
    out += ':';
    AppendDigits(out, month, 2);
    out += ':';
    AppendDigits(out, day, 2);
    out += 'T';
    AppendDigits(out, hour, 2);
    out += ':';
    AppendDigits(out, minute, 2);
    out += ':';
    AppendDigits(out, second, 2);
    out += 'Z';
}

// Two lowercase hex digits per byte, high half first, so 0x1F becomes "1f"; this is not base64. A
// chunk without bytes adds nothing.
void AppendHexText(std::string& out, const XpIniMemChunk& chunk)
{
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* bytes = chunk.GetBytes();
    const uint64_t count = bytes ? chunk.GetByteCount() : 0;
    out.reserve(out.size() + count * 2);
    for (uint64_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
}

} // namespace

XpPlistWriter::XpPlistWriter(Sink sink) : m_sink(std::move(sink))
{
    // The library keeps this object's address as the callback context, so the writer must stay at
    // the same place in memory while m_escaper exists. With no encoder given, the UTF-8 passes
    // through unconverted.
    m_escaper = xmlOutputBufferCreateIO(Append, nullptr, this, nullptr);
    if (!m_escaper)
        m_result = XP_E_NO_XML_DOCUMENT;
}

XpPlistWriter::~XpPlistWriter()
{
    // Closing flushes through Append, which still needs m_out; members are destroyed only after
    // this body has run.
    if (m_escaper)
        xmlOutputBufferClose(m_escaper);
}

int XpPlistWriter::Append(void* context, const char* bytes, int length)
{
    auto* writer = static_cast<XpPlistWriter*>(context);
    // The caller is C code, which an exception must not cross, so the failure travels as m_result
    // plus a negative return.
    try {
        writer->m_out.append(bytes, static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        writer->m_result = XP_E_OUT_OF_MEMORY;
        return -1;
    }
    return length;
}

// Every step after a failure does nothing, and memory that runs out is a
// failure of the writing, not an exception out of it.
template <typename Step>
void XpPlistWriter::Guarded(Step step)
{
    if (Failed())
        return;
    try {
        step();
        MaybeHandOver();
    } catch (const std::bad_alloc&) {
        m_result = XP_E_OUT_OF_MEMORY;
    }
}

void XpPlistWriter::MaybeHandOver()
{
    // Without a sink nothing is handed over and the whole document gathers in m_out.
    if (m_sink && m_out.size() >= kPieceBytes)
        HandOver();
}

void XpPlistWriter::HandOver()
{
    // After a failure the sink receives nothing more, even if m_out still holds text.
    if (!m_sink || Failed() || m_out.empty())
        return;
    if (!m_sink(m_out))
        m_result = XP_E_XML_IO;
    m_out.clear();
}

void XpPlistWriter::BeforeValue()
{
    // Only the innermost container can be pending, since Open writes the parent's start tag before
    // pushing the child.
    if (m_open.empty() || !m_open.back().pending)
        return;
    m_out += m_open.back().dict ? "<dict>" : "<array>";
    m_open.back().pending = false;
}

void XpPlistWriter::Open(bool dict)
{
    BeforeValue();
    m_open.push_back({dict, true});
}

void XpPlistWriter::Close(bool dict)
{
    // An End call with no open container, or one of the other kind, fails the writing.
    if (m_open.empty() || m_open.back().dict != dict) {
        m_result = XP_E_INVALID_ARG;
        return;
    }
    // Still pending means nothing was written inside, so BeginDict followed directly by EndDict
    // yields only "<dict/>".
    if (m_open.back().pending)
        m_out += dict ? "<dict/>" : "<array/>";
    else
        m_out += dict ? "</dict>" : "</array>";
    m_open.pop_back();
}

void XpPlistWriter::AppendText(std::wstring_view text)
{
    m_text.clear();
    AppendXmlText(m_text, text);
    // A carriage return counts as markup here because an XML parser would turn a raw one into a
    // line feed. Text without these four characters skips the library.
    if (m_text.find_first_of("<>&\r") == std::string::npos) {
        m_out += m_text;
        return;
    }
    // Markup characters go through the library, which writes them as
    // references; its buffer is flushed so the text lands in order.
    if (xmlOutputBufferWriteEscape(m_escaper, reinterpret_cast<const xmlChar*>(m_text.c_str()), nullptr) < 0 ||
        xmlOutputBufferFlush(m_escaper) < 0) {
        // Append may already have recorded the error, which is then kept.
        if (!Failed())
            m_result = XP_E_OUT_OF_MEMORY;
    }
}

void XpPlistWriter::TextElement(const char* open, std::wstring_view text, const char* close)
{
    BeforeValue();
    m_out += open;
    AppendText(text);
    m_out += close;
}

void XpPlistWriter::BeginDocument()
{
    Guarded([this] { m_out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist version=\"1.0\">"; });
}

XpResult XpPlistWriter::EndDocument()
{
    Guarded([this] {
        // A container left open fails the document, and the HandOver below then sends nothing.
        if (!m_open.empty()) {
            m_result = XP_E_INVALID_ARG;
            return;
        }
        m_out += "</plist>\n";
    });
    // Sends the last piece, which is usually below the size that triggers a handover.
    HandOver();
    return m_result;
}

void XpPlistWriter::BeginDict()
{
    Guarded([this] { Open(true); });
}

void XpPlistWriter::EndDict()
{
    Guarded([this] { Close(true); });
}

void XpPlistWriter::BeginArray()
{
    Guarded([this] { Open(false); });
}

void XpPlistWriter::EndArray()
{
    Guarded([this] { Close(false); });
}

void XpPlistWriter::Key(std::wstring_view key)
{
    Guarded([this, key] { TextElement("<key>", key, "</key>"); });
}

void XpPlistWriter::String(std::wstring_view text)
{
    Guarded([this, text] { TextElement("<string>", text, "</string>"); });
}

void XpPlistWriter::Integer(int64_t value)
{
    Guarded([this, value] {
        BeforeValue();
        m_out += "<integer>";
        m_out += std::to_string(value);
        m_out += "</integer>";
    });
}

void XpPlistWriter::Real(double value)
{
    Guarded([this, value] {
        BeforeValue();
        m_out += "<real>";
        m_out += XpIniFormatReal(value);
        m_out += "</real>";
    });
}

void XpPlistWriter::Date(const XpDateTime& date)
{
    Guarded([this, &date] {
        BeforeValue();
        m_out += "<date>";
        AppendDateText(m_out, date);
        m_out += "</date>";
    });
}

void XpPlistWriter::Dict(const XpIniDict& dict)
{
    Guarded([this, &dict] { WriteDict(dict); });
}

void XpPlistWriter::WriteElement(XpIniElement& element)
{
    switch (element.GetType()) {
    case XP_INI_BOOL: {
        bool value = false;
        // The type was checked: the read cannot fail.
        XpIgnoreResult(element.GetBool(&value));
        BeforeValue();
        m_out += value ? "<true/>" : "<false/>";
        return;
    }
    case XP_INI_INT: {
        int64_t value = 0;
        // The type was checked: the read cannot fail.
        XpIgnoreResult(element.GetInt64(&value));
        // Integer, Real and Date enter Guarded again from within Dict's step. A piece can
        // therefore go out in the middle of a tree, which is fine because m_out is complete up to
        // that point.
        Integer(value);
        return;
    }
    case XP_INI_REAL: {
        double value = 0.0;
        // The type was checked: the read cannot fail.
        XpIgnoreResult(element.GetReal(&value));
        Real(value);
        return;
    }
    case XP_INI_STRING:
        TextElement("<string>", static_cast<XpIniString&>(element).GetValue().View(), "</string>");
        return;
    case XP_INI_MEMCHUNK:
        BeforeValue();
        m_out += "<data>";
        AppendHexText(m_out, static_cast<XpIniMemChunk&>(element));
        m_out += "</data>";
        return;
    case XP_INI_DATE: {
        XpDateTime date;
        // The type was checked: the read cannot fail.
        XpIgnoreResult(element.GetDate(&date));
        Date(date);
        return;
    }
    case XP_INI_ARRAY: {
        // The start tag waits for the first item, so an array that is empty or has only null items
        // is written as "<array/>".
        Open(false);
        const int count = element.GetCount();
        for (int i = 0; i < count && !Failed(); ++i) {
            if (XpIniElement* item = element.GetAt(i))
                WriteElement(*item);
        }
        Close(false);
        return;
    }
    case XP_INI_DICT:
        WriteDict(static_cast<XpIniDict&>(element));
        return;
    }
}

void XpPlistWriter::WriteDict(const XpIniDict& dict)
{
    Open(true);
    for (const auto& [key, element] : dict) {
        if (Failed())
            return;
        // The first key also brings out the dict's pending start tag, through BeforeValue.
        TextElement("<key>", key.View(), "</key>");
        WriteElement(*element);
    }
    Close(true);
}
