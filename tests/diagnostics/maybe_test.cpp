// Failure made from templates and texts, and MaybeType holding one or the other.
#include "diagnostics/maybe.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Tarvik {
namespace {

// Values fill the placeholders by position, so GET goes to method and /x to url, and each is also
// kept as an attribute under its placeholder's name.
TEST(FailureTest, TemplatesFillTheMessageAndRecordTheirValues) {
    const Failure failure = Failure::fromTemplate(404, "Error response for {method} {url}: {error}",
                                                  {"GET", "/x", "boom"});
    EXPECT_EQ(failure.status(), 404u);
    EXPECT_EQ(failure.message(), "Error response for GET /x: boom");
    // Three placeholders plus errorCode_int, which carries the status 404.
    ASSERT_EQ(failure.attributes().size(), 4u);
    EXPECT_EQ(failure.attribute("method")->text(), "GET");
    EXPECT_EQ(failure.attribute("url")->text(), "/x");
    EXPECT_EQ(failure.attribute("error")->text(), "boom");
    EXPECT_EQ(failure.attribute("errorCode_int")->unsignedValue(), 404u);
    // An unknown name gives a null pointer, so a caller must check before reading a value.
    EXPECT_EQ(failure.attribute("missing"), nullptr);
}

// Only fromTemplate interprets braces; the plain constructors keep them as text. A nonzero status
// adds one attribute, so status 500 gives 1 and status 0 gives none. The template with status 0
// counts just its one value.
TEST(FailureTest, PlainTextsAndStatuses) {
    struct Case {
        const char* label;
        Failure failure;
        uint32_t status;
        const char* message;
        std::size_t attributes;
    };
    const Case cases[] = {
        {"text only", Failure("braces {stay}"), 0, "braces {stay}", 0},
        {"status and text", Failure(500, "boom"), 500, "boom", 1},
        {"status 0 records no code", Failure(0, "quiet"), 0, "quiet", 0},
        {"template without status", Failure::fromTemplate(0, "at {where}", {"home"}), 0, "at home",
         1},
        {"empty", Failure(), 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.failure.status(), c.status);
        EXPECT_EQ(c.failure.message(), c.message);
        EXPECT_EQ(c.failure.attributes().size(), c.attributes);
    }
}

TEST(MaybeTypeTest, HoldsAValueOrAFailure) {
    MaybeType<Failure, std::string> good(std::string("ok"));
    ASSERT_TRUE(good.ok());
    EXPECT_FALSE(good.failed());
    EXPECT_EQ(good.value(), "ok");
    // Calls value() on an rvalue, which may move the string out, so good is not read again.
    EXPECT_EQ(std::move(good).value(), "ok");

    MaybeType<Failure, std::string> bad(Failure(400, "bad input"));
    ASSERT_TRUE(bad.failed());
    EXPECT_FALSE(static_cast<bool>(bad));
    EXPECT_EQ(bad.failure().message(), "bad input");
    EXPECT_EQ(bad.failure().status(), 400u);

    // A success without data still counts as a value.
    MaybeType<Failure, Empty> done(Empty{});
    EXPECT_TRUE(done.ok());
    // Checked at compile time, so a wrong trait stops the build.
    static_assert(IsMaybeType<MaybeType<Failure, int>>::value);
    static_assert(!IsMaybeType<int>::value);
}

}  // namespace
}  // namespace Tarvik
