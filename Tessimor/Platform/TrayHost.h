#pragma once

#include <QDBusServiceWatcher>
#include <QObject>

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

// The tray as Qt's tray icon finds it: a StatusNotifier host on the session
// bus, or an X11 tray. It looks again whenever either may have changed, as the
// StatusNotifier watcher comes or goes on the bus, or the X11 platform
// announces a tray that started or ended; nothing is polled.
class DesktopTrayHost final : public TrayHost {
    Q_OBJECT

public:
    // Needs the application object.
    explicit DesktopTrayHost(QObject* parent = nullptr);

    bool available() const override { return available_; }

private Q_SLOTS:
    void look();

private:
    bool available_;
    QDBusServiceWatcher statusNotifierWatcher_;
};

} // namespace tessimor
