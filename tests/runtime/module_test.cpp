/*
 * Drives plugin modules along the path a core takes: enterPlugin answers a handshake, init binds
 * the module to a FakeCore and runs start, recorded handlers receive hand-made events, and
 * shutdown ends the module. The PluginLifecycle fixture keeps cores and handshakes, and shuts down
 * what a test leaves running. The logger and WidgetModule::startResult are shared by the whole
 * process, so a test that changes them has to see them restored. The RuntimeTypes tests skip the
 * lifecycle and inspect registerRuntimeTypes on a bare registry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "binding/host_object.h"
#include "diagnostics/log.h"
#include "diagnostics/log_target.h"
#include "runtime/plugin_entry.h"
#include "tests/diagnostics/log_test_support.h"
#include "tests/runtime/fake_core.h"
#include "tests/support/death_test.h"

namespace Tarvik::Testing {
namespace {

// Packed boundary records: their members are compared by value, never bound to references.
template <class T>
T val(T value) {
    // The gtest macros take their arguments by const reference, which a packed and possibly
    // misaligned field cannot supply; passing by value first makes an aligned copy.
    return value;
}

// Several expectations spell out text derived from this name, such as the type prefix, tags and
// user agent, so a change here has to be carried into them.
constexpr const char* kShortName = "qor-queue-eligibility";

// A plugin whose registration runs out of memory.
class ExhaustedModule : public PluginModule {
public:
    // The exception must not escape the entry: enterPlugin turns it into log messages and a
    // handshake full of null pointers.
    void registerApi() override { throw std::bad_alloc(); }
};

// Enters plugins and shuts down whatever a test leaves running, so that every test ends with
// the logger released and the next one starts from its defaults.
class PluginLifecycle : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the cores are still alive while the
    // modules shut down and unsubscribe from them.
    void TearDown() override {
        for (const QePluginHandshake& handshake : running_) {
            handshake.callbacks->shutdown(handshake.context);
        }
        // The flag is static, so a test that set it to false would otherwise make init fail in
        // later tests.
        WidgetModule::startResult = true;
    }

    // Plays the core's first step: offers a version, lets the entry fill in the rest, and stores
    // the answer for TearDown. Use it only where the entry is expected to succeed, because
    // TearDown dereferences the callbacks of every stored handshake.
    template <class Module>
    QePluginHandshake& enter(const char* shortName = kShortName, QeApiVersion core = {18, 0, 0}) {
        QePluginHandshake handshake{};
        handshake.apiVersion = core;
        enterPlugin<Module>(&handshake, shortName);
        running_.push_back(handshake);
        return running_.back();
    }
    // A cast from void* is right only for the type that was stored, so this relies on the entry
    // putting a PluginModule pointer in context.
    static PluginModule& moduleOf(const QePluginHandshake& handshake) {
        return *static_cast<PluginModule*>(handshake.context);
    }
    void shutdown(const QePluginHandshake& handshake) {
        // Copied first because the argument may be an element of running_, which remove_if
        // destroys; the predicate must not read the context through it.
        void* context = handshake.context;
        handshake.callbacks->shutdown(context);
        // Taking the entry out keeps TearDown from shutting the same module down a second time.
        running_.remove_if([&](const QePluginHandshake& h) { return h.context == context; });
    }

    // Cores outlive the modules bound to them, as a real core does.
    FakeCore& newCore(QeModuleHandle handle = 0x5150) { return cores_.emplace_back(handle); }

    // Lists, so that the references handed out stay valid.
    std::list<FakeCore> cores_;
    std::list<QePluginHandshake> running_;
};

TEST_F(PluginLifecycle, EntryAnswersTheHandshakeAndRegistersOnlyTheRuntimeTypes) {
    QePluginHandshake& handshake = enter<PlainModule>(kShortName, {18, 3, 0});
    PluginModule& module = moduleOf(handshake);

    // The entry overwrites the offered 18.3.0 with the version the plugin supports, 18.0.0, while
    // the module keeps the core's version, as checked further down.
    EXPECT_EQ(val(handshake.apiVersion.major), 18u);
    EXPECT_EQ(val(handshake.apiVersion.minor), 0u);
    EXPECT_EQ(val(handshake.apiVersion.patch), 0u);
    EXPECT_EQ(val(handshake.callbacks), &module.callbacks());
    EXPECT_STREQ(handshake.shortName, kShortName);
    // This compares addresses, not text: the handshake borrows the module's own string, so
    // shortName is valid only as long as the module lives.
    EXPECT_EQ(val(handshake.shortName), module.pluginName().shortName.c_str());
    EXPECT_EQ(val(handshake.description), module.apiDescription());

    EXPECT_EQ(apiVersionText(module.coreVersion()), "18.3.0");
    EXPECT_EQ(module.pluginName().fullName, "azp-be-qor-queue-eligibility");
    EXPECT_EQ(module.pluginName().type, "backend");
    EXPECT_EQ(module.pluginName().typeExtra, "");
    // Each hyphen-separated part gets a capital and the hyphens go, which makes the name usable as
    // a prefix for type names.
    EXPECT_EQ(module.typeNamePrefix(), "QorQueueEligibility");
    EXPECT_EQ(module.moduleTags(),
              (std::vector<std::string>{"Plugins", "Plugin qor-queue-eligibility"}));

    EXPECT_EQ(val(handshake.description->functionCount), 0u);
    // With no functions registered the array pointer is null as well, so a reader must go by the
    // count.
    EXPECT_EQ(val(handshake.description->functions), nullptr);
    // The 15 "$builtin" types and "OnCallback" come first, then the runtime's 7 and 5.
    EXPECT_EQ(val(handshake.description->typeCount), 15u + 7u);
    EXPECT_EQ(val(handshake.description->eventCount), 1u + 5u);
    EXPECT_EQ(module.registry(), &module.typeRegistry());

    FakeCore& core = newCore();
    EXPECT_EQ(handshake.callbacks->init(handshake.context, core.link()), 1);
}

TEST_F(PluginLifecycle, CompatibleCoresAreAccepted) {
    // The major version decides: a core with the same major but a higher minor or patch, such as
    // 18.3.0 or 18.0.9, is accepted.
    for (QeApiVersion core : {QeApiVersion{18, 0, 0}, QeApiVersion{18, 3, 0},
                              QeApiVersion{18, 0, 9}, QeApiVersion{18, 1, 0}}) {
        SCOPED_TRACE(apiVersionText(apiVersionFromBoundary(core)));
        const QePluginHandshake& handshake = enter<PlainModule>(kShortName, core);
        ASSERT_NE(val(handshake.callbacks), nullptr);
        EXPECT_EQ(val(handshake.apiVersion.major), 18u);
        // This removes the list entry that handshake refers to, so the reference must not be used
        // after this call.
        shutdown(handshake);
    }
}

TEST(PluginEntryDeathTest, IncompatibleCoreStopsTheProcess) {
    // This style reruns the test binary for the child process instead of only forking, which holds
    // up better when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (QeApiVersion core : {QeApiVersion{17, 9, 9}, QeApiVersion{19, 0, 0}}) {
        SCOPED_TRACE(apiVersionText(apiVersionFromBoundary(core)));
        QePluginHandshake handshake{};
        handshake.apiVersion = core;
        // The text is used as a regular expression, so the dots in versions are escaped; the first
        // core gives "17\.9\.9". The ".*" lets other output stand between the message and the code
        // that follows it.
        const std::string expected = std::string(kShortName) +
                                     " which supports plugin API 18\\.0\\.0 is not compatible "
                                     "with core's plugin API " +
                                     std::to_string(core.major) + "\\." +
                                     std::to_string(core.minor) + "\\." +
                                     std::to_string(core.patch) + ".*ALE-EECF0606";
        EXPECT_EXIT(enterPlugin<PlainModule>(&handshake, kShortName), abortedByFatalStop(),
                    stderrMatches(expected));
    }
}

TEST_F(PluginLifecycle, FailedCreationOrRegistrationAnswersWithNullPointers) {
    Logger::acquire();
    RecordingTarget recorder;
    configureTarget(recorder, LogTargetSettings{kLogOkay, 0, 0, "#M"});
    // The entry is called directly, not through enter(), because a handshake with null callbacks
    // in running_ would crash TearDown.
    QePluginHandshake handshake{};
    handshake.apiVersion = {18, 2, 0};
    // A non-null start value proves that the entry itself cleared the pointer on failure.
    handshake.callbacks = reinterpret_cast<const QePluginCallbacks*>(&handshake);  // garbage
    enterPlugin<ExhaustedModule>(&handshake, kShortName);
    EXPECT_EQ(val(handshake.callbacks), nullptr);
    EXPECT_EQ(val(handshake.context), nullptr);
    EXPECT_EQ(val(handshake.shortName), nullptr);
    EXPECT_EQ(val(handshake.description), nullptr);
    EXPECT_EQ(val(handshake.apiVersion.minor), 2u);  // the core's words are left alone

    enterPlugin<PlainModule>(nullptr, kShortName);  // nothing to answer: no crash
    // The failed registration accounts for the first two messages, the cause and then the outcome;
    // the call with a null handshake adds the third.
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{
                  "qor-queue-eligibility: Registration failed: std::bad_alloc",
                  "qor-queue-eligibility: The plugin module could not be set up",
                  "qor-queue-eligibility: The entry was called without a handshake"}));
    recorder.disable();
    Logger::release();
}

TEST_F(PluginLifecycle, InitBindsToTheCoreAndReturnsTheStartResult) {
    QePluginHandshake& handshake = enter<PlainModule>(kShortName, {18, 2, 1});
    PluginModule& module = moduleOf(handshake);
    FakeCore& core = newCore(0x77);
    ASSERT_EQ(handshake.callbacks->init(handshake.context, core.link()), 1);

    // The module keeps the core's link by address and does not copy it, so the link has to outlive
    // the module.
    EXPECT_EQ(module.coreLink(), core.link());
    EXPECT_EQ(module.moduleHandle(), 0x77u);
    EXPECT_EQ(module.name(), kShortName);
    // The version in the user agent is the core's 18.2.1, not the plugin's own 18.0.0.
    EXPECT_EQ(module.userAgent(), "TarvikClient/18.2.1 (qor-queue-eligibility)");
    EXPECT_NE(module.telemetrySink(), nullptr);

    const char* expected[] = {"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent",
                              "OnServiceProxyAsyncEvent"};
    // PlainModule does not override start, so these three subscriptions come from the runtime's
    // own init and are present in every module before its own.
    ASSERT_EQ(core.subscriptions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i]);
        const FakeCore::Subscription& subscription = core.subscriptions[i];
        EXPECT_EQ(subscription.name, expected[i]);
        EXPECT_EQ(subscription.handle, 0x77u);
        EXPECT_EQ(subscription.flags, kServiceProxyEventFlags);
        EXPECT_EQ(subscription.handler, &AppModule::deliverServiceProxyEvent);
        // The context reaches the handler as void*, so it must be the AppModule address that the
        // handler casts back to; a pointer to another class in the hierarchy could have a
        // different address.
        EXPECT_EQ(subscription.context, static_cast<AppModule*>(&module));
    }

    // Has to be set before init, since start returns this flag and init passes it on as 0 or 1.
    WidgetModule::startResult = false;
    QePluginHandshake& widget = enter<WidgetModule>("test-widget");
    FakeCore& widgetCore = newCore();
    EXPECT_EQ(widget.callbacks->init(widget.context, widgetCore.link()), 0);
    // A null link is refused with the same 0 as a failed start.
    EXPECT_EQ(widget.callbacks->init(widget.context, nullptr), 0);
}

TEST_F(PluginLifecycle, StopUnsubscribesEveryHandledEventOnceWithTheModuleHandle) {
    QePluginHandshake& handshake = enter<WidgetModule>("test-widget");
    auto& module = static_cast<WidgetModule&>(moduleOf(handshake));
    FakeCore& core = newCore(0x99);
    ASSERT_EQ(handshake.callbacks->init(handshake.context, core.link()), 1);
    module.subscribe("/test-widget/v1/widgets/7");  // same event group: counted, not resubscribed
    // Three service proxy events from init plus the one from WidgetModule::start; the extra
    // subscribe call above adds no fourth resource subscription.
    ASSERT_EQ(core.subscriptions.size(), 4u);
    EXPECT_EQ(core.subscriptions[3].name, "OnJsonApiEvent_test-widget_v1_widgets");
    EXPECT_EQ(core.subscriptions[3].flags, kResourceEventFlags);
    EXPECT_EQ(module.subscriptionCount("OnJsonApiEvent_test-widget_v1_widgets"), 2);

    // Called directly, ahead of shutdown, so that the module can still be inspected afterwards.
    module.stop();
    std::vector<std::string> names;
    for (const FakeCore::Unsubscription& unsubscription : core.unsubscriptions) {
        EXPECT_EQ(unsubscription.handle, 0x99u) << unsubscription.name;
        names.push_back(unsubscription.name);
    }
    // Sorted because the test fixes which events are unsubscribed, not the order in which it
    // happens.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "OnJsonApiEvent_test-widget_v1_widgets", "OnServiceProxyAsyncEvent",
                         "OnServiceProxyMethodEvent", "OnServiceProxyUuidEvent"}));
    EXPECT_EQ(module.eventHandlerCount(), 0u);
    EXPECT_EQ(module.patternWatchCount(), 0u);
    // Stopping empties the handler and watch tables but leaves the reference counts as they were,
    // so a count above 0 does not prove that a handler is installed.
    EXPECT_EQ(module.subscriptionCount("OnJsonApiEvent_test-widget_v1_widgets"), 2);

    // shutdown stops again: the table is empty, so nothing is unsubscribed twice.
    shutdown(handshake);
    EXPECT_EQ(core.unsubscriptions.size(), 4u);
}

TEST_F(PluginLifecycle, UnsubscribeDropsTheEventAtTheLastReference) {
    QePluginHandshake& handshake = enter<PlainModule>();
    PluginModule& module = moduleOf(handshake);
    FakeCore& core = newCore();
    ASSERT_EQ(handshake.callbacks->init(handshake.context, core.link()), 1);
    module.subscribe("/qor-summoner/v1/current-summoner");
    module.subscribe("/qor-summoner/v1/current-summoner");
    module.unsubscribe("/qor-summoner/v1/current-summoner");
    // The count goes 1, 2, 1 here; only the step to 0 below reaches the core.
    EXPECT_TRUE(core.unsubscriptions.empty());
    module.unsubscribe("/qor-summoner/v1/current-summoner");
    ASSERT_EQ(core.unsubscriptions.size(), 1u);
    EXPECT_EQ(core.unsubscriptions[0].name, "OnJsonApiEvent_qor-summoner_v1_current-summoner");
    EXPECT_FALSE(module.hasEventHandler("OnJsonApiEvent_qor-summoner_v1_current-summoner"));
    module.unsubscribe("/qor-summoner/v1/current-summoner");  // already 0: left alone
    // The count must stop at 0: if it fell to -1, a later subscribe would bring it to 0 and not to
    // a first reference.
    EXPECT_EQ(module.subscriptionCount("OnJsonApiEvent_qor-summoner_v1_current-summoner"), 0);
    EXPECT_EQ(core.unsubscriptions.size(), 1u);
}

TEST_F(PluginLifecycle, DeliveredResourceEventsReachMatchingWatchesOnly) {
    QePluginHandshake& handshake = enter<WidgetModule>("test-widget");
    auto& module = static_cast<WidgetModule&>(moduleOf(handshake));
    FakeCore& core = newCore();
    ASSERT_EQ(handshake.callbacks->init(handshake.context, core.link()), 1);
    // WidgetModule::start subscribes after the runtime's three events, so its subscription is
    // last. The reference points into a vector, so nothing more may be subscribed while it is in
    // use.
    const FakeCore::Subscription& subscription = core.subscriptions.back();
    ASSERT_EQ(subscription.name, "OnJsonApiEvent_test-widget_v1_widgets");

    // Stands in for the core: it calls the recorded handler with the recorded context, while name
    // and payload can be varied separately.
    auto deliver = [&](const char* name, const HostObject& payload) {
        QeHostEvent event{};
        event.name = name;
        event.payload = payload;
        event.handlerContext = subscription.context;
        subscription.handler(&event);
    };
    // Converts a Resource to a host object through the module's registry, as that is the form in
    // which payloads cross the boundary. The caller owns the result and releases it with
    // freeHostObject.
    auto payloadOf = [&](const char* uri) {
        Resource resource;
        resource.uri = uri;
        resource.eventType = PluginResourceEventType::Update;
        resource.data.setSigned(3);
        BindingResult value = buildValue(resource, module.typeRegistry());
        HostObject object{};
        EXPECT_TRUE(value.ok());
        EXPECT_TRUE(toHostObject(value.value(), object, &module.typeRegistry()));
        return object;
    };

    // The watch pattern starts with a slash and this URI does not, yet it must match; the watch
    // then sees the URI exactly as it was sent.
    HostObject matching = payloadOf("test-widget/v1/widgets/3");  // no leading slash
    // The star covers one segment, so "3/parts" does not match, although the event name is the
    // same.
    HostObject deeper = payloadOf("/test-widget/v1/widgets/3/parts");
    HostObject unknownType{};
    unknownType.type = 11;
    deliver(subscription.name.c_str(), matching);
    deliver(subscription.name.c_str(), deeper);
    deliver(subscription.name.c_str(), unknownType);
    deliver("OnJsonApiEvent_nobody", matching);
    // Of the four deliveries only the first arrives: the second fails the pattern, the third has
    // no usable resource, and the fourth names an event without a handler.
    EXPECT_EQ(module.seen, std::vector<std::string>{"test-widget/v1/widgets/3"});
    // Only the two objects built by payloadOf are released; unknownType had nothing converted into
    // it.
    freeHostObject(matching);
    freeHostObject(deeper);
}

TEST_F(PluginLifecycle, LogForwardingIsInstalledOncePerProcess) {
    QePluginHandshake& first = enter<PlainModule>();
    QePluginHandshake& second = enter<WidgetModule>("test-widget");
    FakeCore& firstCore = newCore();
    FakeCore& secondCore = newCore();
    // The order of the two init calls matters: the module that is initialised first gets the
    // forwarding target, and the second finds it in place and has none of its own.
    ASSERT_EQ(first.callbacks->init(first.context, firstCore.link()), 1);
    ASSERT_EQ(second.callbacks->init(second.context, secondCore.link()), 1);

    PluginLogTarget* target = moduleOf(first).logTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(Logger::findTarget("PluginLogTarget"), target);
    EXPECT_EQ(moduleOf(second).logTarget(), nullptr);
    EXPECT_EQ(target->coreApi(), firstCore.api());
    // Installing the forwarding also switches off the logger's built-in targets, leaving the
    // core's log as the destination.
    EXPECT_FALSE(Logger::standardErrorTarget()->isEnabled());
    EXPECT_FALSE(Logger::standardOutputTarget()->isEnabled());
    EXPECT_FALSE(Logger::debuggerTarget()->isEnabled());
    EXPECT_EQ(Logger::minimumLevel(), kLogOkay);
    EXPECT_EQ(Logger::excludedGroups(), kGroupXtr);
    EXPECT_EQ(target->level(), kLogOkay);
    // An included mask of 0 means no restriction, as the kGroupDbg lines below still get through.
    EXPECT_EQ(target->includedGroups(), 0u);
    EXPECT_EQ(target->excludedGroups(), 0u);

    // Drops anything logged during init, so that the indexes below count only this test's lines.
    firstCore.logLines.clear();
    log(kLogError, kGroupDbg, "x=%d", 5);
    log(kLogOkay, kGroupDbg, "okay");
    log(kLogAlways, kGroupXtr, "extra");  // excluded group
    // The third line is missing although its level is kLogAlways, because the group filter applies
    // whatever the level.
    ASSERT_EQ(firstCore.logLines.size(), 2u);
    EXPECT_EQ(firstCore.logLines[0].level, kLogError);
    EXPECT_EQ(firstCore.logLines[0].message, "x=5");
    EXPECT_EQ(firstCore.logLines[1].level, kLogOkay);
    EXPECT_EQ(firstCore.logLines[1].message, "okay");
    EXPECT_TRUE(secondCore.logLines.empty());

    // The target goes with its module, and stops forwarding before the core pointer dies.
    shutdown(first);
    EXPECT_EQ(Logger::findTarget("PluginLogTarget"), nullptr);
    // The second module is still running, but it does not take over the forwarding, so this line
    // reaches neither core.
    log(kLogError, kGroupDbg, "after");
    EXPECT_EQ(firstCore.logLines.size(), 2u);
}

TEST_F(PluginLifecycle, ModuleTypesCarryThePrefixAndTagsRuntimeTypesDoNot) {
    QePluginHandshake& handshake = enter<WidgetModule>("test-widget");
    PluginModule& module = moduleOf(handshake);
    EXPECT_EQ(module.typeNamePrefix(), "TestWidget");

    // The module registers plain "Widget"; the registry holds it under the prefix "TestWidget"
    // followed by that name.
    const TypeRecord* widget = module.typeRegistry().typeByName("TestWidgetWidget");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->tags, (std::vector<std::string>{"Plugins", "Plugin test-widget"}));
    ASSERT_EQ(widget->fields.size(), 1u);
    EXPECT_EQ(widget->fields[0].name, "size");

    const TypeRecord* state = module.typeRegistry().typeByName("PluginManagerState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->tags, std::vector<std::string>{"hclient"});
    // The runtime's own types bypass the prefix, so their names are the same in every plugin.
    EXPECT_EQ(module.typeRegistry().typeByName("TestWidgetPluginManagerState"), nullptr);

    QePluginHandshake& plain = enter<PlainModule>();
    TypeBuilder queue =
        moduleOf(plain).registerType("Queue", 8, StaticType<Widget>::identity(), false);
    // False tells the caller that this call created the record, so its fields still have to be
    // added.
    EXPECT_FALSE(queue.exists());
    EXPECT_EQ(queue.record()->name, "QorQueueEligibilityQueue");
    EXPECT_EQ(queue.record()->tags,
              (std::vector<std::string>{"Plugins", "Plugin qor-queue-eligibility"}));
    // Size, identity and kind all differ from the first call, yet the name alone decides: the
    // existing record comes back unchanged, with size 8 and not 16.
    TypeBuilder again = moduleOf(plain).registerType("Queue", 16, kNoTypeIdentity, true);
    EXPECT_TRUE(again.exists());
    EXPECT_EQ(again.record(), queue.record());
    EXPECT_EQ(queue.record()->size, 8u);
    // Tags are not appended again on the repeated call, so there are 2 and not 4.
    EXPECT_EQ(queue.record()->tags.size(), 2u);
}

TEST(RuntimeTypes, RegisteredInTableOrderWithTheirMembersAndEvents) {
    TypeRegistry registry;
    registerRuntimeTypes(registry);

    struct Expected {
        const char* name;
        bool isEnum;
        std::vector<std::string> members;  // fields in order, or enumerators in name order
    };
    // The order of this table is part of the check, since the snapshot is compared with it index
    // by index.
    const Expected types[] = {
        {"PluginManagerState", true, {"NotReady", "PluginsInitialized"}},
        {"PluginManagerResource", false, {"state"}},
        {"PluginResourceEventType", true, {"Create", "Delete", "Update"}},
        {"PluginResourceEvent", false, {"uri", "eventType", "data"}},
        {"PluginVdspEvent", false, {"clientId", "subtopic", "typeName", "body"}},
        {"PluginVdspResponse", false, {"typeName", "body"}},
        {"PluginServiceProxyResponse",
         false,
         {"uuid", "serviceName", "methodName", "payload", "status", "error"}},
    };
    const std::vector<const TypeRecord*> registered = registry.snapshotTypes();
    // An assertion, not an expectation, because the loop indexes types by the registry's count and
    // would run past the table if there were more.
    ASSERT_EQ(registered.size(), std::size(types));
    for (std::size_t i = 0; i < registered.size(); ++i) {
        SCOPED_TRACE(types[i].name);
        const TypeRecord& type = *registered[i];
        EXPECT_EQ(type.name, types[i].name);
        EXPECT_EQ(type.isEnum, types[i].isEnum);
        EXPECT_EQ(type.tags, std::vector<std::string>{"hclient"});
        std::vector<std::string> members;
        for (const FieldRecord& field : type.fields) {
            members.push_back(field.name);
            EXPECT_EQ(field.description, "");
            EXPECT_EQ(field.flags, 0u);
        }
        // Fields and enumerators go into one list, which works because each expected type has just
        // one of the two. Enumerators come out of the map sorted by name, hence "Delete" before
        // "Update".
        for (const auto& [name, enumerator] : type.enumerators) {
            members.push_back(name);
        }
        EXPECT_EQ(members, types[i].members);
    }
    // The C++ type is called Resource, so lookup by identity has to lead to the record with the
    // public name.
    EXPECT_EQ(registry.typeByIdentity(StaticType<Resource>::identity())->name,
              "PluginResourceEvent");
    // Field 1 is eventType; comparing addresses shows that it refers to the registered enum record
    // itself, not to a copy.
    EXPECT_EQ(registry.typeByName("PluginResourceEvent")->fields[1].type.type,
              registry.typeByName("PluginResourceEventType"));

    struct ExpectedEvent {
        const char* name;
        const char* payload;
        const char* description;
    };
    const ExpectedEvent events[] = {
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
    const std::vector<const EventRecord*> registeredEvents = registry.snapshotEvents();
    ASSERT_EQ(registeredEvents.size(), std::size(events));
    for (std::size_t i = 0; i < registeredEvents.size(); ++i) {
        SCOPED_TRACE(events[i].name);
        const EventRecord& event = *registeredEvents[i];
        EXPECT_EQ(event.name, events[i].name);
        // Stops the test before the null pointer would be dereferenced on the next line.
        ASSERT_NE(event.payloadType, nullptr);
        EXPECT_EQ(event.payloadType->name, events[i].payload);
        EXPECT_EQ(event.description, events[i].description);
        EXPECT_EQ(event.tags, std::vector<std::string>{"hclient"});
    }
}

TEST(RuntimeTypes, RegisteringTwiceKeepsTheFirstRegistration) {
    TypeRegistry registry;
    // Claims a type name and an event name ahead of the runtime, with content that can be told
    // apart from the runtime's own.
    registry.addEnum<PluginManagerState>("PluginManagerState")
        .value("Only", PluginManagerState::PluginsInitialized);
    registry.beginEvent("OnVdspEvent", kNoTypeIdentity).setDescription("first");
    registerRuntimeTypes(registry);
    registerRuntimeTypes(registry);

    // Still 7 and 5 after one early entry of each kind and two full passes: existing names are
    // reused and not added again.
    EXPECT_EQ(registry.snapshotTypes().size(), 7u);
    EXPECT_EQ(registry.snapshotEvents().size(), 5u);
    const TypeRecord* state = registry.typeByName("PluginManagerState");
    ASSERT_EQ(state->enumerators.size(), 1u);
    EXPECT_EQ(state->enumerators.begin()->first, "Only");
    // The earlier type is left wholly alone: it gains neither the runtime's enumerators nor its
    // "hclient" tag.
    EXPECT_TRUE(state->tags.empty());
    EXPECT_EQ(registry.eventByName("OnVdspEvent")->description, "first");
    // The second pass must not append members to a type from the first, which would give 12 fields
    // here.
    EXPECT_EQ(registry.typeByName("PluginServiceProxyResponse")->fields.size(), 6u);
    EXPECT_EQ(registry.eventByName("OnJsonApiEvent")->tags.size(), 1u);
}

}  // namespace
}  // namespace Tarvik::Testing
