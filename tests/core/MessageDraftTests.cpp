#include "MessageDraft.h"
#include "JsonFields.h"

#include <gtest/gtest.h>

using namespace tessimor;

TEST(MessageDraftJson, RoundTrips)
{
    auto draft = MessageDraft::make(MessageChannel::messages, "+14155550100", "Hello");
    EXPECT_EQ(decodeJson<MessageDraft>(encodeJson(draft)), draft);
}
