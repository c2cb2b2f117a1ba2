// The runtime's services against a fake core, where the end-to-end tests cannot look: the
// attributes of a failure, awaiting (the exact core calls, the fatal stop), argument and
// payload conversion failures, and stopping with calls in flight.
#include <gtest/gtest.h>

#include <future>
#include <list>
#include <string>
#include <vector>

#include "runtime/plugin_entry.h"
#include "tests/runtime/fake_core.h"
#include "tests/support/death_test.h"

namespace Tarvik::Testing {

// Never registered: building it fails. Outside the unnamed namespace, so that its static
// name reads the same with every compiler.
struct UnregisteredPayload {
    int32_t x = 0;
};

namespace {

class RuntimeServicesUnit : public ::testing::Test {
protected:
    void SetUp() override {
        handshake_.apiVersion = {18, 0, 0};
        enterPlugin<PlainModule>(&handshake_, "qor-queue-eligibility");
        void* context = handshake_.context;  // packed: read the word, bind no reference
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(handshake_.callbacks->init(handshake_.context, core_.link()), 1);
        core_.logLines.clear();
    }
    void TearDown() override { handshake_.callbacks->shutdown(handshake_.context); }

    PluginModule& module() { return *static_cast<PluginModule*>(handshake_.context); }

    // Every request is answered with text as a borrowed string value.
    void answerWith(const char* text) {
        core_.onRequest = [text](QeHostResponse* response, const QeHostRequest*) {
            response->result.value.type = QE_HOST_STRING_BORROWED;
            response->result.value.a = reinterpret_cast<uintptr_t>(text);
            response->result.value.b = std::char_traits<char>::length(text);
        };
    }

    FakeCore core_;
    QePluginHandshake handshake_{};
};

TEST_F(RuntimeServicesUnit, FailuresCarryTheirTemplateValuesAndStatus) {
    core_.onRequest = [](QeHostResponse* response, const QeHostRequest*) {
        static char error[] = "boom";
        response->result.error = error;
        response->result.failed = 1;
        response->status = 404;
    };
    MaybeType<Failure, bool> answer = module().TypedRequest<bool>(QE_METHOD_GET, "/x");
    ASSERT_TRUE(answer.failed());
    const Failure& failure = answer.failure();
    EXPECT_EQ(failure.status(), 404u);
    EXPECT_EQ(failure.message(), "Error response for GET /x: boom");
    ASSERT_NE(failure.attribute("method"), nullptr);
    EXPECT_EQ(failure.attribute("method")->text(), "GET");
    EXPECT_EQ(failure.attribute("url")->text(), "/x");
    EXPECT_EQ(failure.attribute("error")->text(), "boom");
    ASSERT_NE(failure.attribute("errorCode_int"), nullptr);
    EXPECT_EQ(failure.attribute("errorCode_int")->unsignedValue(), 404u);

    // An argument that does not build is refused before anything is sent.
    const std::size_t sent = core_.requestCount;
    MaybeType<Failure, Empty> refused =
        module().SendRequest(QE_METHOD_PUT, "/y", std::string("fine"), UnregisteredPayload{});
    ASSERT_TRUE(refused.failed());
    EXPECT_EQ(refused.failure().status(), 400u);
    EXPECT_EQ(refused.failure().message(),
              "Request not sent: Error converting parameters for PUT /y: Couldn't convert native "
              "value because it's an unregistered structure.");
    EXPECT_EQ(core_.requestCount, sent);
}

TEST_F(RuntimeServicesUnit, AwaitCallsTheCoreOnlyWhileTheFutureIsNotReady) {
    std::promise<int32_t> ready;
    ready.set_value(4);
    EXPECT_EQ(module().Await(ready.get_future()), 4);
    EXPECT_EQ(core_.waits, std::vector<std::string>{});

    std::promise<int32_t> later;
    int yields = 0;
    core_.onYield = [&]() {
        if (++yields == 3) {
            later.set_value(9);
        }
    };
    EXPECT_EQ(module().Await(later.get_future()), 9);
    EXPECT_EQ(core_.waits, (std::vector<std::string>{"begin:Wait: future<int32>:0", "yield",
                                                     "yield", "yield", "end"}));
}

TEST_F(RuntimeServicesUnit, StartFailuresCompleteTheFutureAtOnce) {
    answerWith("uuid-1");
    auto unconvertible =
        module().ServiceProxyCall<BindingProperty>("svc", "m", UnregisteredPayload{});
    EXPECT_EQ(module().Await(std::move(unconvertible)).failure().message(),
              "Failed to convert type Tarvik::Testing::UnregisteredPayload to "
              "BindingProperty for serialization");
    EXPECT_EQ(core_.requestCount, 0u);

    module().setStopping();
    auto stopping = module().ServiceProxyCall<BindingProperty>("svc", "m", BindingProperty{});
    MaybeType<Failure, BindingProperty> outcome = module().Await(std::move(stopping));
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.failure().message(), "Finalizing");
    EXPECT_EQ(outcome.failure().status(), 0u);
    EXPECT_EQ(core_.requestCount, 0u);
    EXPECT_EQ(core_.waits, std::vector<std::string>{});
}

// Regression: Stop used to drop the calls in flight, so a handler awaiting one inside a yield
// found its promise destroyed unset and the process stopped with ALE-6D828C10.
TEST_F(RuntimeServicesUnit, StopCompletesTheCallsInFlightWithFinalizing) {
    answerWith("uuid-1");
    auto first = module().ServiceProxyCall<BindingProperty>("svc", "m", BindingProperty{});
    answerWith("uuid-2");
    auto second = module().ServiceProxyCall<std::vector<int32_t>>("svc", "m", BindingProperty{});
    EXPECT_EQ(module().callsInFlightCount(), 2u);
    int yields = 0;
    core_.onYield = [&]() {
        if (++yields == 2) {
            module().setStopping();
            module().stop();
        }
    };
    MaybeType<Failure, BindingProperty> outcome = module().Await(std::move(first));
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.failure().message(), "Finalizing");
    EXPECT_EQ(module().Await(std::move(second)).failure().message(), "Finalizing");
    EXPECT_EQ(module().callsInFlightCount(), 0u);
    EXPECT_EQ(module().parkedReplyCount(), 0u);
}

// Without init, so that the report reaches the console rather than a core.
void awaitBrokenPromise(bool withState) {
    QePluginHandshake handshake{};
    handshake.apiVersion = {18, 0, 0};
    enterPlugin<PlainModule>(&handshake, "qor-queue-eligibility");
    auto& module = *static_cast<PluginModule*>(handshake.context);
    std::future<int32_t> future;
    if (withState) {
        std::promise<int32_t> promise;
        future = promise.get_future();
    }
    module.Await(std::move(future));
}

TEST(AwaitDeathTest, AFutureErrorStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(awaitBrokenPromise(true),
                 stderrMatches("Caught std::future_error in AppModule::Await: \\(4\\) "
                               ".*ALE-6D828C10"));
    EXPECT_DEATH(awaitBrokenPromise(false), "ALE-6D828C10");
}

}  // namespace
}  // namespace Tarvik::Testing
