/*
 * Each write adds its key with the matching kind and then sets the value on the new element; each
 * read looks the key up, checks the kind and then fetches the value. Both go through the two
 * helpers below, so a null dictionary ends in false without being touched. A point is a nested
 * dictionary, and its coordinates use the same real functions with that nested element as their
 * dictionary.
 */
#include "platform/ini/XpSerialize.h"

#include "platform/ini/XpIniElement.h"
#include "platform/time/XpDateTime.h"

namespace {

// The new element under `key`, or null when the key cannot be added.
XpIniElement* AddElement(XpIniElement* dict, const XpString& key, XpIniType type)
{
    // Add gives back only a result, so the element is looked up by key in a second step. A key
    // that is already there fails at this point, before a value is set.
    if (!dict || XpFailed(dict->Add(key, type, 0)))
        return nullptr;
    return dict->GetElement(key);
}

// A key of another kind counts as absent: ReadInt on a key that holds a real returns false and
// converts nothing.
XpIniElement* FindElement(XpIniElement* dict, const XpString& key, XpIniType type)
{
    if (!dict)
        return nullptr;
    XpIniElement* element = dict->GetElement(key);
    return (element && element->GetType() == type) ? element : nullptr;
}

} // namespace

bool XpSerialize::WriteInt(XpIniElement* dict, const XpString& key, int value)
{
    XpIniElement* element = AddElement(dict, key, XP_INI_INT);
    return element && XpSucceeded(element->SetInt64(value));
}

bool XpSerialize::WriteReal(XpIniElement* dict, const XpString& key, double value)
{
    XpIniElement* element = AddElement(dict, key, XP_INI_REAL);
    return element && XpSucceeded(element->SetReal(value));
}

bool XpSerialize::WriteString(XpIniElement* dict, const XpString& key, const XpString& value)
{
    XpIniElement* element = AddElement(dict, key, XP_INI_STRING);
    return element && XpSucceeded(element->SetString(value.GetString()));
}

bool XpSerialize::WriteDate(XpIniElement* dict, const XpString& key, const XpDateTime& value)
{
    XpIniElement* element = AddElement(dict, key, XP_INI_DATE);
    return element && XpSucceeded(element->SetDate(&value));
}

bool XpSerialize::WriteXYPoint(XpIniElement* dict, const XpString& key, const double point[2])
{
    XpIniElement* element = AddElement(dict, key, XP_INI_DICT);
    // The new element is itself the dictionary for both coordinates; Y is not tried when X fails.
    return element && WriteReal(element, L"X", point[0]) && WriteReal(element, L"Y", point[1]);
}

bool XpSerialize::ReadInt(XpIniElement* dict, const XpString& key, int* value)
{
    const XpIniElement* element = FindElement(dict, key, XP_INI_INT);
    // GetInt fills a local first, so the caller's value is assigned only after the fetch
    // succeeded.
    int read = 0;
    if (!value)
        return false;
    // A value beyond 32 bits is a failure that leaves the output alone.
    if (!element || XpFailed(element->GetInt(&read)))
        return false;
    *value = read;
    return true;
}

bool XpSerialize::ReadReal(XpIniElement* dict, const XpString& key, double* value)
{
    const XpIniElement* element = FindElement(dict, key, XP_INI_REAL);
    return element && XpSucceeded(element->GetReal(value));
}

bool XpSerialize::ReadRealAsFloat(XpIniElement* dict, const XpString& key, float* value)
{
    // Reals are stored as double, so the value is read at full width and narrowed last: 0.1 comes
    // back as the float nearest to it.
    double read = 0.0;
    if (!value || !ReadReal(dict, key, &read))
        return false;
    *value = static_cast<float>(read);
    return true;
}

bool XpSerialize::ReadString(XpIniElement* dict, const XpString& key, XpString* value)
{
    const XpIniElement* element = FindElement(dict, key, XP_INI_STRING);
    return element && XpSucceeded(element->GetString(value));
}

bool XpSerialize::ReadDate(XpIniElement* dict, const XpString& key, XpDateTime* value)
{
    const XpIniElement* element = FindElement(dict, key, XP_INI_DATE);
    return element && XpSucceeded(element->GetDate(value));
}

bool XpSerialize::ReadXYPoint(XpIniElement* dict, const XpString& key, double point[2])
{
    XpIniElement* element = FindElement(dict, key, XP_INI_DICT);
    return element && ReadReal(element, L"X", &point[0]) && ReadReal(element, L"Y", &point[1]);
}
