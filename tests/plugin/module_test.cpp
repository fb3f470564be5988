// The module as a host sees it: exports, factory, class record, the
// description in the bundle, and instance creation.
#include "tests/plugin/plugin_fixture.h"

#include "tests/common/dynamic_tls.h"

#include <nlohmann/json.hpp>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace zel::oneknob::test {
namespace {

// Names of the symbols the shared object defines in its dynamic table.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    // A file that cannot be opened reads as empty and gives an empty set, so the export check
    // fails instead of passing unnoticed.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) {
        return names;
    }
    Elf64_Ehdr eh;
    // Headers and symbols are copied out rather than cast in place, since nothing guarantees that
    // their offsets in a char buffer are suitably aligned.
    std::memcpy(&eh, file.data(), sizeof eh);
    for (int i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        if (sh.sh_type != SHT_DYNSYM) {
            continue;
        }
        Elf64_Shdr strtab;
        // For a dynamic symbol table, sh_link is the index of the section that holds its names.
        std::memcpy(&strtab, file.data() + eh.e_shoff + sh.sh_link * sizeof strtab, sizeof strtab);
        for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
            // Undefined entries are imports from other libraries, and name offset 0 means no name,
            // as in the table's reserved first entry. Neither is an export.
            if (sym.st_shndx != SHN_UNDEF && sym.st_name != 0) {
                // The file was read, not mapped by the loader, so names are found by file offset.
                // Each one ends at its NUL.
                names.insert(file.data() + strtab.sh_offset + sym.st_name);
            }
        }
    }
    return names;
}

TEST(Module, ExportsOnlyTheThreeEntryPoints) {
    // Comparing whole sets catches both a missing entry point and any extra symbol that slips out
    // of the library.
    const auto names = definedDynamicSymbols(Module::libraryPath(bundlePath()));
    EXPECT_EQ(names, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}

#ifdef ZEL_TEST_MODULE_HOST
// This program links the bundle's libraries (zel_module_host), so none of
// them is left with a dynamic thread-local block, whose bounds the sanitizer
// runtime can only guess.
TEST(Module, LibrariesKeepTheirThreadLocalDataInStaticTls) {
    // Creating the instance makes sure the bundle is loaded before the libraries are examined.
    Instance inst = makeInstance();
    for (const std::string& name : zel::test::librariesWithDynamicTls()) {
        ADD_FAILURE() << name << " keeps its thread-local data in a dynamic block";
    }
}
#endif

TEST(Module, FactoryInformation) {
    const PFactoryInfo& info = sharedModule().factoryInfo();
    EXPECT_STREQ(info.vendor, "Zelvane");
    EXPECT_STREQ(info.url, "https://zelvane.example");
    EXPECT_STREQ(info.email, "");
    // Equality, not a bit test: any further flag would fail.
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
}

TEST(Module, OneAudioEffectClass) {
    const auto& classes = sharedModule().classes();
    ASSERT_EQ(classes.size(), 1u);
    const ClassInfo& c = classes[0];
    EXPECT_EQ(c.cardinality, kManyInstances);
    EXPECT_EQ(c.category, "Audio Module Class");
    EXPECT_EQ(c.name, "ZEL Brennic");
    EXPECT_EQ(c.classFlags, 0u);
    EXPECT_EQ(c.subCategories, "Fx|Dynamics");
    // The class names no vendor of its own, which leaves the one in the factory record to apply.
    EXPECT_EQ(c.vendor, "");
    EXPECT_EQ(c.version, "2.0.0");
    EXPECT_EQ(c.sdkVersion, "VST 3.8.1");
    EXPECT_EQ(c.unicodeName, u"ZEL Brennic");
    EXPECT_EQ(c.cid, kEffectClassId);
}

// Each call must return the same object with one more reference for the caller. If the module held
// a single reference, refs would be 4 after two calls and addRef(), and the releases would return
// 3, 2 and 1.
TEST(Module, GetPluginFactoryTwiceGivesTheSameFactory) {
    using GetFactory = IPluginFactory* (*)();
    auto get = reinterpret_cast<GetFactory>(sharedModule().symbol("GetPluginFactory"));
    ASSERT_NE(get, nullptr);
    IPluginFactory* first = get();
    IPluginFactory* second = get();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, sharedModule().factory());
    const uint32 refs = first->addRef();
    EXPECT_EQ(first->release(), refs - 1);
    EXPECT_EQ(second->release(), refs - 2);
    EXPECT_EQ(first->release(), refs - 3);
    // The three references taken here are paid back, so this call relies on the one the shared
    // module still holds.
    EXPECT_EQ(first->countClasses(), 1);
}

TEST(Module, CreateInstanceHandsOutTheEffectInterfaces) {
    const Module& m = sharedModule();
    auto component = m.create<IComponent>(kEffectClassId);
    ASSERT_TRUE(component);
    // One object is component, processor and controller at once, so both other interfaces are
    // reached from the component. With no separate controller to link up, it offers no connection
    // point.
    EXPECT_TRUE(queryInterfaceOf<IAudioProcessor>(component.get()));
    EXPECT_TRUE(queryInterfaceOf<IEditController>(component.get()));
    EXPECT_FALSE(queryInterfaceOf<IConnectionPoint>(component.get()));
    // Starts as success so that the check below proves the failed creation really reported an
    // error.
    tresult r = kResultOk;
    auto none = m.create<IComponent>(Uid(1, 2, 3, 4), &r);
    EXPECT_FALSE(none);
    EXPECT_NE(r, kResultOk);
}

// The JSON file repeats what the factory reports, so a change to name, version, class ID or flags
// has to be made in both places.
TEST(Module, DescriptionMatchesTheFactory) {
    std::ifstream in(bundlePath() + "/Contents/Resources/moduleinfo.json");
    ASSERT_TRUE(in.good());
    const auto info = nlohmann::json::parse(in);
    EXPECT_EQ(info["Name"], "ZEL Brennic");
    EXPECT_EQ(info["Version"], "2.0.0");
    EXPECT_EQ(info["Factory Info"]["Vendor"], "Zelvane");
    EXPECT_EQ(info["Factory Info"]["URL"], sharedModule().factoryInfo().url);
    EXPECT_EQ(info["Factory Info"]["Flags"]["Unicode"], true);
    ASSERT_EQ(info["Classes"].size(), 1u);
    const auto& c = info["Classes"][0];
    std::string cid;
    for (int i = 0; i < 16; ++i) {
        char hex[3];
        // Two upper-case digits per byte, in storage order, give 32 in all. Without the cast a
        // signed byte 0xAB would print as FFFFFFAB and be cut to FF by the buffer.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(kEffectClassId.data[i]));
        cid += hex;
    }
    EXPECT_EQ(c["CID"], cid);
    EXPECT_EQ(c["Category"], "Audio Module Class");
    EXPECT_EQ(c["Name"], "ZEL Brennic");
    EXPECT_EQ(c["Version"], "2.0.0");
    EXPECT_EQ(c["SDKVersion"], "VST 3.8.1");
    // The factory joins these with a bar, as in Fx|Dynamics, while the description lists them
    // separately.
    EXPECT_EQ(c["Sub Categories"], (nlohmann::json{"Fx", "Dynamics"}));
    EXPECT_EQ(c["Class Flags"], 0);
    EXPECT_EQ(c["Cardinality"], kManyInstances);
}

TEST(Module, CreateViewMakesOnlyTheEditor) {
    Instance inst = makeInstance();
    IPlugView* view = inst.controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    // createView() hands its caller a reference, which has to be given back even though the view
    // is never attached.
    view->release();
    // The name must match exactly, including case; an empty or null name gives no view.
    EXPECT_EQ(inst.controller()->createView("Editor"), nullptr);
    EXPECT_EQ(inst.controller()->createView(""), nullptr);
    EXPECT_EQ(inst.controller()->createView(nullptr), nullptr);
}

TEST(Module, ParametersAsTheHostSeesThem) {
    Instance inst = makeInstance();
    IEditController* c = inst.controller();
    // Index and ID run opposite ways: index 0 is the amount with ID 1, index 1 is bypass with ID
    // 0. getParameterInfo() takes the index, the text and value calls further down take the ID.
    ASSERT_EQ(c->getParameterCount(), 2);
    ParameterInfo amount{};
    ParameterInfo bypass{};
    ASSERT_EQ(c->getParameterInfo(0, amount), kResultOk);
    ASSERT_EQ(c->getParameterInfo(1, bypass), kResultOk);
    // Index 2 is one past the end. The checks below read the same record, so the refused call must
    // also leave it unchanged.
    EXPECT_EQ(c->getParameterInfo(2, amount), kResultFalse);

    EXPECT_EQ(amount.id, 1u);
    EXPECT_EQ(std::u16string(amount.title), u"Brennic");
    EXPECT_EQ(std::u16string(amount.units), u"");
    // A step count of 0 means a continuous parameter; the 1 expected of bypass means two states.
    EXPECT_EQ(amount.stepCount, 0);
    EXPECT_EQ(amount.defaultNormalizedValue, 0.5);
    EXPECT_EQ(amount.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(amount.unitId, kRootUnitId);

    EXPECT_EQ(bypass.id, 0u);
    EXPECT_EQ(std::u16string(bypass.title), u"Bypass");
    EXPECT_EQ(bypass.stepCount, 1);
    EXPECT_EQ(bypass.defaultNormalizedValue, 0.0);
    EXPECT_EQ(bypass.flags,
              ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass | ParameterInfo::kIsList);

    String128 text{};
    ASSERT_EQ(c->getParamStringByValue(1, 0.5, text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"Auto");
    // The display runs from -100 to 100 around the middle: (2 * 0.123456 - 1) * 100 = -75.3088,
    // shown with one decimal. The exact middle reads as a word instead of 0.
    ASSERT_EQ(c->getParamStringByValue(1, 0.123456, text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"-75.3");
    ASSERT_EQ(c->getParamStringByValue(0, 1.0, text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"On");

    // Leading space, plus sign and percent sign are all accepted: (50 + 100) / 200 = 0.75. A
    // decimal comma, tried next, is not.
    std::u16string typed = u" +50 %";
    ParamValue v = 0.0;
    EXPECT_EQ(c->getParamValueByString(1, typed.data(), v), kResultOk);
    EXPECT_EQ(v, 0.75);
    std::u16string bad = u"5,5";
    EXPECT_EQ(c->getParamValueByString(1, bad.data(), v), kResultFalse);
    EXPECT_EQ(c->normalizedParamToPlain(1, 0.75), 50.0);
}

} // namespace
} // namespace zel::oneknob::test
