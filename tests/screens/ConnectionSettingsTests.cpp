#include "ScreensFixture.h"

#include "Screens/ConnectionSettings.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <nlohmann/json.hpp>

using namespace tessimor;

namespace {

class ConnectionSettingsTest : public ScreensTest {
protected:
    void SetUp() override
    {
        start();
        startOutbox();
    }

    ConnectionSettings& settings()
    {
        return show(std::make_unique<ConnectionSettings>(*outbox, messagesRoute(), urlOpener));
    }

    nlohmann::json savedOutbox() const
    {
        return nlohmann::json::parse(readBytes(dataHome / "Tessimor" / "outbox.json"));
    }

    std::vector<QString> listedRecipients() const
    {
        std::vector<QString> listed;
        for (auto* label : findAll<QLabel>("recipientAddress"))
            listed.push_back(label->text());
        return listed;
    }
};

} // namespace

TEST_F(ConnectionSettingsTest, TheSwitchFollowsAutomaticSendingBothWays)
{
    settings();
    auto* automatic = find<QCheckBox>("automaticSwitch");
    EXPECT_FALSE(automatic->isChecked());

    click(automatic);
    EXPECT_TRUE(outbox->automatic());

    outbox->pauseSending();
    EXPECT_FALSE(automatic->isChecked()) << "a change made elsewhere shows here";

    click(automatic);
    screen.reset();
    startOutbox();
    settings();
    EXPECT_FALSE(find<QCheckBox>("automaticSwitch")->isChecked()) << "off again after a start";
}

TEST_F(ConnectionSettingsTest, TheStepperStaysWithinOneAndTenAndSavesEveryStep)
{
    settings();
    auto* stepper = find<QSpinBox>("dailyLimitStepper");
    EXPECT_EQ(textOf("dailyLimitLabel"), QStringLiteral("At most 3 in 24 hours"));
    stepper->setFocus();

    for (const int expected : {2, 1, 1}) {
        QTest::keyClick(stepper, Qt::Key_Down);
        EXPECT_EQ(outbox->dailyLimit(), expected);
        EXPECT_EQ(savedOutbox().at("limit"), expected);
    }
    EXPECT_EQ(textOf("dailyLimitLabel"), QStringLiteral("At most 1 in 24 hours"));
    for (int step = 0; step < 12; ++step)
        QTest::keyClick(stepper, Qt::Key_Up);
    EXPECT_EQ(outbox->dailyLimit(), 10);
    EXPECT_EQ(savedOutbox().at("limit"), 10);
    EXPECT_EQ(textOf("dailyLimitLabel"), QStringLiteral("At most 10 in 24 hours"));
}

TEST_F(ConnectionSettingsTest, AllowThisRecipientNormalisesClearsAndRefusesWithTheStoresSentence)
{
    settings();
    struct Case {
        QString typed;
        std::set<std::string> allowed;
        QString fieldAfter;
        std::optional<std::string_view> error;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("  +1 (415) 555-0100  "), {"+14155550100"}, {}, std::nullopt},
        {QStringLiteral("Ada@Example.COM"), {"+14155550100", "ada@example.com"}, {}, std::nullopt},
        {QStringLiteral("+14155550100"), {"+14155550100", "ada@example.com"}, {}, std::nullopt},
        {QStringLiteral("hello"), {"+14155550100", "ada@example.com"}, QStringLiteral("hello"),
            OutboxStore::recipientRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        outbox->clearError();
        type("recipientField", c.typed);
        click("allowRecipientButton");
        EXPECT_EQ(outbox->allowedRecipients(), c.allowed);
        EXPECT_EQ(savedOutbox().at("recipients").get<std::set<std::string>>(), c.allowed);
        EXPECT_EQ(find<QLineEdit>("recipientField")->text(), c.fieldAfter);
        EXPECT_EQ(outbox->error(), c.error);
    }
    EXPECT_EQ(
        listedRecipients(), (std::vector<QString>{QStringLiteral("+14155550100"), QStringLiteral("ada@example.com")}));
}

TEST_F(ConnectionSettingsTest, RemoveTakesExactlyOneRecipientAndSaves)
{
    for (const char* address : {"zoe@example.com", "+14155550100", "ada@example.com"})
        outbox->allowRecipient(address);
    settings();
    EXPECT_EQ(listedRecipients(),
        (std::vector<QString>{
            QStringLiteral("+14155550100"), QStringLiteral("ada@example.com"), QStringLiteral("zoe@example.com")}));

    for (auto* remove : findAll<QPushButton>("removeRecipientButton"))
        if (remove->property("address").toString() == QStringLiteral("ada@example.com"))
            click(remove);

    EXPECT_EQ(
        listedRecipients(), (std::vector<QString>{QStringLiteral("+14155550100"), QStringLiteral("zoe@example.com")}));
    EXPECT_EQ(savedOutbox().at("recipients").get<std::set<std::string>>(),
        (std::set<std::string>{"+14155550100", "zoe@example.com"}));
}

TEST_F(ConnectionSettingsTest, PauseAndCancelSwitchesAutomaticOffAtOnce)
{
    settings();
    click("automaticSwitch");
    auto queued = MessageDraft::make(MessageChannel::messages, "+14155550100", "Body");
    queued.state = MessageState::queued;
    queued.sendAfter = clock.now();
    outbox->insertDraft(queued);

    click("pauseAndCancelButton");

    EXPECT_FALSE(find<QCheckBox>("automaticSwitch")->isChecked());
    EXPECT_FALSE(outbox->automatic());
    EXPECT_EQ(outbox->drafts().front().state, MessageState::cancelled);
}

TEST_F(ConnectionSettingsTest, TheThreeLinksOpenTheirFixedAddresses)
{
    settings();
    click("setupGuideLink");
    click("privacyLink");
    click("supportLink");
    EXPECT_EQ(urlOpener.opened,
        (QStringList{QStringLiteral("https://app.tessimor.ai/docs#messaging"),
            QStringLiteral("https://app.tessimor.ai/privacy"), QStringLiteral("mailto:support@tessimor.ai")}));
}
