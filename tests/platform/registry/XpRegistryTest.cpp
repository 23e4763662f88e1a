/*
 * Checks XpRegistry, the key handle, together with the hive files behind it. The fixture makes a
 * temporary folder, points LUMAROO_REGISTRY_DIR at it and refreshes XpEnvironment; after that,
 * root 1 resolves to machine.reg and the user root to user.reg in that folder. Tests plant text in
 * those files or read it back, so that the answers of a handle can be compared with what is
 * stored. Several change the file, its modes or its content from another process while a handle
 * stays open, because a handle has to answer from the file as it is now.
 */
#include "platform/registry/XpRegistry.h"
#include "platform/registry/XpRegistryHive.h"
#include "platform/registry/XpRegistryStore.h"
#include "platform/system/XpEnvironment.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kMachine = 1;
constexpr int kUser = 0;
constexpr int kRead = 1;
constexpr int kWrite = 2;
// The access values are bits: 1 for reading plus 2 for writing makes 3. Tests below show that Open
// refuses 0 and 4.
constexpr int kReadWrite = 3;

const wchar_t* const kKey = L"Software\\Vexa Corporation\\Lumaroo\\Test";

// A missing file reads as an empty string, so a test that needs to tell the two apart has to ask
// fs::exists.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the caller goes on to open a key.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Utf8(const XpString& s)
{
    return std::string(s.ToNarrow().View());
}

// Create and CreateSubKey hand out raw pointers that the caller must give back through
// XpRegistry::Destroy. Holding them in a KeyPtr does so even when an ASSERT leaves the test early.
struct KeyDeleter
{
    void operator()(XpRegistry* key) const { XpRegistry::Destroy(key); }
};
using KeyPtr = std::unique_ptr<XpRegistry, KeyDeleter>;

KeyPtr OpenKey(const XpString& path, int root, int access)
{
    // A refused open comes out as a null KeyPtr, which tests compare with nullptr.
    return KeyPtr(XpRegistry::Create(path, root, access));
}

// Every test gets hives of its own in a fresh folder.
class XpRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/lmr-registry-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_dir = templ;
        ::setenv("LUMAROO_REGISTRY_DIR", templ, 1);
        // Has to follow the change of the variable; the tests refresh after changing the
        // environment and before they open a key that depends on it.
        XpEnvironment::RefreshForTests();
    }
    void TearDown() override
    {
        ::unsetenv("LUMAROO_REGISTRY_DIR");
        XpEnvironment::RefreshForTests();
        // A test may have changed the folder's mode, so the owner gets full access back before the
        // folder is removed.
        fs::permissions(m_dir, fs::perms::owner_all);
        fs::remove_all(m_dir);
    }

    fs::path UserHive() const { return m_dir / "user.reg"; }
    fs::path MachineHive() const { return m_dir / "machine.reg"; }
    // Takes the sections without the header. An empty argument gives a valid hive with no keys,
    // which is different from having no file.
    void WriteUserHive(const std::string& sections)
    {
        WriteFile(UserHive(), "Windows Registry Editor Version 5.00\n\n" + sections);
    }

    fs::path m_dir;
};

// ---- Reads by stored type --------------------------------------------------

enum class Call { Has,
                  BoolFalse,
                  BoolTrue,
                  Dword,
                  String,
                  Binary };

// The answer of one read call as text: defaults are 77, "dflt", false/true.
std::string ReadAs(const XpRegistry& key, const XpString& name, Call call)
{
    switch (call) {
    case Call::Has:
        return key.HasValue(name) ? "has" : "none";
    case Call::BoolFalse:
        // Booleans have no third value to stand for the default, so there are two calls. A row
        // picks the one whose default differs from the stored value, or the one whose default must
        // come back.
        return key.ReadBool(name, false) ? "true" : "false";
    case Call::BoolTrue:
        return key.ReadBool(name, true) ? "true" : "false";
    case Call::Dword:
        return std::to_string(key.ReadDword(name, 77));
    case Call::String:
        return Utf8(key.ReadString(name, L"dflt"));
    case Call::Binary: {
        uint8_t buffer[8] = {};
        // Goes in as the capacity of the buffer and comes out as the number of bytes read. A
        // failed read must leave it at 8; "size changed" reports one that did not.
        uint32_t size = sizeof buffer;
        if (!key.ReadBinary(name, buffer, &size))
            return size == sizeof buffer ? "no" : "size changed";
        std::string hex;
        // The high four bits come first, so the bytes 1, 2, 3 give "[010203]".
        for (uint32_t i = 0; i < size; ++i)
            hex += "0123456789abcdef"[buffer[i] >> 4], hex += "0123456789abcdef"[buffer[i] & 15];
        return "[" + hex + "]";
    }
    }
    return {};
}

TEST_F(XpRegistryTest, ReadsAnswerTheValueOnlyForItsOwnTypeAndSize)
{
    // Types are not converted: a dword does not read as a string, nor "1" as a number. Short data
    // of the right type is still used: hex(4):01,02 is 0x0201 = 513, whereas five bytes give the
    // default. A string ends at its first null unit, and an odd last byte counts as the low half
    // of a unit, so 41,00,42 reads "AB". Data of no bytes makes HasValue answer no, yet ReadBinary
    // succeeds with size 0 and ReadString returns an empty string instead of its default.
    const struct
    {
        const char* stored; // the value's data in the hive file; null: no value
        Call call;
        const char* expected;
    } cases[] = {
        {"dword:00000005", Call::Dword, "5"},
        {"dword:00000005", Call::BoolFalse, "true"},
        {"dword:00000000", Call::BoolTrue, "false"},
        {"dword:00000005", Call::String, "dflt"},
        {"dword:00000005", Call::Binary, "no"},
        {"dword:00000005", Call::Has, "has"},
        {"\"1\"", Call::Dword, "77"},
        {"\"1\"", Call::BoolFalse, "false"},
        {"\"1\"", Call::String, "1"},
        {"\"\"", Call::String, ""},
        {"\"\"", Call::Has, "has"},
        {"hex(4):", Call::Dword, "77"},
        {"hex(4):", Call::BoolTrue, "true"},
        {"hex(4):", Call::Has, "none"},
        {"hex(4):01,02", Call::Dword, "513"},
        {"hex(4):01,02,03,04,05", Call::Dword, "77"},
        {"hex(5):00,00,00,01", Call::Dword, "77"},
        {"hex(2):25,00,54,00,00,00", Call::String, "dflt"},
        {"hex(2):25,00,54,00,00,00", Call::Has, "has"},
        {"hex(7):61,00,00,00,00,00", Call::String, "dflt"},
        {"hex(1):41,00", Call::String, "A"},
        {"hex(1):41,00,42", Call::String, "AB"},
        {"hex(1):41,00,00,00,42,00,00,00", Call::String, "A"},
        {"hex(1):3d,d8,00,de,00,00", Call::String, "\xF0\x9F\x98\x80"},
        {"hex(1):", Call::String, ""},
        {"hex(1):", Call::Has, "none"},
        {"hex:01,02,03", Call::Binary, "[010203]"},
        {"hex:01,02,03", Call::String, "dflt"},
        {"hex:01,02,03", Call::Dword, "77"},
        {"hex:01,02,03,04,05,06,07,08,09", Call::Binary, "no"},
        {"hex:", Call::Binary, "[]"},
        {"hex:", Call::Has, "none"},
        {nullptr, Call::Has, "none"},
        {nullptr, Call::BoolTrue, "true"},
        {nullptr, Call::Dword, "77"},
        {nullptr, Call::String, "dflt"},
        {nullptr, Call::Binary, "no"},
    };
    for (const auto& c : cases) {
        // The section is written even when the row has no value, so the key opens and the value
        // alone is missing.
        std::string section = "[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\Lumaroo\\Test]\n";
        if (c.stored)
            section += std::string("\"Value\"=") + c.stored + "\n";
        // The file is replaced before the key is opened, so a row cannot see the value of the row
        // before it.
        WriteUserHive(section);
        const KeyPtr key = OpenKey(kKey, kUser, kRead);
        ASSERT_NE(key, nullptr);
        const std::string what = std::string(c.stored ? c.stored : "(missing)") + " call " +
                                 std::to_string(static_cast<int>(c.call));
        EXPECT_EQ(ReadAs(*key, L"Value", c.call), c.expected) << what;
        // A value name matches whatever its case, and the answer must be the same down to the
        // default.
        EXPECT_EQ(ReadAs(*key, L"vALUE", c.call), c.expected) << what << " (other case)";
    }
}

TEST_F(XpRegistryTest, KeysThatCannotReadAnswerDefaults)
{
    // The value, the string and the subkey do exist, so a default or an empty list from the
    // write-only key comes from its access and not from missing data.
    WriteUserHive(
        "[HKEY_CURRENT_USER\\K]\n\"v\"=dword:00000005\n\"s\"=\"x\"\n[HKEY_CURRENT_USER\\K\\Sub]\n");
    XpRegistry closed;
    const KeyPtr writeOnly = OpenKey(L"K", kUser, kWrite);
    ASSERT_NE(writeOnly, nullptr);
    // Both kinds of key go through the same checks: one that was never opened and one opened
    // without the read bit.
    for (const XpRegistry* key : {&closed, writeOnly.get()}) {
        EXPECT_FALSE(key->HasValue(L"v"));
        EXPECT_EQ(key->ReadDword(L"v", 77), 77u);
        EXPECT_EQ(key->ReadString(L"s", L"dflt"), XpString(L"dflt"));
        EXPECT_EQ(key->ReadStringList(L"l", {L"d"}), std::vector<XpString>{L"d"});
        EXPECT_TRUE(key->EnumSubKeys().empty());
        EXPECT_TRUE(key->EnumValueNames().empty());
    }
    // Even an empty list is refused on a closed key, since it would still have a count to store.
    EXPECT_EQ(closed.WriteDword(L"v", 1), XP_E_FAIL);
    EXPECT_EQ(closed.WriteStringList(L"l", {}), XP_E_FAIL);
}

// ---- Writes ----------------------------------------------------------------

TEST_F(XpRegistryTest, WritesStoreTheRegistryTypesAndBytes)
{
    const KeyPtr key = OpenKey(L"Software/Vexa Corporation/Lumaroo/Test", kUser, kReadWrite);
    ASSERT_NE(key, nullptr);
    // The last character lies outside the 16-bit range and takes two UTF-16 units, D83D and DE00.
    EXPECT_EQ(key->WriteString(L"s", L"Ab\U0001F600"), XP_OK);
    EXPECT_EQ(key->WriteDword(L"d", 0x12345678), XP_OK);
    EXPECT_EQ(key->WriteBool(L"t", true), XP_OK);
    EXPECT_EQ(key->WriteBool(L"f", false), XP_OK);
    EXPECT_EQ(key->WriteString(L"dir/name", L"x"), XP_OK);

    XpRegistryHive hive(L"HKEY_CURRENT_USER");
    // Parsed with XpRegistryHive directly, so the check is of the bytes on disk and does not
    // depend on the read methods of XpRegistry.
    ASSERT_TRUE(hive.Parse(ReadFile(UserHive())));
    const XpRegistryKeyNode* node = hive.FindKey(XpRegistrySplitKeyPath(kKey));
    ASSERT_NE(node, nullptr);
    // (length + 1) * 2 bytes of UTF-16, the terminator included.
    const std::vector<uint8_t> s = {0x41, 0, 0x62, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    EXPECT_EQ(node->FindValue(L"s")->type, XP_REG_SZ);
    EXPECT_EQ(node->FindValue(L"s")->data, s);
    EXPECT_EQ(node->FindValue(L"d")->data, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(node->FindValue(L"t")->data, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(node->FindValue(L"f")->data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_NE(node->FindValue(L"dir\\name"), nullptr) << "value names take \"/\" as backslash";

    EXPECT_EQ(key->ReadString(L"S", L""), XpString(L"Ab\U0001F600"));
    // The value is a string, so reading it as a dword gives the default passed here, 1. The next
    // line shows that the value is there under the same name.
    EXPECT_EQ(key->ReadDword(L"dir/name", 1), 1u);
    EXPECT_EQ(key->ReadString(L"dir/name", L""), XpString(L"x"));
}

TEST_F(XpRegistryTest, NamesIgnoreCaseAndKeepTheFirstSpelling)
{
    const KeyPtr key = OpenKey(L"Software/Case", kUser, kReadWrite);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->WriteDword(L"DestDir", 1), XP_OK);
    ASSERT_EQ(key->WriteDword(L"DESTDIR", 2), XP_OK);
    EXPECT_EQ(key->ReadDword(L"destdir", 0), 2u);
    EXPECT_EQ(key->EnumValueNames(), std::vector<XpString>{L"DestDir"});

    // Opening for writing creates Sub, but Software and Case are found by folded name and reused.
    // The parent therefore still lists one subkey, in its first spelling.
    const KeyPtr other = OpenKey(L"SOFTWARE/case/Sub", kUser, kReadWrite);
    ASSERT_NE(other, nullptr);
    const KeyPtr parent = OpenKey(L"software", kUser, kRead);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->EnumSubKeys(), std::vector<XpString>{L"Case"});
}

TEST_F(XpRegistryTest, OddTypesSurviveOtherWrites)
{
    // Written exactly as the hive code would write it, so that the text can be compared literally
    // after the save. XpRegistry has no read call that returns the qword or the expandable string,
    // and a save must carry them through all the same.
    const std::string odd = "\"exp\"=hex(2):25,00,54,00,00,00\n"
                            "\"d0\"=hex(4):\n"
                            "\"ctl\"=hex(1):61,00,09,00,00,00\n"
                            "\"q\"=hex(b):01,00,00,00,00,00,00,00\n"
                            "\"none\"=hex(0):\n";
    WriteUserHive("[HKEY_CURRENT_USER\\Software\\Odd]\n" + odd);
    const KeyPtr key = OpenKey(L"Software/Odd", kUser, kReadWrite);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->WriteDword(L"new", 1), XP_OK);
    const std::string text = ReadFile(UserHive());
    // The old lines must stand together in their old order, with the new value after the last of
    // them.
    EXPECT_NE(text.find(odd + "\"new\"=dword:00000001\n"), std::string::npos) << text;
}

// ---- Keys ------------------------------------------------------------------

TEST_F(XpRegistryTest, OpenCreatesOnlyForWriting)
{
    // A handle that was never opened reports the user root and read access, and closing it is an
    // error.
    XpRegistry key;
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.GetRoot(), 0);
    EXPECT_EQ(key.GetAccess(), 1);
    EXPECT_EQ(key.Close(), XP_E_FAIL);

    EXPECT_EQ(key.Open(L"Software/Missing", kUser, kRead), XP_E_FAIL);
    // Access 0 is an error here, unlike in CreateSubKey, where it means the access of the parent.
    EXPECT_EQ(key.Open(L"Software/Missing", kUser, 0), XP_E_FAIL);
    EXPECT_EQ(key.Open(L"Software/Missing", kUser, 4), XP_E_FAIL);
    EXPECT_FALSE(fs::exists(UserHive())) << "a failed read leaves no file";

    ASSERT_EQ(key.Open(L"Software/Vexa Corporation/New", kUser, kWrite), XP_OK);
    EXPECT_TRUE(key.IsOpen());
    // The path is kept as the caller wrote it, slashes included, and not in the normalized form
    // used for the lookup.
    EXPECT_EQ(key.GetPath(), XpString(L"Software/Vexa Corporation/New"));
    EXPECT_EQ(key.GetRoot(), kUser);
    EXPECT_EQ(key.GetAccess(), kWrite);
    // Opening for writing stores the new key at once, before a value has been written to it.
    EXPECT_NE(ReadFile(UserHive()).find("[HKEY_CURRENT_USER\\Software\\Vexa Corporation\\New]\n"),
              std::string::npos);

    // The same key by its backslash path, and a failed open leaves it closed.
    ASSERT_EQ(key.Open(L"Software\\Vexa Corporation\\New", kUser, kRead), XP_OK);
    EXPECT_EQ(key.Open(L"Software/Nothing", kUser, kRead), XP_E_FAIL);
    EXPECT_FALSE(key.IsOpen());
    // The failed open closed the handle but left the path of the last open that worked, so GetPath
    // says nothing about whether the key is open. Ask IsOpen for that.
    EXPECT_EQ(key.GetPath(), XpString(L"Software\\Vexa Corporation\\New"));

    EXPECT_EQ(key.Open(L"Software/Vexa Corporation/New", kUser, kReadWrite), XP_OK);
    EXPECT_EQ(key.Close(), XP_OK);
    EXPECT_EQ(key.Close(), XP_E_FAIL);
    // Slashes are swapped one for one. The trailing separator stays and is dropped later, when the
    // path is split.
    EXPECT_EQ(XpRegistry::NormalizePath(L"a/b\\c/"), XpString(L"a\\b\\c\\"));
}

TEST_F(XpRegistryTest, CreateSubKeyTakesTheParentsRootAndAccess)
{
    // A null or closed parent gives null instead of a key under the root.
    EXPECT_EQ(XpRegistry::CreateSubKey(nullptr, L"x", kRead), nullptr);
    XpRegistry closed;
    EXPECT_EQ(XpRegistry::CreateSubKey(&closed, L"x", kRead), nullptr);
    // Destroying null has to be harmless, so that callers can pass on the result of a failed
    // Create.
    XpRegistry::Destroy(nullptr);

    const KeyPtr parent = OpenKey(L"Software/Parent", kUser, kReadWrite);
    ASSERT_NE(parent, nullptr);
    // Read access does not create the key, even though the parent may write. The KeyPtr frees the
    // handle should one come back after all.
    EXPECT_EQ(KeyPtr(XpRegistry::CreateSubKey(parent.get(), L"Missing", kRead)), nullptr);
    // Access 0 takes over the parent's read and write access, and with the write bit the missing
    // child is created.
    const KeyPtr inherited(XpRegistry::CreateSubKey(parent.get(), L"Child", 0));
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(inherited->GetPath(), XpString(L"Software/Parent/Child"));
    EXPECT_EQ(inherited->GetAccess(), kReadWrite);
    EXPECT_EQ(inherited->GetRoot(), kUser);
    const KeyPtr reader(XpRegistry::CreateSubKey(parent.get(), L"Child", kRead));
    ASSERT_NE(reader, nullptr);
    // An explicit access is used as given and may be narrower than the parent's.
    EXPECT_EQ(reader->GetAccess(), kRead);
    EXPECT_EQ(reader->WriteDword(L"v", 1), XP_E_FAIL) << "a key opened for reading refuses writes";
}

TEST_F(XpRegistryTest, DeleteKeyRemovesTheSubtreeByItsBackslashPath)
{
    // The handle is destroyed at the end of the statement, but the key it created stays in the
    // hive.
    ASSERT_NE(OpenKey(L"A/B/C", kUser, kWrite), nullptr);
    ASSERT_NE(OpenKey(L"A/Keep", kUser, kWrite), nullptr);
    // Opened before the deletion and kept, to see below what a handle does once its key is gone.
    const KeyPtr deep = OpenKey(L"A/B/C", kUser, kReadWrite);
    ASSERT_EQ(deep->WriteDword(L"v", 1), XP_OK);

    EXPECT_EQ(XpRegistry::DeleteKey(L"A/B", kUser), XP_E_FAIL) << "no \"/\" translation here";
    // Neither an empty path nor a lone backslash names a key. Both would mean the root, and with
    // it the whole hive.
    EXPECT_EQ(XpRegistry::DeleteKey(L"", kUser), XP_E_FAIL);
    EXPECT_EQ(XpRegistry::DeleteKey(L"\\", kUser), XP_E_FAIL);
    // B goes together with its subkey C, and the path matches without regard to case.
    EXPECT_EQ(XpRegistry::DeleteKey(L"a\\b", kUser), XP_OK);
    EXPECT_EQ(XpRegistry::DeleteKey(L"A\\B", kUser), XP_E_FAIL);
    EXPECT_EQ(OpenKey(L"A/B", kUser, kRead), nullptr);
    EXPECT_NE(OpenKey(L"A/Keep", kUser, kRead), nullptr);

    // A key removed under an open handle reads as empty and refuses writes.
    EXPECT_EQ(deep->ReadDword(L"v", 77), 77u);
    EXPECT_EQ(deep->WriteDword(L"v", 2), XP_E_FAIL);
    // The refused write must not have brought the deleted key back.
    EXPECT_EQ(OpenKey(L"A/B", kUser, kRead), nullptr);
}

TEST_F(XpRegistryTest, DeleteValueSplitsAtTheLastBackslash)
{
    const KeyPtr key = OpenKey(L"A/B", kUser, kReadWrite);
    ASSERT_EQ(key->WriteDword(L"v", 1), XP_OK);
    ASSERT_EQ(key->WriteDword(L"w", 1), XP_OK);
    // Without a backslash there is nothing to split into key and value, and slashes are not
    // translated.
    EXPECT_EQ(XpRegistry::DeleteValue(L"A/B/v", kUser), XP_E_FAIL);
    // Splits into the key A\B and the value V, which matches v by folded name.
    EXPECT_EQ(XpRegistry::DeleteValue(L"A\\B\\V", kUser), XP_OK);
    EXPECT_EQ(XpRegistry::DeleteValue(L"A\\B\\v", kUser), XP_E_FAIL);
    // The open handle sees a value deleted through the static call, and its neighbour w is
    // untouched.
    EXPECT_FALSE(key->HasValue(L"v"));
    EXPECT_TRUE(key->HasValue(L"w"));
}

// ---- String lists ----------------------------------------------------------

TEST_F(XpRegistryTest, StringListsAreACountAndNumberedEntries)
{
    const KeyPtr key = OpenKey(L"Lists", kUser, kReadWrite);
    ASSERT_NE(key, nullptr);
    // One default for each position: when entry i is missing, default i takes its place.
    const std::vector<XpString> defaults = {L"d0", L"d1", L"d2"};
    EXPECT_EQ(key->ReadStringList(L"Folder", defaults), defaults) << "no count: the defaults";

    ASSERT_EQ(key->WriteStringList(L"Folder", {L"a", L"b", L"c"}), XP_OK);
    // The count comes first and the entries are numbered from 0. Values keep the order they were
    // written in, so this listing shows the order of the writes too.
    EXPECT_EQ(key->EnumValueNames(),
              (std::vector<XpString>{L"FolderCount", L"Folder0", L"Folder1", L"Folder2"}));
    EXPECT_EQ(key->ReadDword(L"FolderCount", 0), 3u);
    EXPECT_EQ(key->ReadStringList(L"folder", {}), (std::vector<XpString>{L"a", L"b", L"c"}));

    // A shorter list leaves the old entries beyond its count.
    ASSERT_EQ(key->WriteStringList(L"Folder", {L"x"}), XP_OK);
    // The count alone decides where the list ends. Folder1 and Folder2 are still stored but are
    // not part of the list now.
    EXPECT_EQ(key->ReadStringList(L"Folder", {}), std::vector<XpString>{L"x"});
    EXPECT_EQ(key->ReadString(L"Folder2", L""), XpString(L"c"));

    // A count of 3 with two entries: the third comes from the defaults.
    ASSERT_EQ(key->WriteDword(L"FolderCount", 3), XP_OK);
    ASSERT_EQ(XpRegistry::DeleteValue(L"Lists\\Folder2", kUser), XP_OK);
    // Folder1 is the old "b" left by the first list, which the larger count brings back. Folder2
    // was deleted, so position 2 falls back to "d2".
    EXPECT_EQ(key->ReadStringList(L"Folder", defaults), (std::vector<XpString>{L"x", L"b", L"d2"}));
    // With a single default there is none for position 2, which therefore comes back as an empty
    // string.
    EXPECT_EQ(key->ReadStringList(L"Folder", {L"y"}), (std::vector<XpString>{L"x", L"b", L""}));

    // An entry of another type counts as missing; a damaged count stays bounded.
    ASSERT_EQ(key->WriteDword(L"Folder1", 5), XP_OK);
    EXPECT_EQ(key->ReadStringList(L"Folder", defaults),
              (std::vector<XpString>{L"x", L"d1", L"d2"}));
    ASSERT_EQ(key->WriteDword(L"FolderCount", 0xFFFFFFFF), XP_OK);
    // The count read from the file is capped at 65536, so a bad number cannot ask for four
    // thousand million entries. Positions without an entry or a default are filled with empty
    // strings.
    EXPECT_EQ(key->ReadStringList(L"Folder", {}).size(), 65536u);
}

// ---- Enumeration -----------------------------------------------------------

TEST_F(XpRegistryTest, EnumerationSortsKeysAndKeepsValueOrder)
{
    // One character longer than the longest key name the hive accepts, but the hive does not
    // refuse it as a value name. The limit met here is that of the enumeration.
    const std::string longName(256, 'n');
    // The subkeys stand out of order in the file and differ in case, so that sorting can be told
    // from file order. alpha has a subkey of its own, which must not appear in the listing of E.
    WriteUserHive("[HKEY_CURRENT_USER\\E]\n"
                  "\"zeta\"=dword:00000001\n\"Alpha\"=dword:00000001\n\"" +
                  longName +
                  "\"=dword:00000001\n\"after\"=dword:00000001\n"
                  "[HKEY_CURRENT_USER\\E\\beta]\n[HKEY_CURRENT_USER\\E\\Gamma]\n"
                  "[HKEY_CURRENT_USER\\E\\alpha]\n[HKEY_CURRENT_USER\\E\\alpha\\deep]\n");
    const KeyPtr key = OpenKey(L"E", kUser, kRead);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->EnumSubKeys(), (std::vector<XpString>{L"alpha", L"beta", L"Gamma"}));
    // A name that would not fit the enumeration buffer ends the list.
    EXPECT_EQ(key->EnumValueNames(), (std::vector<XpString>{L"zeta", L"Alpha"}));
}

// ---- The machine hive ------------------------------------------------------

TEST_F(XpRegistryTest, MachineHiveIsReadOnlyAndUsedOnlyWhenTrusted)
{
    // The hive is planted as a file, because the write calls refuse this root.
    WriteFile(MachineHive(), "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\M]\n\"v\"=\"machine\"\n");
    ::chmod(MachineHive().c_str(), 0644);
    const KeyPtr key = OpenKey(L"Software/M", kMachine, kRead);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->ReadString(L"v", L""), XpString(L"machine"));
    // Root 7 leads to the user hive, which has no such key; that is why the open fails although
    // machine.reg holds one.
    EXPECT_EQ(OpenKey(L"Software/M", 7, kRead), nullptr) << "every root but 1 is the user's";

    const std::string before = ReadFile(MachineHive());
    // The key exists and could be read, but asking for the write bit as well refuses the whole
    // open instead of falling back to reading.
    EXPECT_EQ(OpenKey(L"Software/M", kMachine, kReadWrite), nullptr);
    EXPECT_EQ(OpenKey(L"Software/New", kMachine, kWrite), nullptr);
    EXPECT_EQ(XpRegistry::DeleteKey(L"Software\\M", kMachine), XP_E_FAIL);
    EXPECT_EQ(XpRegistry::DeleteValue(L"Software\\M\\v", kMachine), XP_E_FAIL);
    EXPECT_EQ(ReadFile(MachineHive()), before);

    const struct
    {
        const char* why;
        fs::perms folder;
        fs::perms file;
    } untrusted[] = {
        {"file writable by others", fs::perms::owner_all, fs::perms(0666)},
        {"file writable by the group", fs::perms::owner_all, fs::perms(0664)},
        {"folder writable by others", fs::perms(0777), fs::perms(0644)},
    };
    for (const auto& c : untrusted) {
        fs::permissions(m_dir, c.folder);
        fs::permissions(MachineHive(), c.file);
        // The handle was opened while the modes were accepted, so the default here shows that the
        // check is repeated on reading and not made once at opening.
        EXPECT_EQ(key->ReadString(L"v", L"dflt"), XpString(L"dflt")) << c.why;
        EXPECT_EQ(OpenKey(L"Software/M", kMachine, kRead), nullptr) << c.why;
    }
    fs::permissions(m_dir, fs::perms::owner_all);
    fs::permissions(MachineHive(), fs::perms(0644));
    // With the modes restored the same handle answers again; it need not be reopened.
    EXPECT_EQ(key->ReadString(L"v", L"dflt"), XpString(L"machine"));
}

TEST_F(XpRegistryTest, TheBuildWritesTheSuitesInstallationData)
{
    ::setenv("LUMAROO_REGISTRY_DIR", LUMAROO_SUITE_DIR "/etc", 1);
    // From here on the machine root is the hive that the build put into the suite's etc folder,
    // not one in the temporary folder.
    XpEnvironment::RefreshForTests();
    const XpString suiteKey = L"Software\\Vexa Corporation\\Lumaroo";
    const KeyPtr suite = OpenKey(suiteKey, kMachine, kRead);
    ASSERT_NE(suite, nullptr) << "machine.reg of the build is missing or not trusted";
    // The suite records its own location, which must be the folder the tests were built against.
    EXPECT_EQ(Utf8(suite->ReadString(L"InstalledLocation", L"")), LUMAROO_SUITE_DIR);

    const struct
    {
        const wchar_t* component;
        const char* folder;
        const char* exe;
    } components[] = {
        {L"Importer\\DCF", LUMAROO_SUITE_DIR "/Importer", "LMRDCFImporter"},
        {L"Browser", LUMAROO_SUITE_DIR "/Browser", "LMRBrowser"},
    };
    for (const auto& c : components) {
        const KeyPtr component = OpenKey(suiteKey + L"\\" + c.component, kMachine, kRead);
        ASSERT_NE(component, nullptr) << c.exe;
        // A component's data lies one level deeper, under a subkey named by this value. Reading it
        // is therefore two steps: first the version, then the subkey of that name.
        const XpString version = component->ReadString(L"CurrentVersion", L"");
        // Checked first because the version serves as the name of the subkey opened next.
        ASSERT_FALSE(version.IsEmpty()) << c.exe;
        const KeyPtr installed(XpRegistry::CreateSubKey(component.get(), version, kRead));
        ASSERT_NE(installed, nullptr) << c.exe;
        EXPECT_EQ(Utf8(installed->ReadString(L"InstalledLocation", L"")), c.folder);
        EXPECT_EQ(Utf8(installed->ReadString(L"ExeName", L"")), c.exe);
    }
    // Recorded paths are of use only if the build has made the folders as well.
    EXPECT_TRUE(fs::is_directory(LUMAROO_SUITE_DIR "/Importer"));
    EXPECT_TRUE(fs::is_directory(LUMAROO_SUITE_DIR "/Shared2"));
}

TEST_F(XpRegistryTest, HivesLiveInTheSuiteAndTheUsersConfigFolder)
{
    ::unsetenv("LUMAROO_REGISTRY_DIR");
    XpEnvironment::RefreshForTests();
    // With no folder set, the machine hive is found from the running program: for /suite/bin/test,
    // two steps up and then etc/machine.reg give /suite/etc/machine.reg.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(XpRegistryStore::HivePath(XpRegistryRoot::LocalMachine),
              (exe.parent_path().parent_path() / "etc/machine.reg").string());

    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    // The user hive follows XDG_CONFIG_HOME, which points to a folder that does not exist yet.
    XpEnvironment::RefreshForTests();
    const std::string userHive = (m_dir / "config/Vexa Corporation/Lumaroo/user.reg").string();
    EXPECT_EQ(XpRegistryStore::HivePath(XpRegistryRoot::CurrentUser), userHive);
    const KeyPtr key = OpenKey(L"Software/X", kUser, kReadWrite);
    ASSERT_NE(key, nullptr) << "the first write makes the folders";
    EXPECT_TRUE(fs::is_regular_file(userHive));

    const char* home = std::getenv("HOME");
    // Copied before setenv is called, since that may invalidate the pointer getenv returned.
    const std::string savedHome = home ? home : "";
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", m_dir.c_str(), 1);
    XpEnvironment::RefreshForTests();
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config under HOME.
    EXPECT_EQ(XpRegistryStore::HivePath(XpRegistryRoot::CurrentUser),
              (m_dir / ".config/Vexa Corporation/Lumaroo/user.reg").string());
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", savedHome.c_str(), 1);
    XpEnvironment::RefreshForTests();
}

// ---- Damaged hives ---------------------------------------------------------

TEST_F(XpRegistryTest, ADamagedHiveIsNeverOverwritten)
{
    const KeyPtr key = OpenKey(L"Software/Keep", kUser, kReadWrite);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->WriteDword(L"v", 5), XP_OK);

    // Adds 12 characters, a quote and "half a line", which make the hive unparsable. The mending
    // step further down cuts the same 12 off again, so the two have to change together.
    const std::string damaged = ReadFile(UserHive()) + "\"half a line";
    WriteFile(UserHive(), damaged);
    // The value is still readable in the text, but a hive that does not parse as a whole yields no
    // values.
    EXPECT_EQ(key->ReadDword(L"v", 77), 77u);
    // Saving rewrites the whole hive, so going on from an empty tree here would wipe out what the
    // file still holds.
    EXPECT_EQ(key->WriteDword(L"w", 1), XP_E_FAIL);
    EXPECT_EQ(key->WriteStringList(L"l", {L"a"}), XP_E_FAIL);
    EXPECT_EQ(OpenKey(L"Software/Keep", kUser, kReadWrite), nullptr);
    EXPECT_EQ(OpenKey(L"Software/Other", kUser, kWrite), nullptr);
    EXPECT_EQ(OpenKey(L"Software/Keep", kUser, kRead), nullptr);
    EXPECT_EQ(XpRegistry::DeleteKey(L"Software\\Keep", kUser), XP_E_FAIL);
    // Compared in full after the refused writes, opens and deletion, to show that not a byte was
    // touched.
    EXPECT_EQ(ReadFile(UserHive()), damaged);
    // A refused write must not leave a temporary file either; lock files may stay.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_TRUE(entry.path() == UserHive() || entry.path().extension() == ".lock")
            << "left behind: " << entry.path();

    // Mended by hand, the hive is used again.
    WriteFile(UserHive(), damaged.substr(0, damaged.size() - 12));
    // The handle opened before the damage works again without being reopened.
    EXPECT_EQ(key->ReadDword(L"v", 77), 5u);
    EXPECT_EQ(key->WriteDword(L"w", 1), XP_OK);
}

// Reads accept a hive of up to 16 MiB; a write that would go past that is
// refused rather than making every setting unreadable.
TEST_F(XpRegistryTest, AWriteThatWouldOutgrowTheHiveIsRefused)
{
    constexpr size_t kLimit = 16 * 1024 * 1024;
    const KeyPtr key = OpenKey(L"Software/Cap", kUser, kReadWrite);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->WriteDword(L"keep", 5), XP_OK);
    ASSERT_EQ(key->WriteString(L"last", L"x"), XP_OK);
    // Serves as the baseline twice: as the content that must survive refused writes and as the
    // length that fill counts from. Each "c" adds one byte and the "x" goes away, so with a
    // baseline of 100 bytes a target of 110 needs 110 - 100 + 1 = 11 characters.
    const std::string small = ReadFile(UserHive());
    // A text of n characters in place of "x" makes the hive this long.
    const auto fill = [&](size_t hiveSize) { return XpString(std::wstring(hiveSize - small.size() + 1, L'c')); };

    const struct
    {
        const char* what;
        std::function<XpResult()> write;
    } refused[] = {
        {"one byte past the limit", [&] { return key->WriteString(L"last", fill(kLimit + 1)); }},
        {"a long list of paths",
         [&] {
             // No single entry is too large, but 17 of them at just over 1 MiB each pass 16 MiB
             // together. The list has to be refused as a whole, without leaving a count or its
             // first entries behind.
             const XpString path(L"/media/card/DCIM/" + std::wstring(1024 * 1024, L'p') + L".JPG");
             return key->WriteStringList(L"Paths", std::vector<XpString>(17, path));
         }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.write(), XP_E_FAIL);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of hive text.
        EXPECT_TRUE(ReadFile(UserHive()) == small) << "the hive changed";
        EXPECT_EQ(key->ReadDword(L"keep", 77), 5u);
    }

    // A hive of exactly the limit is written and read; growing it further
    // is refused, shrinking it is not.
    ASSERT_EQ(key->WriteString(L"last", fill(kLimit)), XP_OK);
    // The limit itself is allowed; one byte more is not.
    EXPECT_EQ(fs::file_size(UserHive()), kLimit);
    EXPECT_EQ(key->ReadDword(L"keep", 77), 5u);
    EXPECT_EQ(key->WriteDword(L"more", 1), XP_E_FAIL);
    EXPECT_EQ(fs::file_size(UserHive()), kLimit);
    // What counts is the size after the write, so a full hive can still be made smaller and used
    // normally afterwards.
    ASSERT_EQ(key->WriteString(L"last", L"small again"), XP_OK);
    ASSERT_EQ(key->WriteDword(L"keep", 6), XP_OK);
    EXPECT_EQ(key->ReadDword(L"keep", 77), 6u);
    EXPECT_EQ(key->ReadString(L"last", L""), XpString(L"small again"));
}

TEST_F(XpRegistryTest, AHiveThatCannotBeReadIsNotReplaced)
{
    // A folder in place of the file stands for a hive that exists but cannot be read. That must
    // not be taken for a missing hive, which a write would be free to create.
    fs::create_directory(UserHive());
    EXPECT_EQ(OpenKey(L"Software/X", kUser, kWrite), nullptr);
    EXPECT_TRUE(fs::is_directory(UserHive()));
}

// ---- Several processes -----------------------------------------------------

// Runs `body` in a child process; true when it exited with 0.
template <typename F> pid_t Spawn(F body)
{
    // Returns the process id at once; the result of the body is known when Reap has waited for it.
    // A failed fork gives -1, which Reap reports as false.
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it does not return into the test and run TearDown, which
    // would delete the folder under the parent.
    if (pid == 0)
        ::_exit(body() ? 0 : 1);
    return pid;
}

bool Reap(pid_t pid)
{
    int status = 0;
    // The check for a positive id matters because waitpid takes -1 to mean any child. A child
    // killed by a signal counts as failed, like one with a non-zero exit code.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(XpRegistryTest, AHiveWrittenByOneProcessIsReadByAnother)
{
    const KeyPtr key = OpenKey(L"Software/Shared", kUser, kReadWrite);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->WriteDword(L"n", 1), XP_OK);
    // Reads once before the child writes, so that an answer kept from this read would show up
    // below as a stale 1.
    EXPECT_EQ(key->ReadDword(L"n", 0), 1u);

    // Same size, written within the same clock tick: still seen.
    ASSERT_TRUE(Reap(Spawn([] {
        // The child opens a handle of its own; the environment it inherits leads it to the same
        // folder. It answers through its exit code, as a failed EXPECT in a child would not reach
        // the parent.
        const KeyPtr child = OpenKey(L"Software/Shared", kUser, kReadWrite);
        return child && child->WriteDword(L"n", 2) == XP_OK &&
               child->WriteString(L"from", L"child") == XP_OK;
    })));
    EXPECT_EQ(key->ReadDword(L"n", 0), 2u);
    EXPECT_EQ(key->ReadString(L"from", L""), XpString(L"child"));

    // Now the other way round: the parent writes and a new process reads.
    ASSERT_EQ(key->WriteDword(L"n", 3), XP_OK);
    ASSERT_TRUE(Reap(Spawn([] {
        const KeyPtr child = OpenKey(L"Software/Shared", kUser, kRead);
        return child && child->ReadDword(L"n", 0) == 3;
    })));
}

TEST_F(XpRegistryTest, ConcurrentWritersKeepEachOthersValues)
{
    constexpr int kWrites = 40;
    // A pipe that nobody writes to. Both children block on reading it until its last write end is
    // closed, which starts them together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    auto writer = [&](const wchar_t* prefix) {
        return Spawn([&, prefix] {
            ::close(gate[1]);
            char c;
            // The result 0 means end of file, the start signal. It can come only once the child
            // has closed its own copy of the write end too, which is why that happens first.
            if (::read(gate[0], &c, 1) != 0)
                return false;
            // Both children ask for the same missing key, so its creation is part of the race.
            const KeyPtr key = OpenKey(L"Software/Race", kUser, kReadWrite);
            bool ok = key != nullptr;
            for (int i = 0; ok && i < kWrites; ++i) {
                XpString name;
                name.Format(L"%s%d", prefix, i);
                // Each round stores one more number and replaces the writer's list with one entry,
                // the current name. Every save rewrites the hive they share, so a writer working
                // from an old copy would drop values of the other.
                ok = key->WriteDword(name, static_cast<uint32_t>(i)) == XP_OK &&
                     key->WriteStringList(XpString(prefix) + L"List", {name}) == XP_OK;
            }
            return ok;
        });
    };
    const pid_t a = writer(L"a");
    const pid_t b = writer(L"b");
    ::close(gate[0]);
    ::close(gate[1]); // opens the gate for both at once
    // Both have to finish before the hive is read, or the checks would see it half filled.
    ASSERT_TRUE(Reap(a));
    ASSERT_TRUE(Reap(b));

    const KeyPtr key = OpenKey(L"Software/Race", kUser, kRead);
    ASSERT_NE(key, nullptr);
    for (const wchar_t* prefix : {L"a", L"b"}) {
        for (int i = 0; i < kWrites; ++i) {
            XpString name;
            name.Format(L"%s%d", prefix, i);
            // The default 777 lies outside the stored range of 0 to 39, so a lost value cannot
            // pass for a stored one.
            EXPECT_EQ(key->ReadDword(name, 777), static_cast<uint32_t>(i)) << Utf8(name);
        }
        // The last round leaves a list of one entry, "a39" or "b39".
        XpString last;
        last.Format(L"%s%d", prefix, kWrites - 1);
        EXPECT_EQ(key->ReadStringList(XpString(prefix) + L"List", {}), std::vector<XpString>{last});
    }
}

// Writers killed before their rename leave hidden temporaries; the next
// write, under the hive lock, removes those of its own hive only, and never
// a file of the user's that merely looks alike.
TEST_F(XpRegistryTest, WritesRemoveLeftoversOfKilledWriters)
{
    WriteUserHive("");
    // The names that may be removed: a dot, the hive's name, ".lmr-" and six more characters.
    const std::vector<std::string> leftovers = {".user.reg.lmr-AAAAAA", ".user.reg.lmr-b1b1b1"};
    // Near misses: two lack the leading dot and the ".lmr-" part, one has five characters at the
    // end instead of six, and one belongs to the machine hive.
    const std::vector<std::string> kept = {"user.reg.backup", "user.reg.XXXXXX", ".user.reg.lmr-short",
                                           ".machine.reg.lmr-AAAAAA"};
    for (const std::string& name : leftovers)
        WriteFile(m_dir / name, "old hive");
    for (const std::string& name : kept)
        WriteFile(m_dir / name, "mine");
    const KeyPtr key = OpenKey(kKey, kUser, kReadWrite);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->WriteDword(L"Value", 7), XP_OK);
    EXPECT_EQ(key->ReadDword(L"Value", 0), 7u);
    for (const std::string& name : leftovers)
        EXPECT_FALSE(fs::exists(m_dir / name)) << name;
    // Compares the content too, so a file that was replaced or emptied would not pass as kept.
    for (const std::string& name : kept)
        EXPECT_EQ(ReadFile(m_dir / name), "mine") << name;
}

} // namespace
