#pragma once
// Records that store themselves in a dictionary of the key/value tree, and
// the typed reads and writes they use.  A write adds a new key (an existing
// key fails and writes nothing); a read needs the key to hold exactly the
// expected kind and leaves its output unchanged otherwise.

#include "platform/base/XpResult.h"
#include "platform/text/XpString.h"

class XpDateTime;
class XpIniElement;

class XpSerialize
{
public:
    virtual ~XpSerialize() = default;
    [[nodiscard]] virtual XpResult Read(XpIniElement* dict) = 0;
    [[nodiscard]] virtual XpResult Write(XpIniElement* dict) = 0;

    static bool WriteInt(XpIniElement* dict, const XpString& key, int value);
    static bool WriteReal(XpIniElement* dict, const XpString& key, double value);
    static bool WriteString(XpIniElement* dict, const XpString& key, const XpString& value);
    static bool WriteDate(XpIniElement* dict, const XpString& key, const XpDateTime& value);
    // A dictionary under `key` with the reals "X" and "Y".
    static bool WriteXYPoint(XpIniElement* dict, const XpString& key, const double point[2]);

    static bool ReadInt(XpIniElement* dict, const XpString& key, int* value);
    static bool ReadReal(XpIniElement* dict, const XpString& key, double* value);
    static bool ReadRealAsFloat(XpIniElement* dict, const XpString& key, float* value);
    static bool ReadString(XpIniElement* dict, const XpString& key, XpString* value);
    static bool ReadDate(XpIniElement* dict, const XpString& key, XpDateTime* value);
    static bool ReadXYPoint(XpIniElement* dict, const XpString& key, double point[2]);
};
