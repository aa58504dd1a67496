#pragma once

#include "FakeKdeConnectPhones.h"
#include "FakeLoginItems.h"
#include "HeldNotificationCenter.h"
#include "MacBridgeStoreFixture.h"
#include "Messages/MessagesRouteStore.h"
#include "Outbox/OutboxStore.h"
#include "RecordingUrlOpener.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessimor {

// The stores on test doubles and virtual time, with the login items and the
// URL opener recorded, KDE Connect's phones as the test sets them, and a
// screen under test shown on the offscreen platform. The screen goes before
// the stores do.
class ScreensTest : public MacBridgeStoreFixture {
protected:
    HeldNotificationCenter notifications;
    FakeLoginItems loginItems;
    RecordingUrlOpener urlOpener;
    FakeKdeConnectPhones phones;
    std::unique_ptr<OutboxStore> outbox;
    std::unique_ptr<MessagesRouteStore> route;
    std::unique_ptr<QWidget> screen;

    void TearDown() override
    {
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        outbox.reset();
        route.reset();
        MacBridgeStoreFixture::TearDown();
    }

    OutboxStore& startOutbox()
    {
        outbox = std::make_unique<OutboxStore>(dataHome, fileSystem, messages, notifications, clock);
        return *outbox;
    }

    std::filesystem::path messagesSettings() const { return folder.path() / "config/TessimorMessages/settings.json"; }

    // The route store, started over the settings file as it is on the first call.
    MessagesRouteStore& messagesRoute()
    {
        if (!route)
            route = std::make_unique<MessagesRouteStore>(
                fileSystem, messagesSettings(), dataHome / "TessimorMessages/sent.jsonl", phones);
        return *route;
    }

    // Shows `widget` as the screen under test at the content size of the
    // home window's smallest size.
    template <typename Screen>
    Screen& show(std::unique_ptr<Screen> widget)
    {
        auto& shown = *widget;
        screen = std::move(widget);
        screen->resize(800, 620);
        screen->show();
        return shown;
    }

    template <typename Widget = QWidget>
    Widget* find(const char* objectName) const
    {
        settle();
        auto* found = screen->findChild<Widget*>(QString::fromUtf8(objectName));
        if (!found)
            throw std::runtime_error(std::string("no widget named ") + objectName);
        return found;
    }

    template <typename Widget = QWidget>
    std::vector<Widget*> findAll(const char* objectName) const
    {
        settle();
        const auto found = screen->findChildren<Widget*>(QString::fromUtf8(objectName));
        return {found.begin(), found.end()};
    }

    bool shows(const char* objectName) const { return find(objectName)->isVisibleTo(screen.get()); }
    // Whether the user can change what the field holds; a text field that
    // cannot be changed is still read, scrolled and copied.
    bool canEdit(const char* objectName) const
    {
        auto* field = find(objectName);
        if (auto* line = qobject_cast<QLineEdit*>(field))
            return line->isEnabled() && !line->isReadOnly();
        if (auto* text = qobject_cast<QPlainTextEdit*>(field))
            return text->isEnabled() && !text->isReadOnly();
        return field->isEnabled();
    }
    QString textOf(const char* objectName) const { return find<QLabel>(objectName)->text(); }

    // A click as the user makes it: nothing happens on a disabled button.
    // Near the leading edge, where a check box has its box and every button its face.
    static void click(QAbstractButton* button)
    {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(std::min(button->width() / 2, 12), button->height() / 2));
    }
    void click(const char* objectName) const { click(find<QAbstractButton>(objectName)); }

    // Replaces the field's text as the user does: select all, then type.
    void type(const char* objectName, const QString& text) const
    {
        auto* field = find<QLineEdit>(objectName);
        field->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    // The object names of the next `count` widgets that Tab moves to from
    // `from`: shown, enabled and taking focus by Tab.
    std::vector<QString> tabOrderAfter(const char* from, size_t count) const
    {
        auto* start = find(from);
        std::vector<QString> names;
        for (QWidget* next = start->nextInFocusChain(); next != start && names.size() < count;
             next = next->nextInFocusChain()) {
            if (next->isVisibleTo(screen.get()) && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus))
                names.push_back(next->objectName());
        }
        return names;
    }

    // Lets posted work run, and widgets replaced meanwhile go.
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace tessimor
