// End to end: the built plugin library, loaded from its file by the reference
// core host. The library keeps process-wide state (the logger and its targets,
// the allocation counters) once loaded, so the tests here either measure
// deltas, or run their scenario in a freshly started process (death tests in
// the "threadsafe" style re-execute this program for the one statement).
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <elf.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/core_host.h"
#include "tests/support/death_test.h"

namespace Tarvik::Host {
namespace {

constexpr const char* kShortName = "qor-queue-eligibility";
constexpr QeApiVersion kCore{18, 0, 0};

// Versions are compared and traced as text, so a failure shows 18.0.0 and not the bytes of a
// struct.
std::string versionText(const QeApiVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// Each test gets its own host with the library loaded but no module entered, and then either calls
// start() or enters with a version of its own choice.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests may
        // take a loaded library for granted.
        ASSERT_TRUE(host_.load(QE_PLUGIN_PATH, &error)) << error;
    }

    // Entry and init; null (with a test failure) when either fails.
    LoadedModule* start(QeApiVersion version = kCore) {
        std::string error;
        LoadedModule* module = host_.enter(version, &error);
        if (module == nullptr) {
            // An ASSERT returns without a value and cannot be used in a function that returns a
            // pointer. Callers therefore check for null themselves.
            ADD_FAILURE() << error;
            return nullptr;
        }
        EXPECT_TRUE(module->init());
        // Works off what is pending in the host after init, so that a test starts from a settled
        // module.
        host_.runPending();
        return module;
    }

    CoreHost host_;
};

TEST_F(PluginTest, CompatibleCoresGetEveryOutWordOfTheHandshake) {
    // The same version, a higher minor and a higher patch. All three get 18.0.0 back, so the
    // answer is the plugin's own version and not an echo of the core's.
    for (QeApiVersion version : {QeApiVersion{18, 0, 0}, {18, 3, 0}, {18, 0, 9}}) {
        SCOPED_TRACE(versionText(version));
        std::string error;
        LoadedModule* module = host_.enter(version, &error);
        ASSERT_NE(module, nullptr) << error;
        // Copied out: the handshake is packed, its words need not be aligned.
        const QePluginHandshake handshake = module->handshake();
        const QeApiVersion answered = handshake.apiVersion;
        const QePluginCallbacks* callbacks = handshake.callbacks;
        EXPECT_EQ(versionText(answered), "18.0.0");
        ASSERT_NE(callbacks, nullptr);
        // The unary plus makes a temporary copy of the member. The macro takes its arguments by
        // reference, and a reference must not be bound to a packed field that may be unaligned.
        EXPECT_NE(+callbacks->init, nullptr);
        EXPECT_NE(+callbacks->shutdown, nullptr);
        EXPECT_NE(+callbacks->getMemoryStats, nullptr);
        EXPECT_NE(+handshake.context, nullptr);
        ASSERT_NE(+handshake.shortName, nullptr);
        EXPECT_STREQ(+handshake.shortName, kShortName);
        ASSERT_NE(+handshake.description, nullptr);
        // Comparing with an empty list, instead of asking whether it is empty, makes a failure
        // print the problems themselves.
        EXPECT_EQ(module->description().problems, std::vector<std::string>{});
        EXPECT_TRUE(module->init());
        // Each module is shut down before the next one enters, so the three handshakes do not
        // overlap.
        module->shutdown();
    }
}

// Enters with version in a fresh process; does not return when the plugin
// refuses the core.
void enterOnly(QeApiVersion version) {
    {
        // The host sits in an inner block because std::exit does not destroy locals. Only leaving
        // the block runs its destructor before the process ends.
        CoreHost host;
        std::string error;
        if (!host.load(QE_PLUGIN_PATH, &error)) {
            std::fprintf(stderr, "load failed: %s\n", error.c_str());
            // The exit codes keep the outcomes apart: 2 when the library did not load, 3 when the
            // entry came back. A load failure therefore cannot pass for an accepted core.
            std::exit(2);
        }
        host.enter(version);
        std::fprintf(stderr, "the entry returned\n");
    }  // the host shuts the module down
    std::exit(3);
}

TEST(PluginDeathTest, IncompatibleCoresStopTheProcessWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The major number decides: 17.9.9 is refused in spite of its high minor and patch, and so is
    // 19.0.0. The last version has every bit of a 32-bit patch set and must still be accepted.
    for (QeApiVersion version : {QeApiVersion{17, 9, 9}, {19, 0, 0}, {18, 0, 0xFFFFFFFF}}) {
        SCOPED_TRACE(versionText(version));
        if (version.major == 18) {
            // A higher patch of the same major is compatible: the entry returns.
            EXPECT_EXIT(enterOnly(version), ::testing::ExitedWithCode(3), "the entry returned");
            continue;
        }
        // Registration logs go to the console targets: nothing has replaced them yet.
        EXPECT_EXIT(enterOnly(version), Testing::abortedByFatalStop(),
                    Testing::stderrMatches("Assertion failed!\n\nExpression: ALE-EECF0606"));
    }
}

// Two modules started in a fresh process, then an incompatible entry: its
// assertion report must reach the core's log function exactly once, at level
// 2 and without decorations, and nothing may reach the console.
void forwardFatalReport() {
    CoreHost host;
    bool marked = false;
    // The sink stays silent until marked is set, so the lines logged while the modules start do
    // not get into the compared output.
    host.setLogSink([&marked](const LogLine& line) {
        if (!marked) {
            return;
        }
        std::string message = line.message;
        // Writes each line break as a backslash and an n, so that one log call gives exactly one
        // line and the pattern can count calls. In "a", break, "b" the break at 1 becomes two
        // characters, and the search goes on at 3, behind them.
        for (std::size_t at = 0; (at = message.find('\n', at)) != std::string::npos; at += 2) {
            message.replace(at, 1, "\\n");
        }
        std::fprintf(stderr, "core log %d: %s\n", line.level, message.c_str());
    });
    if (!host.load(QE_PLUGIN_PATH, nullptr)) {
        std::exit(2);
    }
    // With two modules started, a report forwarded once for each module would come out twice and
    // not fit the pattern.
    for (int i = 0; i < 2; ++i) {
        LoadedModule* module = host.enter(kCore);
        if (module == nullptr || !module->init()) {
            std::exit(4);
        }
        host.runPending();
    }
    // The marker is written before the sink is opened. The pattern starts at this line, so
    // whatever the plugin itself prints to the console afterwards would stand between the expected
    // lines and fail the match.
    std::fprintf(stderr, "--- started\n");
    marked = true;
    host.enter({19, 0, 0});
    // Reached only if the entry returns, and then the exit code makes the death test fail.
    std::exit(3);
}

TEST(PluginDeathTest, AfterInitLogLinesReachOnlyTheCoreOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Four backslashes in this source are two in the pattern, which match the single backslash
    // that the sink wrote in place of a line break. The pattern closes right after the report,
    // leaving no room for a second copy.
    EXPECT_EXIT(
        forwardFatalReport(), Testing::abortedByFatalStop(),
        Testing::stderrMatches(
            "--- started\n"
            // The composed mismatch text may come first (the report carries only the code).
            "(core log 2: qor-queue-eligibility which supports plugin API 18\\.0\\.0 is not "
            "compatible with core's plugin API 19\\.0\\.0\n)?"
            "core log 2: Assertion failed!\\\\n\\\\nExpression: ALE-EECF0606\n$"));
}

TEST_F(PluginTest, DescriptionListsTheRuntimeTypesAndEvents) {
    LoadedModule* module = start();
    ASSERT_NE(module, nullptr);
    ApiDescription api = module->description();
    ASSERT_EQ(api.problems, std::vector<std::string>{});

    using Enumerators = std::vector<std::pair<std::string, int32_t>>;
    // The lists are compared in order, and that order goes by name and not by number: Delete (2)
    // stands before Update (1).
    const struct {
        const char* name;
        Enumerators enumerators;  // in name order
    } enums[] = {
        {"PluginManagerState", {{"NotReady", 0}, {"PluginsInitialized", 1}}},
        {"PluginResourceEventType", {{"Create", 0}, {"Delete", 2}, {"Update", 1}}},
    };
    for (const auto& expected : enums) {
        SCOPED_TRACE(expected.name);
        const TypeInfo* type = api.findType(expected.name);
        // Stops the test before a missing type is read through the null pointer.
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(type->isEnum);
        EXPECT_EQ(type->tags, std::vector<std::string>{"hclient"});
        Enumerators seen;
        for (const EnumeratorInfo& e : type->enumerators) {
            seen.emplace_back(e.name, e.number);
        }
        EXPECT_EQ(seen, expected.enumerators);
    }

    // Fields in registration order, as "name:type".
    const struct {
        const char* name;
        std::vector<std::string> fields;
    } structs[] = {
        {"PluginManagerResource", {"state:enum PluginManagerState"}},
        {"PluginResourceEvent",
         {"uri:string", "eventType:enum PluginResourceEventType", "data:object"}},
        {"PluginVdspEvent",
         {"clientId:string", "subtopic:string", "typeName:string", "body:object"}},
        {"PluginVdspResponse", {"typeName:string", "body:object"}},
        {"PluginServiceProxyResponse",
         {"uuid:string", "serviceName:string", "methodName:string", "payload:string",
          "status:string", "error:string"}},
    };
    for (const auto& expected : structs) {
        SCOPED_TRACE(expected.name);
        const TypeInfo* type = api.findType(expected.name);
        ASSERT_NE(type, nullptr);
        EXPECT_FALSE(type->isEnum);
        EXPECT_EQ(type->tags, std::vector<std::string>{"hclient"});
        std::vector<std::string> seen;
        for (const FieldInfo& f : type->fields) {
            // Name and type are joined into one text, so a renamed, retyped or reordered field
            // shows up as a readable difference between two lists.
            seen.push_back(f.name + ":" + typeText(f.typeCode, f.elementTypeCode, f.typeName));
        }
        EXPECT_EQ(seen, expected.fields);
    }

    // The three service proxy events share one payload type and differ only in name and
    // description, so a mix-up between them would show only in the description.
    const struct {
        const char* name;
        const char* payload;
        const char* description;
    } events[] = {
        {"OnJsonApiEvent", "PluginResourceEvent", "Fired when a resource is changed."},
        {"OnVdspEvent", "PluginVdspEvent",
         "Fired when a message is received over the VDSP connection."},
        {"OnServiceProxyUuidEvent", "PluginServiceProxyResponse",
         "Fired when a uuid-based service proxy message is received."},
        {"OnServiceProxyMethodEvent", "PluginServiceProxyResponse",
         "Fired when a method-based service proxy message is received."},
        {"OnServiceProxyAsyncEvent", "PluginServiceProxyResponse",
         "Fired when an async service proxy message is received."},
    };
    for (const auto& expected : events) {
        SCOPED_TRACE(expected.name);
        const EventInfo* event = api.findEvent(expected.name);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->payloadTypeName, expected.payload);
        EXPECT_EQ(event->description, expected.description);
        EXPECT_EQ(event->tags, std::vector<std::string>{"hclient"});
    }
    // Every event's payload type is itself described.
    for (const EventInfo& event : api.events) {
        EXPECT_NE(api.findType(event.payloadTypeName), nullptr) << event.name;
    }
    module->shutdown();
}

TEST_F(PluginTest, ShutdownUndoesEverySubscriptionAndReleasesEveryAnswer) {
    LoadedModule* module = start();
    ASSERT_NE(module, nullptr);
    // Kept in a local because it is still needed after the shutdown below, to ask the host what is
    // left under this handle.
    const QeModuleHandle handle = module->moduleHandle();
    std::vector<Subscription> subscriptions;
    // The host's list may hold entries of others, so only those under this module's handle are
    // taken.
    for (const Subscription& s : host_.subscriptions()) {
        if (s.moduleHandle == handle) {
            subscriptions.push_back(s);
        }
    }
    // The service-proxy replies are subscribed with flag 1, resource groups with 0.
    for (const char* name :
         {"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"}) {
        SCOPED_TRACE(name);
        auto it = std::find_if(subscriptions.begin(), subscriptions.end(),
                               [&](const Subscription& s) { return s.name == name; });
        ASSERT_NE(it, subscriptions.end());
        EXPECT_EQ(it->flags, 1u);
        // The context has to be the one from this module's handshake, since it is what ties a
        // subscription to the module.
        EXPECT_EQ(it->context, +module->handshake().context);
    }
    for (const Subscription& s : subscriptions) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix: any name that begins with OnJsonApiEvent counts, whatever follows it.
        if (s.name.rfind("OnJsonApiEvent", 0) == 0) {
            EXPECT_EQ(s.flags, 0u) << s.name;
        }
    }
    // Every request carries the module's handle as its user word.
    for (const Request& request : host_.requests()) {
        EXPECT_EQ(request.userWord, handle) << request.methodText() << " " << request.path;
    }

    module->shutdown();
    // Pending work is run after the shutdown and before the checks, so an answer that arrives late
    // must be released as well, and a subscription may not come back.
    host_.runPending();
    EXPECT_EQ(host_.subscribedNames(handle), std::vector<std::string>{});
    EXPECT_EQ(host_.faults(), std::vector<std::string>{});
    EXPECT_EQ(host_.unreleasedAnswers(), 0u);
}

TEST_F(PluginTest, LoadInitAndShutdownLeaveNoBytesInUse) {
    // A probe module reads the process-wide counters before and after another
    // module's whole life; it is started first, so everything made once per
    // process (the logger, its forwarding target, type identities) exists.
    LoadedModule* probe = start();
    ASSERT_NE(probe, nullptr);
    // Allocated minus freed gives what is held at the moment. The totals themselves only grow, so
    // they cannot be compared for equality.
    auto inUse = [&](const QeMemoryStats& s) { return s.bytesAllocated - s.bytesFreed; };
    auto blocks = [&](const QeMemoryStats& s) { return s.allocationCount - s.freeCount; };

    // Taken after the probe has started and before the second module enters, so only the second
    // module's life lies between this reading and the last one.
    QeMemoryStats before = probe->memoryStats();
    LoadedModule* module = start();
    ASSERT_NE(module, nullptr);
    // Read through the second module, which reports the same process-wide counters as the probe.
    QeMemoryStats during = module->memoryStats();
    module->shutdown();
    host_.runPending();
    // Read through the probe, because the other module has been shut down by now.
    QeMemoryStats after = probe->memoryStats();

    EXPECT_GT(+during.allocationCount, +before.allocationCount);
    // Shows that the counters do move while a module lives. Without this, the equalities below
    // would also hold for counters that stand still.
    EXPECT_GT(inUse(during), inUse(before));
    EXPECT_EQ(inUse(after), inUse(before));
    EXPECT_EQ(blocks(after), blocks(before));
    for (const QeMemoryStats& s : {before, during, after}) {
        EXPECT_EQ(+s.reserved, 0u);
        EXPECT_GE(+s.bytesAllocated, +s.bytesFreed);
        EXPECT_GE(+s.allocationCount, +s.freeCount);
        // The peak can never be lower than what is in use when the counters are read.
        EXPECT_GE(+s.peakBytesInUse, inUse(s));
    }
    // The peak does not fall when memory is freed, so the last reading must still cover what the
    // second module held.
    EXPECT_GE(+after.peakBytesInUse, inUse(during));
    probe->shutdown();
}

#if defined(_WIN32)
// The names the export table defines, read from the library as the loader maps it.
// An export without a name (by ordinal only) shows as "#ordinal".
std::vector<std::string> exportedNames() {
    std::vector<std::string> names;
    HMODULE module = LoadLibraryA(QE_PLUGIN_PATH);
    if (module == nullptr) {
        ADD_FAILURE() << "cannot load " << QE_PLUGIN_PATH;
        return names;
    }
    // On Windows a module handle is the address where the library is mapped, and the addresses in
    // its headers are offsets from there.
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A library without exports has an empty directory, and the result is then an empty list.
    if (directory.Size != 0) {
        const auto* exports =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
        const auto* nameAddresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        // The table holds offsets to zero-terminated strings. They are copied into the result,
        // which has to happen before FreeLibrary unmaps them.
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            names.emplace_back(reinterpret_cast<const char*>(base + nameAddresses[i]));
        }
        // Adds one entry for each function beyond the number of names. With base 1, one name and
        // three functions, this gives #2 and #3, so an unnamed export cannot go unnoticed.
        for (DWORD i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i) {
            names.push_back("#" + std::to_string(exports->Base + i));
        }
    }
    FreeLibrary(module);
    return names;
}
#else
// The names the dynamic symbol table defines, read from the ELF file.
template <typename Header, typename Section, typename Symbol>
std::vector<std::string> definedDynamicSymbols(const std::string& image) {
    std::vector<std::string> names;
    if (image.size() < sizeof(Header)) {
        return names;
    }
    const auto* header = reinterpret_cast<const Header*>(image.data());
    // An offset of zero means that the file has no section table. The count is widened to 64 bits
    // before it is multiplied, so that the bounds check cannot wrap around on a 32-bit layout.
    if (header->e_shoff == 0 ||
        header->e_shoff + uint64_t{header->e_shnum} * sizeof(Section) > image.size()) {
        return names;
    }
    const auto* sections = reinterpret_cast<const Section*>(image.data() + header->e_shoff);
    for (std::size_t i = 0; i < header->e_shnum; ++i) {
        // The link field of a dynamic symbol section is the index of the string table with its
        // names. An index outside the section table is skipped.
        if (sections[i].sh_type != SHT_DYNSYM || sections[i].sh_link >= header->e_shnum) {
            continue;
        }
        const Section& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Symbol*>(image.data() + sections[i].sh_offset);
        std::size_t count = sections[i].sh_size / sizeof(Symbol);
        // Entry 0 of an ELF symbol table is reserved and names nothing.
        for (std::size_t k = 1; k < count; ++k) {
            // Undefined symbols are those the plugin imports from other libraries, so they are
            // left out. The name offset must also lie within the string table.
            if (symbols[k].st_shndx != SHN_UNDEF && symbols[k].st_name < strings.sh_size) {
                names.emplace_back(image.data() + strings.sh_offset + symbols[k].st_name);
            }
        }
    }
    return names;
}

std::vector<std::string> exportedNames() {
    // The file is read as plain bytes and not loaded, so the result does not depend on what the
    // loader or the host makes of it.
    std::ifstream file(QE_PLUGIN_PATH, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file must be longer than the identification block, because the class byte is read from
    // it below, and must begin with the ELF magic.
    if (image.size() <= static_cast<std::size_t>(EI_NIDENT) ||
        image.compare(0, SELFMAG, ELFMAG) != 0) {
        ADD_FAILURE() << QE_PLUGIN_PATH << " is not an ELF file";
        return {};
    }
    // The class byte tells 64-bit files from 32-bit ones. Their headers differ in layout, so the
    // reader is instantiated for each.
    return image[EI_CLASS] == ELFCLASS64
               ? definedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image)
               : definedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
}
#endif

TEST(PluginFileTest, ExportsExactlyTheEntry) {
    // The whole list is compared, so an extra export fails just as a missing one does, and so does
    // an empty list from a file that could not be read.
    EXPECT_EQ(exportedNames(), std::vector<std::string>{"load_qor_queue_eligibility"});
}

TEST_F(PluginTest, FunctionsAreCalledThroughTheirCallEntry) {
    LoadedModule* module = start();
    ASSERT_NE(module, nullptr);
    ApiDescription api = module->description();
    if (api.functions.empty()) {
        // The skip leaves the test at once, so the module is shut down before it.
        module->shutdown();
        GTEST_SKIP() << "the plugin publishes no functions until its routes are declared";
    }
    const FunctionInfo* function =
        api.findFunction("GetQorQueueEligibilityV1InitialConfigurationComplete");
    ASSERT_NE(function, nullptr) << "functions: " << api.functions.size();
    EXPECT_EQ(function->path, "/qor-queue-eligibility/v1/initial-configuration-complete");
    EXPECT_EQ(function->method, static_cast<uint32_t>(QE_METHOD_GET));

    CallRequest request;
    request.path = function->path;
    // Only the path is given here, and the module has to find the function by it. The call further
    // down names the function itself.
    CallResult answer = module->call(request);
    EXPECT_FALSE(answer.failed) << answer.error << answer.problem;
    EXPECT_EQ(answer.problem, "");
    // A false value is expected, which is not the same as the empty value that a refused call
    // returns below.
    EXPECT_EQ(answer.value, HostValue(false)) << "nothing is configured yet";

    // The function's own entry refuses a path its route does not match.
    request.path = "/qor-queue-eligibility/v1/elsewhere";
    CallResult refused = module->call(*function, request);
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.error, "Invalid function");
    EXPECT_EQ(refused.status, 404u);
    EXPECT_EQ(refused.value, HostValue());
    module->shutdown();
}

}  // namespace
}  // namespace Tarvik::Host
