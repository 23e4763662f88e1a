#include "importer/engine/VfContentList.h"

#include "media/exif/XpGPSInfo.h"
#include "media/imageio/XpImageIo.h"
#include "media/imageio/XpImageIoFactory.h"
#include "media/pixmap/XpRect.h"
#include "media/tiff/XpTiffTagManager.h"
#include "media/types/XpFormatChecker.h"
#include "platform/files/XpAtomicFile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpInPlaceFile.h"
#include "platform/ini/XpIniPlistXml.h"
#include "platform/ini/XpPlistWriter.h"
#include "platform/paths/XpPath.h"
#include "platform/system/XpProgress.h"

#include <memory>

namespace {

// TIFF 6.0 field types the camera values come in.
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagIsoSpeed = 34855;
constexpr uint16_t kTagFlash = 37385;
constexpr uint16_t kTagFocalLength = 37386;

struct DictDeleter
{
    void operator()(XpIniDict* dict) const { XpIniDict::Release(dict); }
};

[[nodiscard]] XpResult AddInt(XpIniElement* element, const wchar_t* key, int64_t value)
{
    return element->Add(XpString(key), XP_INI_INT, value);
}

[[nodiscard]] XpResult AddReal(XpIniElement* element, const wchar_t* key, double value)
{
    const XpResult result = element->Add(XpString(key), XP_INI_REAL, 0);
    if (XpFailed(result))
        return result;
    XpIniElement* added = element->GetElement(XpString(key));
    return added ? added->SetReal(value) : XP_E_FAIL;
}

[[nodiscard]] XpResult AddString(XpIniElement* element, const wchar_t* key, const XpString& value)
{
    return element->Add(XpString(key), XP_INI_STRING, XpIniTextValue(value.GetString()));
}

// A whole number as cameras store it: one SHORT, two SHORTs (low word
// first), or a LONG.  Any other form leaves the key out.
bool ReadWholeNumber(const XpTiffTagDataBase* tag, int64_t* out)
{
    if (!tag || tag->GetCount() == 0 || !tag->GetData())
        return false;
    if (tag->GetType() == kShort) {
        const auto* values = static_cast<const uint16_t*>(tag->GetData());
        const uint32_t low = values[0];
        const uint32_t high = tag->GetCount() >= 2 ? values[1] : 0;
        *out = static_cast<int32_t>(low + 65536u * high);
        return true;
    }
    if (tag->GetType() == kLong) {
        *out = static_cast<int32_t>(static_cast<const uint32_t*>(tag->GetData())[0]);
        return true;
    }
    return false;
}

void AddWholeNumber(XpIniElement* element, const wchar_t* key, const XpTiffTagManager& tags, uint16_t tag)
{
    int64_t value = 0;
    if (ReadWholeNumber(tags.FindTag(tag, true), &value))
        // An optional key that cannot be added is left out; the others still go in.
        XpIgnoreResult(AddInt(element, key, value));
}

void AddFocalLength(XpIniElement* element, const XpTiffTagManager& tags)
{
    const XpTiffTagDataBase* tag = tags.FindTag(kTagFocalLength, true);
    if (!tag || tag->GetType() != kRational || tag->GetCount() == 0 || !tag->GetData())
        return;
    const auto* value = static_cast<const XpTiffRational*>(tag->GetData());
    if (value->denominator == 0)
        return;
    // An optional key that cannot be added is left out; the others still go in.
    XpIgnoreResult(AddReal(element, L"FocalLength", double(value->numerator) / double(value->denominator)));
}

void AddText(XpIniElement* element, const wchar_t* key, const XpTiffTagManager& tags, uint16_t tag)
{
    if (const XpTiffTagDataBase* entry = tags.FindTag(tag, true))
        // An optional key that cannot be added is left out; the others still go in.
        XpIgnoreResult(AddString(element, key, entry->ToString(0)));
}

// Degrees with their hemisphere letter: `positive` keeps the value,
// `negative` negates it, any other letter gives nothing.
bool SignedDegrees(const XpGPSRef& ref, const XpGPSRational3& dms, wchar_t positive, wchar_t negative,
                   double* out)
{
    if (!ref.IsValid())
        return false;
    double degrees = 0.0;
    if (!XpGPSDegrees(dms, degrees))
        return false;
    if (ref.value == positive) {
        *out = degrees;
        return true;
    }
    if (ref.value == negative) {
        *out = -degrees;
        return true;
    }
    return false;
}

void AddPosition(XpIniElement* element, const XpTiffTagManager& tags)
{
    const XpTiffTagIFD* gps = tags.GetGPSIFD();
    if (!gps)
        return;
    XpGPSInfo info;
    gps->GetGPSInfo(info);
    double latitude = XpGPSPosition::kUnset;
    double longitude = XpGPSPosition::kUnset;
    SignedDegrees(info.latitudeRef, info.latitude, L'N', L'S', &latitude);
    SignedDegrees(info.longitudeRef, info.longitude, L'E', L'W', &longitude);
    const XpGPSPosition position(latitude, longitude);
    if (!position.IsValid())
        return;
    // An optional key that cannot be added is left out; the others still go in.
    XpIgnoreResult(AddReal(element, L"Latitude", latitude));
    XpIgnoreResult(AddReal(element, L"Longitude", longitude));
}

void AddCameraValues(XpIniElement* element, const XpTiffTagManager& tags)
{
    AddWholeNumber(element, L"ISOSpeedRatings", tags, kTagIsoSpeed);
    uint32_t numerator = 0, denominator = 0;
    // An optional key that cannot be added is left out; the others still go in.
    if (tags.GetExposureTime(numerator, denominator) && denominator != 0) {
        XpIgnoreResult(AddInt(element, L"ExposureTimeNumerator", numerator));
        XpIgnoreResult(AddInt(element, L"ExposureTimeDenominator", denominator));
    }
    AddWholeNumber(element, L"Flash", tags, kTagFlash);
    AddFocalLength(element, tags);
    double fNumber = 0.0;
    if (tags.GetFNumber(fNumber))
        XpIgnoreResult(AddReal(element, L"FNumber", fNumber));
    AddText(element, L"Make", tags, kTagMake);
    AddText(element, L"Model", tags, kTagModel);
    AddPosition(element, tags);
}

// A ".jpg" main still is read once for everything the list says of it;
// null for other objects, and for a file whose head cannot be read so (the
// path forms answer for it).
const XpJpegStillFacts* ReadMainFacts(const XpDCFObj& object, XpJpegStillFacts* facts)
{
    const XpSharedPtr<XpAbstractFSObj> main = object.GetMainFile();
    if (!main || GetExtension(main->GetPath()).CompareNoCase(L".jpg") != 0)
        return nullptr;
    return ReadJpegStillFacts(main->GetPath(), facts) ? facts : nullptr;
}

void AddSize(XpIniElement* element, const XpSize& size)
{
    // An optional key that cannot be added is left out; the others still go in.
    XpIgnoreResult(AddInt(element, L"ImageWidth", size.width));
    XpIgnoreResult(AddInt(element, L"ImageHeight", size.height));
}

// The entries of the list, each built as a small tree and written as soon
// as it is filled, so that a card of many objects is never held whole.
void WriteEntries(XpPlistWriter& writer, size_t count, const VfContentList::EntryPaths& paths,
                  std::vector<size_t>* failed)
{
    for (size_t i = 0; i < count && !writer.Failed(); ++i) {
        // Each entry reads its object's copies: a list of many objects is a
        // run that moves, not one stuck, for whoever waits on it to end.
        XpProgress::Step();
        std::unique_ptr<XpIniDict, DictDeleter> entry(XpIniDict::Create());
        if (entry && XpSucceeded(VfContentList::FillContentEntry(paths(i), entry.get()))) {
            writer.Dict(*entry);
            continue;
        }
        // A half-filled entry would tell the browser of an object that is
        // not described: it is left out, and the object's sources stay on
        // the card.
        if (failed)
            failed->push_back(i);
    }
}

void WriteList(XpPlistWriter& writer, const XpString& destinationFolder, size_t count,
               const VfContentList::EntryPaths& imported, std::vector<size_t>* failed)
{
    // The keys in the order of a saved tree.
    writer.BeginDocument();
    writer.BeginDict();
    writer.Key(L"ImportDirPath");
    writer.String(GetDirectory(destinationFolder).View());
    writer.Key(L"ImportedDCFObjects");
    writer.BeginArray();
    WriteEntries(writer, count, imported, failed);
    writer.EndArray();
    writer.EndDict();
}

// The run's own list replaces the file whole, written as it is made.
[[nodiscard]] XpResult SaveOwnList(const XpString& destinationFolder, const XpString& listPath, size_t count,
                                   const VfContentList::EntryPaths& imported, std::vector<size_t>* failed)
{
    XpFileReplacement file;
    if (XpFailed(file.Begin(XpNativePath(listPath))))
        return PlistSaveError(XP_E_XML_IO, listPath.GetString());
    XpPlistWriter writer([&file](std::string_view bytes) { return XpSucceeded(file.Write(bytes.data(), bytes.size())); });
    WriteList(writer, destinationFolder, count, imported, failed);
    const XpResult written = writer.EndDocument();
    if (written == XP_E_XML_IO || (XpSucceeded(written) && XpFailed(file.Commit())))
        return PlistSaveError(XP_E_XML_IO, listPath.GetString());
    return written;
}

// The caller's file is rewritten in place, and only once the list is whole.
[[nodiscard]] XpResult SaveCallersList(const XpString& destinationFolder, const XpString& listPath, size_t count,
                                       const VfContentList::EntryPaths& imported, std::vector<size_t>* failed)
{
    XpPlistWriter writer;
    WriteList(writer, destinationFolder, count, imported, failed);
    XP_RETURN_IF_FAILED(writer.EndDocument());
    const std::string& bytes = writer.Text();
    // Answered as a failed save of the run's own list is answered.
    if (XpFailed(XpWriteFileInPlace(XpNativePath(listPath), bytes.data(), bytes.size())))
        return PlistSaveError(XP_E_XML_IO, listPath.GetString());
    return XP_OK;
}

} // namespace

XpResult VfContentList::WriteContentList(const XpString& destinationFolder, const XpString& listPath,
                                         bool callersFile, const std::vector<PathList>& imported, std::vector<size_t>* failed)
{
    return WriteContentList(destinationFolder, listPath, callersFile, imported.size(),
                            [&imported](size_t index) { return imported[index]; }, failed);
}

XpResult VfContentList::WriteContentList(const XpString& destinationFolder, const XpString& listPath,
                                         bool callersFile, size_t count, const EntryPaths& entry,
                                         std::vector<size_t>* failed)
{
    if (callersFile)
        return SaveCallersList(destinationFolder, listPath, count, entry, failed);
    return SaveOwnList(destinationFolder, listPath, count, entry, failed);
}

XpResult VfContentList::FillContentEntry(const PathList& paths, XpIniElement* element)
{
    const XpSharedPtr<XpDCFObj> object = MakeObjectFromPaths(paths);
    if (!object)
        return XP_E_FAIL;
    if (XpFailed(FillObjectProperties(object.Get(), element)))
        return XP_E_FAIL;
    XpResult result = element->Add(XpString(L"Files"), XP_INI_ARRAY, 0);
    XpIniElement* files = element->GetElement(XpString(L"Files"));
    if (XpFailed(result) || !files)
        return result;
    for (size_t i = 0; i < paths.size() && XpSucceeded(result); ++i)
        result = files->InsertAt(static_cast<int>(i), XP_INI_STRING, XpIniTextValue(paths[i].GetString()));
    return result;
}

XpSharedPtr<XpDCFObj> VfContentList::MakeObjectFromPaths(const PathList& paths)
{
    XpSharedPtr<XpDCFObj> object(new XpDCFObj());
    for (const XpString& path : paths)
        // A path listed twice adds nothing the object has not got.
        XpIgnoreResult(object->AddFile(XpSharedPtr<XpAbstractFSObj>(new XpFile(path))));
    return object;
}

XpResult VfContentList::FillObjectProperties(XpDCFObj* object, XpIniElement* element)
{
    if (!object || !element)
        return XP_E_INVALID_ARG;
    XpJpegStillFacts facts;
    const XpJpegStillFacts* known = ReadMainFacts(*object, &facts);
    XpResult result = AddInt(element, L"ContentType", object->GetObjectType(known));
    if (XpSucceeded(result))
        result = AddDateProperty(element, L"DateTimeOriginal", object->GetDate(known));
    if (XpFailed(result))
        return result;
    XpDateTime created, modified;
    result = object->GetTimes(&created, &modified, nullptr);
    if (XpFailed(result))
        return result;
    if (known)
        XpFormatChecker::GetFileDate(*known, &modified);
    else if (const XpSharedPtr<XpAbstractFSObj> main = object->GetMainFile())
        XpFormatChecker::GetFileDate(main->GetPath(), &modified);
    result = AddDateProperty(element, L"DateTimeCreated", created);
    if (XpSucceeded(result))
        result = AddDateProperty(element, L"DateTimeModified", modified);
    if (XpFailed(result))
        return result;
    return FillExifProperties(object, element, known);
}

XpResult VfContentList::FillExifProperties(XpDCFObj* object, XpIniElement* element)
{
    if (!object || !element)
        return XP_E_INVALID_ARG;
    XpJpegStillFacts facts;
    return FillExifProperties(object, element, ReadMainFacts(*object, &facts));
}

XpResult VfContentList::FillExifProperties(XpDCFObj* object, XpIniElement* element, const XpJpegStillFacts* mainFacts)
{
    if (!object || !element)
        return XP_E_INVALID_ARG;
    // Movies and files without a main still picture get no picture, camera
    // or GPS values.
    const XpSharedPtr<XpAbstractFSObj> main = object->GetMainFile();
    if (!main)
        return XP_OK;
    if (mainFacts) {
        if (mainFacts->hasSize)
            AddSize(element, mainFacts->size);
        if (mainFacts->tags)
            AddCameraValues(element, *mainFacts->tags);
        return XP_OK;
    }
    const XpString path = main->GetPath();
    if (const XpSharedPtr<XpImageIo> reader = CreateImageIo(path)) {
        XpSize size;
        if (XpSucceeded(reader->GetImageSize(path, &size)))
            AddSize(element, size);
    }
    if (const XpSharedPtr<XpTiffTagManager> tags = ReadImageTags(path))
        AddCameraValues(element, *tags);
    return XP_OK;
}

XpResult VfContentList::AddDateProperty(XpIniElement* element, const wchar_t* key, const XpDateTime& date)
{
    return AddReal(element, key, date.GetValue());
}
