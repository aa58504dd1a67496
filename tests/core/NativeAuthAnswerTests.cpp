/*
 * Exercises NativeAuthAnswer::decode, which takes a status, a body text and a flag, and either
 * returns the parsed object or throws. The body is parsed first, so text that is not JSON escapes
 * as nlohmann's own errors whatever the status. An oversized body or a true flag gives
 * NativeAuthError, and a parsed body that is not an object gives NativeAuthError with
 * invalidCallback. Only after that does a status other than 200 give NativeAuthServiceError, which
 * carries the status and a sentence.
 */
#include "NativeAuth.h"
#include "NativeAuthAnswer.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessimor;

TEST(NativeAuthAnswer, AnObjectWithStatus200IsTheResult)
{
    EXPECT_EQ(NativeAuthAnswer::decode(200, R"({"url":"x","n":1})", false), nlohmann::json({{"url", "x"}, {"n", 1}}));
    EXPECT_EQ(NativeAuthAnswer::decode(200, "{}", false), nlohmann::json::object());
}

TEST(NativeAuthAnswer, RefusesBodiesOverTheLimitEvenWithStatus200)
{
    // The padding plus two braces is exactly bodyLimit bytes and is accepted. The extra space
    // makes bodyLimit + 1 and is refused, so the limit includes its own value.
    const std::string padding(NativeAuthAnswer::bodyLimit - 2, ' ');
    EXPECT_NO_THROW(NativeAuthAnswer::decode(200, "{" + padding + "}", false));
    EXPECT_THROW(NativeAuthAnswer::decode(200, "{ " + padding + "}", false), NativeAuthError);
    EXPECT_THROW(NativeAuthAnswer::decode(200, "{}", true), NativeAuthError);
}

TEST(NativeAuthAnswer, OtherShapesFailInTheirOwnWay)
{
    EXPECT_THROW(NativeAuthAnswer::decode(200, "not json", false), nlohmann::json::parse_error);
    EXPECT_THROW(NativeAuthAnswer::decode(500, "", false), nlohmann::json::parse_error);
    // A number beyond the parser's range is the parser's own error as well.
    EXPECT_THROW(NativeAuthAnswer::decode(200, R"({"n":1e999})", false), nlohmann::json::exception);
    for (const auto* body : {"[]", "\"text\"", "null", "3"}) {
        try {
            NativeAuthAnswer::decode(200, body, false);
            ADD_FAILURE() << body;
        } catch (const NativeAuthError& error) {
            EXPECT_EQ(error.failureCase(), NativeAuthError::invalidCallback) << body;
        }
    }
}

TEST(NativeAuthAnswer, AnotherStatusShowsTheServicesErrorTextOrTheFallback)
{
    struct Case {
        int status;
        std::string body;
        std::string sentence;
    };
    // The string under "error" is used even when empty. A missing key, a non-string value or any
    // status other than 200, such as 201, gives the fallback sentence.
    const Case cases[] = {
        {401, R"({"error":"Your session ended."})", "Your session ended."},
        {500, R"({"message":"x"})", "Could not connect. Try again from the app."},
        {500, R"({"error":42})", "Could not connect. Try again from the app."},
        {302, R"({"error":""})", ""},
        {201, R"({"url":"x"})", "Could not connect. Try again from the app."},
    };
    for (const auto& c : cases) {
        try {
            NativeAuthAnswer::decode(c.status, c.body, false);
            ADD_FAILURE() << c.body;
        } catch (const NativeAuthServiceError& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.what(), c.sentence);
        }
    }
    // The shape is checked before the status.
    EXPECT_THROW(NativeAuthAnswer::decode(401, "[]", false), NativeAuthError);
}
