#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace tessimor {

// Whether the desktop shows tray icons. A tray host (a panel, a desktop
// extension) may start or end while the application runs; each change is
// announced once.
class TrayHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool available() const = 0;

Q_SIGNALS:
    void availableChanged(bool available);
};

// The tray as Qt's tray icon finds it (a StatusNotifier host on the session
// bus, or an X11 tray). Qt announces no change, so it is looked at again every
// few seconds; a look is a cached answer or one round trip, which costs
// nothing worth counting.
class DesktopTrayHost final : public TrayHost {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds lookInterval{3};

    // Needs the application object.
    explicit DesktopTrayHost(QObject* parent = nullptr);

    bool available() const override { return available_; }

private:
    void look();

    QTimer timer_;
    bool available_;
};

} // namespace tessimor
