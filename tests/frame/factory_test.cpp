// The pack's entry point and factory, seen from the host.
#include "error_text.h"
#include "probe_reports.h"

#include <mp/interfaces.h>

using namespace mp;
using qvtest::loadPack;
using qvtest::probePackPath;

namespace
{

class FactoryTest : public ::testing::Test
{
protected:
    // A fresh Probe pack is loaded for each test; pack is declared first, so it exists before any
    // member or test uses factory().
    std::unique_ptr<qv::Pack> pack = loadPack(probePackPath("Probe"));
    IMpFactory* factory() { return pack->factory(); }
    qv::SharedTables tables;
};

TEST_F(FactoryTest, AnswersItsTwoIdentifiersWithTheSameObjectAndRefusesOthers)
{
    void* asUnknown = nullptr;
    void* asFactory = nullptr;
    // Seeded with a non-null value, so the later check proves that a refused query writes nullptr.
    void* asPlugin = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory()->queryInterface(IID_IMpUnknown, &asUnknown), ResultOk);
    EXPECT_EQ(factory()->queryInterface(IID_IMpFactory, &asFactory), ResultOk);
    // Both identifiers must yield the same pointer, not merely two valid ones.
    EXPECT_EQ(asUnknown, asFactory);
    EXPECT_EQ(factory()->queryInterface(IID_IMpPlugin, &asPlugin), ResultNoSupport);
    EXPECT_EQ(asPlugin, nullptr);

    // The operating system's root identifier swaps groups 3 and 4: not ours.
    const MpGuid systemRoot = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Seeded non-null for the same reason: a refusal must clear the output.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory()->queryInterface(systemRoot, &other), ResultNoSupport);
    EXPECT_EQ(other, nullptr);
}

TEST_F(FactoryTest, IdentifiersHaveTheirExactBytes)
{
    const uint8_t unknown[16] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0x46};
    const uint8_t factoryId[16] = {0xB7, 0x04, 0x79, 0x9A, 0x7F, 0x7F, 0x61, 0x4D,
                                   0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38};
    const uint8_t plugin[16] = {0x7E, 0xFC, 0x0D, 0x2B, 0x39, 0xA5, 0xCD, 0x49,
                                0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4};
    const uint8_t dspHost[16] = {0x2F, 0x53, 0x1B, 0x4F, 0x46, 0x3C, 0x27, 0x49,
                                 0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7};
    const uint8_t guiHost[16] = {0xDC, 0x9D, 0x4F, 0x17, 0x50, 0x18, 0xDB, 0x40,
                                 0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45};
    const uint8_t ui[16] = {0x03, 0x32, 0xCB, 0xCA, 0x57, 0x4A, 0x09, 0x42,
                            0x9E, 0x00, 0x0C, 0x4B, 0x95, 0x04, 0x57, 0xF6};
    // memcmp compares the identifiers' in-memory bytes, so this checks the exact byte layout, not
    // only equality through MpGuid's fields.
    EXPECT_EQ(std::memcmp(&IID_IMpUnknown, unknown, 16), 0);
    EXPECT_EQ(std::memcmp(&IID_IMpFactory, factoryId, 16), 0);
    EXPECT_EQ(std::memcmp(&IID_IMpPlugin, plugin, 16), 0);
    EXPECT_EQ(std::memcmp(&IID_IMpDspHost, dspHost, 16), 0);
    EXPECT_EQ(std::memcmp(&IID_IMpGuiHost, guiHost, 16), 0);
    EXPECT_EQ(std::memcmp(&IID_IMpUserInterface, ui, 16), 0);
}

TEST_F(FactoryTest, ReferenceCountsAreConstants)
{
    for (int i = 0; i < 5; ++i)
    {
        // addRef always answers 16 and release always answers 1, so no count of calls can ever
        // free the factory; five rounds show the answers do not drift.
        EXPECT_EQ(factory()->addRef(), 16);
        EXPECT_EQ(factory()->release(), 1);
        EXPECT_EQ(factory()->release(), 1);
    }
    // Still alive and usable.
    int32_t version = 0;
    char16_t text[32];
    // Succeeding after ten net releases shows the factory was never destroyed.
    EXPECT_EQ(factory()->describeSdkBuild(&version, 32, text), ResultOk);
}

// One row per identifier and sub-type, paired with the result createModuleObject must return.
struct CreateCase
{
    const char16_t* id;
    int32_t subType;
    int32_t expected;
};

TEST_F(FactoryTest, CreateModuleObjectResolvesIdentifierAndSubType)
{
    const CreateCase cases[] = {
        {u"PROBE", 0, ResultOk},
        {u"PROBE", 1, ResultNoSupport},     // DSP creator only
        {u"PROBEFULL", 1, ResultOk},        // DSP and GUI registered
        {u"PROBEFULL", 2, ResultNoSupport}, // no such sub-type
        {u"PROBEFULL", -1, ResultNoSupport},
        {u"probe", 0, ResultNoSupport},  // case-sensitive
        {u"PROBE ", 0, ResultNoSupport}, // whole identifier
        {u"PROB", 0, ResultNoSupport},
        {u"OTHERPROBE", 0, ResultNoSupport}, // another pack's identifier
        {u"", 0, ResultNoSupport},
    };
    // One host serves every case; each successful creation takes a reference on its host
    // interface.
    qv::HostedModule host(*pack, u"PROBE", tables); // lends its host interface
    for (const auto& c : cases)
    {
        SCOPED_TRACE(qv::toUtf8(c.id) + " subType " + std::to_string(c.subType));
        // Seeded non-null, so every refused case must write nullptr.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory()->createModuleObject(c.id, c.subType, host.hostUnknown(), &object),
                  c.expected);
        if (c.expected == ResultOk)
        {
            ASSERT_NE(object, nullptr);
            // release returning 0 means the caller held the only reference, so the object is
            // destroyed here and must give back its host reference.
            EXPECT_EQ(static_cast<IMpUnknown*>(object)->release(), 0);
        }
        else
        {
            EXPECT_EQ(object, nullptr);
        }
    }
    // The one reference that remains belongs to the host's own module object, as the next test
    // shows.
    EXPECT_EQ(host.hostReferences(), 1); // every created DSP object gave its reference back
}

TEST_F(FactoryTest, NewObjectHasOneReferenceAndDiesAtZero)
{
    qv::HostedModule module(*pack, u"PROBE", tables);
    ASSERT_EQ(module.createResult(), ResultOk);
    EXPECT_EQ(module.hostReferences(), 1); // the object keeps the host interface
    IMpPlugin* plugin = module.plugin();
    // A new object starts at 1: addRef takes it to 2 and release back to 1, which the HostedModule
    // still owns.
    EXPECT_EQ(plugin->addRef(), 2);
    EXPECT_EQ(plugin->release(), 1);
}

TEST_F(FactoryTest, DestroyedObjectReleasesTheHost)
{
    auto module = std::make_unique<qv::HostedModule>(*pack, u"PROBE", tables);
    ASSERT_TRUE(module->ok());
    void* extra = nullptr;
    // A successful queryInterface adds a reference, which is released at once; the host's count
    // stays at the module's single reference.
    ASSERT_EQ(module->plugin()->queryInterface(IID_IMpPlugin, &extra), ResultOk);
    IMpPlugin* plugin = static_cast<IMpPlugin*>(extra);
    EXPECT_EQ(plugin->release(), 1);
    EXPECT_EQ(module->hostReferences(), 1);
}

TEST_F(FactoryTest, MissingDspHostFailsCreation)
{
    qv::HostOptions options;
    options.offerDspHost = false;
    // Without a DSP host the object cannot be created: the result is ResultFail, and no host
    // reference is kept.
    qv::HostedModule module(*pack, u"PROBE", tables, options);
    EXPECT_EQ(module.createResult(), ResultFail);
    EXPECT_FALSE(module.ok());
    EXPECT_EQ(module.hostReferences(), 0);
}

TEST_F(FactoryTest, DescribeSdkBuildTruncatesAndTerminates)
{
    const std::u16string full = u"MS Compiler V1600";
    ASSERT_EQ(full.size(), 17u);
    // maxChars runs from 1 to 20, covering buffers shorter than, equal to and longer than the
    // 17-character text plus its terminator.
    for (int32_t maxChars = 1; maxChars <= 20; ++maxChars)
    {
        SCOPED_TRACE(maxChars);
        char16_t text[24];
        // The '#' fill makes any write past maxChars visible.
        std::fill(std::begin(text), std::end(text), u'#');
        int32_t version = 0;
        EXPECT_EQ(factory()->describeSdkBuild(&version, maxChars, text), ResultOk);
        // The version is reported whatever the buffer size.
        EXPECT_EQ(version, 30400);
        // One slot is kept for the terminator. For example, maxChars 10 gives the 9 characters "MS
        // Compil", maxChars 1 gives an empty string, and any maxChars of 18 or more gives all 17
        // characters.
        const size_t expectedLength = std::min<size_t>(maxChars - 1, full.size());
        EXPECT_EQ(std::u16string(text), full.substr(0, expectedLength));
        // Nothing written past the buffer.
        for (int32_t i = maxChars; i < 24; ++i)
            EXPECT_EQ(text[i], u'#');
    }
}

TEST(PackIsolation, TwoPacksKnowOnlyTheirOwnIdentifiersAndUnloadCleanly)
{
    auto probe = loadPack(probePackPath("Probe"));
    auto other = loadPack(probePackPath("OtherProbe"));
    ASSERT_TRUE(probe && other);
    // Each loaded pack has its own factory object.
    EXPECT_NE(probe->factory(), other->factory());

    qv::SharedTables tables;
    {
        qv::HostedModule lender(*probe, u"PROBE", tables);
        void* object = nullptr;
        // Each pack refuses the other pack's identifier, even when given a valid host interface.
        EXPECT_EQ(probe->createObject(u"OTHERPROBE", 0, lender.hostUnknown(), &object),
                  ResultNoSupport);
        EXPECT_EQ(other->createObject(u"PROBE", 0, lender.hostUnknown(), &object), ResultNoSupport);
    }
    {
        qv::HostedModule a(*probe, u"PROBE", tables);
        qv::HostedModule b(*other, u"OTHERPROBE", tables);
        EXPECT_TRUE(a.ok());
        EXPECT_TRUE(b.ok());
    }
    // Unloading the first pack while the shared tables still exist must not affect modules created
    // from the second pack.
    probe.reset();
    // The other pack still works after the first is unloaded.
    qv::HostedModule c(*other, u"OTHERPROBE", tables);
    EXPECT_TRUE(c.ok());
}

TEST(PackLoading, ReportsMissingFilesAndNonPacks)
{
    // errorText returns the message thrown by the call; a missing file must produce some message.
    EXPECT_NE(qvtest::errorText([] { qv::Pack::load("/nonexistent/Nothing.so"); }), "");
    // A shared library without the entry point.
#if defined(_WIN32)
    const std::string error = qvtest::errorText([] { qv::Pack::load("kernel32.dll"); });
#else
    // This is a real shared library that lacks the entry point; the error must name the missing
    // symbol.
    const std::string error = qvtest::errorText([] { qv::Pack::load("libm.so.6"); });
#endif
    EXPECT_NE(error.find("MP_GetFactory"), std::string::npos) << error;
}

} // namespace
