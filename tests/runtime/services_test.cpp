// The runtime's services against a fake core, where the end-to-end tests cannot look: the
// attributes of a failure, awaiting (the exact core calls, the fatal stop), argument and
// payload conversion failures, and stopping with calls in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// A streamed body cut into pieces of at most piece bytes. How the read function writes more
// (and what length it claims) is the case under test.
struct PieceStream {
    enum class Writes { MoreEveryRead, OnlyFinalFalse, LengthPastBuffer };
    std::string body;
    uint32_t piece;
    Writes writes;
    std::size_t position = 0;
    int reads = 0;
    int closes = 0;

    static uint8_t QE_CALL read(void* stream, void* buffer, uint32_t* length, uint8_t* more) {
        auto& self = *static_cast<PieceStream*>(stream);
        ++self.reads;
        const std::size_t count =
            std::min<std::size_t>({self.piece, *length, self.body.size() - self.position});
        std::memcpy(buffer, self.body.data() + self.position, count);
        self.position += count;
        const bool last = self.position == self.body.size();
        if (self.writes != Writes::OnlyFinalFalse || last) {
            *more = last ? 0 : 1;
        }
        *length =
            self.writes == Writes::LengthPastBuffer ? *length + 1 : static_cast<uint32_t>(count);
        return 1;
    }
    static void QE_CALL close(void* stream) { ++static_cast<PieceStream*>(stream)->closes; }
};

TEST_F(RuntimeServicesUnit, StreamedBodiesEndWhereTheReadFunctionSaysWhicheverWayItWritesMore) {
    using Writes = PieceStream::Writes;
    const std::string body = "\"" + std::string(9998, 'a') + "\"";  // 10000 bytes
    struct Case {
        Writes writes;
        uint32_t piece;
        int reads;
        int yields;
        bool fails;
    };
    const Case cases[] = {
        {Writes::MoreEveryRead, 4096, 3, 0, false},   {Writes::OnlyFinalFalse, 4096, 3, 0, false},
        {Writes::MoreEveryRead, 3000, 4, 3, false},   {Writes::OnlyFinalFalse, 3000, 4, 3, false},
        {Writes::LengthPastBuffer, 4096, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.writes) << " " << c.piece);
        PieceStream stream{body, c.piece, c.writes};
        core_.onRequest = [&stream](QeHostResponse* response, const QeHostRequest*) {
            response->read = &PieceStream::read;
            response->close = &PieceStream::close;
            response->streamSize = static_cast<uint32_t>(stream.body.size());
            response->stream = &stream;
        };
        core_.waits.clear();
        MaybeType<Failure, std::string> answer =
            module().TypedRequest<std::string>(QE_METHOD_GET, "/x");
        if (c.fails) {
            ASSERT_TRUE(answer.failed());
            EXPECT_EQ(answer.failure().message(),
                      "Error reading streamed response for GET /x: Stream read error");
        } else {
            ASSERT_FALSE(answer.failed()) << answer.failure().message();
            EXPECT_EQ(answer.value(), body.substr(1, 9998));
        }
        EXPECT_EQ(stream.reads, c.reads);
        EXPECT_EQ(std::count(core_.waits.begin(), core_.waits.end(), "yield"), c.yields);
        EXPECT_EQ(stream.closes, 1);
    }
}

// The module keeps one body's text for the next: a body read by a handler that runs while
// another body yields between its pieces must neither write into nor take the outer text.
TEST_F(RuntimeServicesUnit, StreamedBodiesReadDuringAYieldKeepTheirOwnText) {
    const std::string outer = "\"" + std::string(9998, 'a') + "\"";
    const std::string inner = "\"" + std::string(20000, 'b') + "\"";
    PieceStream outerStream{outer, 3000, PieceStream::Writes::MoreEveryRead};
    PieceStream innerStream{inner, 4096, PieceStream::Writes::MoreEveryRead};
    core_.onRequest = [&](QeHostResponse* response, const QeHostRequest* request) {
        PieceStream& stream = std::string(request->path) == "/outer" ? outerStream : innerStream;
        stream.position = 0;
        response->read = &PieceStream::read;
        response->close = &PieceStream::close;
        response->streamSize = static_cast<uint32_t>(stream.body.size());
        response->stream = &stream;
    };
    std::vector<std::string> innerAnswers;
    core_.onYield = [&]() {
        MaybeType<Failure, std::string> answer =
            module().TypedRequest<std::string>(QE_METHOD_GET, "/inner");
        innerAnswers.push_back(answer.failed() ? answer.failure().message() : answer.value());
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        innerAnswers.clear();
        MaybeType<Failure, std::string> answer =
            module().TypedRequest<std::string>(QE_METHOD_GET, "/outer");
        ASSERT_FALSE(answer.failed()) << answer.failure().message();
        EXPECT_EQ(answer.value(), outer.substr(1, 9998));
        ASSERT_EQ(innerAnswers.size(), 3u);
        for (const std::string& text : innerAnswers) {
            EXPECT_EQ(text, inner.substr(1, 20000));
        }
    }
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
