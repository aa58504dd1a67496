/*
 * Draws the tabbed home window in the states that matter and writes each state to a PNG file; the
 * last test instead checks that every reachable control has an accessible name. Each test starts
 * the Mac bridge store and the outbox, builds the window with showWindow, drives it with the
 * fixture's click, type and openGroup, then calls save. showWindow puts the window into the
 * fixture's screen, so TearDown destroys it before the stores its views hold references to. Every
 * file lands in one build folder, overwriting the pictures of an earlier run.
 */
#include "ScreensFixture.h"

#include "Screens/ConnectionSettings.h"
#include "Screens/FormParts.h"
#include "Screens/MacBridgeView.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTabWidget>

using namespace tessimor;

namespace {

// Every screen in each state that matters, drawn in a window of the home
// window's smallest size (800 by 660) with its three tabs, and written as PNG
// files into the build folder for a person to look at. The whole length of a
// form that scrolls is written as well, under the same name with "-full".
class ScreenshotTest : public ScreensTest {
protected:
    // A raw pointer to the tab widget that screen owns, kept so a test can switch tabs after
    // showing; it is valid only while screen holds that window.
    QTabWidget* window = nullptr;
    // Owned by the tab widget once it is added as a page; set again on every showWindow.
    MacBridgeView* connection = nullptr;

    // mkpath also creates missing parents and succeeds when the folder already exists, so every
    // test can save into it.
    void SetUp() override { QDir().mkpath(folderPath()); }

    // The macro must expand to a string literal, because QStringLiteral builds its string at
    // compile time.
    static QString folderPath() { return QStringLiteral(TESSIMOR_SCREENSHOT_DIR); }

    // Tab 0 is a placeholder label, 1 the Mac connection view and 2 the Controls view. Both real
    // views are built over the same outbox and the same route store. addTab makes the tab widget
    // their owner.
    void showWindow(int tab)
    {
        auto tabs = std::make_unique<QTabWidget>();
        tabs->setDocumentMode(true);
        // name() gives the tint colour as "#rrggbb", which the style sheet takes as the text
        // colour of the selected tab only.
        tabs->setStyleSheet(QStringLiteral("QTabBar::tab:selected { color: %1; }").arg(FormParts::tintColor.name()));
        auto* console = new QLabel(QStringLiteral("The web console"));
        console->setAlignment(Qt::AlignCenter);
        tabs->addTab(console, QStringLiteral("Verovovir"));
        // messagesRoute() creates the route store on its first call, so this view and the Controls
        // view below share one store.
        connection = new MacBridgeView(*store, *outbox, messagesRoute(), loginItems, urlOpener, clock);
        tabs->addTab(connection, QStringLiteral("Mac connection"));
        tabs->addTab(new ConnectionSettings(*outbox, messagesRoute(), urlOpener), QStringLiteral("Controls"));
        tabs->setCurrentIndex(tab);
        // The pointer is taken before ownership moves; moving the unique_ptr leaves the widget
        // where it is, so the pointer stays good.
        window = tabs.get();
        screen = std::move(tabs);
        screen->resize(800, 660);
        screen->show();
    }

    // Writes the window as it is on screen and, if a visible scroll area holds more than its
    // viewport shows, the whole content as a second file. With several visible scroll areas the
    // last one found is used.
    void save(const QString& name)
    {
        // Nested layouts settle one level per pass.
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::processEvents();
        settle();
        // A failed save is reported by EXPECT_TRUE without ending the test, so the remaining
        // pictures are still written; the extension selects PNG.
        EXPECT_TRUE(screen->grab().save(folderPath() + QStringLiteral("/") + name + QStringLiteral(".png")));
        QScrollArea* page = nullptr;
        for (auto* area : screen->findChildren<QScrollArea*>())
            if (area->isVisibleTo(screen.get()))
                page = area;
        // For example, content 1200 high in a 560-high viewport also writes name-full.png; a page
        // that fits writes one file only.
        if (page && page->widget()->height() > page->viewport()->height()) {
            EXPECT_TRUE(
                page->widget()->grab().save(folderPath() + QStringLiteral("/") + name + QStringLiteral("-full.png")));
        }
    }

    // Opens a checkable group without closing it: a click on a group that is already checked would
    // close it, so it is clicked only when unchecked.
    void openGroup(const char* objectName)
    {
        auto* group = find<QAbstractButton>(objectName);
        if (!group->isChecked())
            click(group);
    }

    // Puts a draft straight into the outbox in the given state, stamped with the test clock's
    // time; a queued draft gets sendAfter 300 past that time. The draft is returned as built here,
    // not as the outbox stored it.
    MessageDraft insertDraft(
        MessageState state, const std::string& to, const std::string& body, const std::string& note = {})
    {
        auto draft = MessageDraft::make(MessageChannel::messages, to, body);
        draft.createdAt = clock.now();
        draft.state = state;
        draft.note = note;
        if (state == MessageState::queued)
            draft.sendAfter = clock.now().advanced(300);
        EXPECT_TRUE(outbox->insertDraft(draft));
        return draft;
    }
};

} // namespace

// Three pictures: unpaired with the code group open and ten characters typed, then paired from a
// wiped data folder with a stored credential, a placed state and two replies queued on the
// transport, then the paired page with an error set and the store paused.
TEST_F(ScreenshotTest, MacConnection)
{
    start();
    startOutbox();
    showWindow(1);
    openGroup("pairingCodeGroup");
    type("pairingCodeField", QStringLiteral("abcdefghij"));
    save(QStringLiteral("mac-connection-unpaired"));

    restart();
    std::filesystem::remove_all(dataHome);
    startOutbox();
    keepCredential(grant());
    placeState({{"+14155550100", "ada@example.com"}, false, {}});
    transport.reply(statusAnswer(true, true, true, "Ada's MacBook"));
    transport.reply(nothingClaimed());
    start();
    showWindow(1);
    openGroup("advancedGroup");
    // The picture is taken after this click, so it shows the page as the click leaves it.
    click("removePairingButton");
    save(QStringLiteral("mac-connection-paired"));

    store->setError(MacBridgeStore::loginItemNotChanged(loginItems.folder()));
    store->pause();
    save(QStringLiteral("mac-connection-paused-with-error"));
}

// An empty outbox first, then one draft in each of four states with its matching note, plus one
// made through addDraft, so the list shows each kind of row together.
TEST_F(ScreenshotTest, Outbox)
{
    start();
    startOutbox();
    showWindow(1);
    openGroup("advancedGroup");
    click("outboxLink");
    save(QStringLiteral("outbox-empty"));

    insertDraft(MessageState::submitted, "+14155550100", "Happy birthday! Dinner on Friday still works for us.",
        std::string(OutboxStore::submittedNote));
    insertDraft(MessageState::handedOff, "+447700900123", "Here is the address for tomorrow.",
        std::string(OutboxStore::handedOffNote));
    insertDraft(MessageState::uncertain, "ada@example.com", "Running ten minutes late, sorry!",
        std::string(OutboxStore::unconfirmedNote));
    insertDraft(MessageState::queued, "+14155550100",
        "Thanks for today. I wrote down everything we agreed on and will send the summary tonight, together with the "
        "photos from the afternoon and the list for next week.",
        std::string(OutboxStore::queuedNote));
    outbox->addDraft("");
    save(QStringLiteral("outbox-drafts"));
}

// The recipient is allowed and sending is automatic before the window is built. Row 0 is saved as
// the editable editor, then with the second channel, and row 1 as the scheduled one.
TEST_F(ScreenshotTest, MessageEditor)
{
    start();
    startOutbox();
    outbox->allowRecipient("+14155550100");
    outbox->setAutomatic(true);
    insertDraft(MessageState::queued, "+14155550100", "Thanks for today. See you on Friday at noon.",
        std::string(OutboxStore::queuedNote));
    insertDraft(MessageState::draft, "+1 (415) 555-0100", "Lunch tomorrow at 1? I booked the usual place.");
    showWindow(1);
    openGroup("advancedGroup");
    click("outboxLink");

    click(findAll<QAbstractButton>("draftRow")[0]);
    save(QStringLiteral("editor-editable"));
    // setCurrentIndex changes the picker as code does, without a click, and save then lets the
    // page react before drawing.
    find<QComboBox>("channelPicker")->setCurrentIndex(1);
    save(QStringLiteral("editor-whatsapp"));
    // Back to the list first; findAll settles again, so rows rebuilt meanwhile are found fresh.
    click("backButton");

    click(findAll<QAbstractButton>("draftRow")[1]);
    save(QStringLiteral("editor-scheduled"));
}

TEST_F(ScreenshotTest, Controls)
{
    start();
    startOutbox();
    outbox->allowRecipient("+14155550100");
    outbox->allowRecipient("ada@example.com");
    showWindow(2);
    // The switch is turned by a click as a user would, so a disabled switch would stay as it was.
    click("automaticSwitch");
    save(QStringLiteral("controls"));
}

// Where messages go: each state of KDE Connect, a chosen phone with an email
// recipient it cannot reach, and a settings file that cannot be read.
TEST_F(ScreenshotTest, WhereMessagesGo)
{
    start();
    startOutbox();
    outbox->allowRecipient("+14155550100");
    outbox->allowRecipient("ada@example.com");
    showWindow(2);
    // Before the first phones.set the fake is as the fixture made it, which this picture records
    // as no KDE Connect.
    save(QStringLiteral("controls-route-no-kdeconnect"));

    phones.set({});
    save(QStringLiteral("controls-route-no-phones"));

    phones.set({{QStringLiteral("a1b2c3d4e5f60718"), QStringLiteral("Pixel 7"), true, true},
        {QStringLiteral("f0e1d2c3b4a59687"), QStringLiteral("Tablet"), false, false},
        {QStringLiteral("0a0b0c0d0e0f1011"), QStringLiteral("Work phone"), true, false}});
    // route is not null here because showWindow called messagesRoute(); ASSERT stops the test if
    // the choice is refused.
    ASSERT_TRUE(route->choose({MessagesRoute::kdeConnect, "a1b2c3d4e5f60718", "Pixel 7"}));
    save(QStringLiteral("controls-route-phone"));

    // The chosen phone is no longer in the list while the choice still names it.
    phones.set({{QStringLiteral("f0e1d2c3b4a59687"), QStringLiteral("Tablet"), false, false}});
    save(QStringLiteral("controls-route-phone-gone"));

    // The same route store, now drawn on the Mac connection tab.
    window->setCurrentIndex(1);
    save(QStringLiteral("mac-connection-route-phone"));

    // The window goes first because its views hold references to the route store; resetting route
    // makes the next messagesRoute() read the settings file again, now holding bytes that are not
    // a route.
    screen.reset();
    route.reset();
    writeBytes(messagesSettings(), "not a route");
    showWindow(2);
    save(QStringLiteral("controls-route-unreadable"));
}

// Every control a user can reach says what it is to assistive technology, on
// every page the Mac connection tab can show and on the Controls tab.
TEST_F(ScreenshotTest, EveryControlHasAnAccessibleName)
{
    start();
    startOutbox();
    insertDraft(MessageState::draft, "+14155550100", "Body");
    showWindow(1);
    openGroup("pairingCodeGroup");
    openGroup("advancedGroup");
    // Walks every descendant of the window. A control is a button, line edit, combo box, spin box
    // or plain text edit that is visible within the window and takes focus in any way; each
    // failure names the page, the class and the object name.
    const auto expectNamed = [this](const char* page) {
        for (auto* control : screen->findChildren<QWidget*>()) {
            const bool isControl = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control)
                || qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control)
                || qobject_cast<QPlainTextEdit*>(control);
            // A spin box speaks for the line edit inside it.
            if (qobject_cast<QAbstractSpinBox*>(control->parentWidget()))
                continue;
            // isVisibleTo leaves out pages not shown, which is why the check runs again after each
            // move to another page.
            if (isControl && control->isVisibleTo(screen.get()) && control->focusPolicy() != Qt::NoFocus) {
                EXPECT_FALSE(control->accessibleName().isEmpty())
                    << page << ": " << control->metaObject()->className() << " " << control->objectName().toStdString();
            }
        }
    };
    expectNamed("Mac connection");
    click("outboxLink");
    expectNamed("outbox");
    // find takes the first match, which is the one draft inserted above.
    click("draftRow");
    expectNamed("editor");
    window->setCurrentIndex(2);
    expectNamed("Controls");
}
