#pragma once
// The property-list XML form written element by element, for files of many
// records: what is written goes on to a sink in pieces, so a list of a
// hundred thousand entries is never held whole, as a tree or as text.  A
// tree written through Dict gives the bytes XpIniDict::Save gives.
//
// The caller writes the pairs of a dictionary in key order (XpIniKeyLess):
// readers of the suite expect the order the tree writer gives.

#include "platform/base/XpResult.h"
#include "platform/time/XpDateTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class XpIniDict;
class XpIniElement;
struct _xmlOutputBuffer;

class XpPlistWriter
{
public:
    // Takes the next piece of the document; false fails the writing.
    using Sink = std::function<bool(std::string_view bytes)>;

    // Without a sink the document stays in Text().
    explicit XpPlistWriter(Sink sink = nullptr);
    ~XpPlistWriter();
    XpPlistWriter(const XpPlistWriter&) = delete;
    XpPlistWriter& operator=(const XpPlistWriter&) = delete;

    // The declaration and the `plist` element; the root dictionary follows.
    void BeginDocument();
    // Closes the document and hands over the rest: the first failure of the
    // writing (XP_E_OUT_OF_MEMORY, XP_E_XML_IO when the sink refused), else 0.
    [[nodiscard]] XpResult EndDocument();

    void BeginDict();
    void EndDict();
    void BeginArray();
    void EndArray();
    void Key(std::wstring_view key);
    void String(std::wstring_view text);
    void Integer(int64_t value);
    void Real(double value);
    void Date(const XpDateTime& date);
    void Dict(const XpIniDict& dict);

    bool Failed() const { return XpFailed(m_result); }
    // The document so far when there is no sink.
    std::string& Text() { return m_out; }

private:
    static int Append(void* context, const char* bytes, int length);
    template <typename Step>
    void Guarded(Step step);
    void BeforeValue();
    void Open(bool dict);
    void Close(bool dict);
    void AppendText(std::wstring_view text);
    void TextElement(const char* open, std::wstring_view text, const char* close);
    void WriteElement(XpIniElement& element);
    void WriteDict(const XpIniDict& dict);
    void MaybeHandOver();
    void HandOver();

    Sink m_sink;
    std::string m_out;
    std::string m_text;
    _xmlOutputBuffer* m_escaper = nullptr;
    // An open container whose opening tag waits for its first child: an
    // empty one is written as "<dict/>".
    struct Frame
    {
        bool dict;
        bool pending;
    };
    std::vector<Frame> m_open;
    XpResult m_result = XP_OK;
};
