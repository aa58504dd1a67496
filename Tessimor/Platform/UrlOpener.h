#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace tessimor {

// Opens a URL in the application the user chose for it: the default browser
// for https, the mail application for mailto.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Completes with true once an application took `url`, false when none did.
    virtual QCoro::Task<bool> open(QString url) = 0;
};

// Through xdg-open, as every freedesktop desktop does. Its exit status tells
// whether an application took the URL; without a desktop of its own it may run
// the application itself and stay until that ends, so one still running after
// `verdictTime` has started an application and counts as opened. It is never
// killed for that and ends on its own.
class XdgUrlOpener final : public UrlOpener {
public:
    static constexpr std::chrono::seconds verdictTime{10};

    QCoro::Task<bool> open(QString url) override;
};

} // namespace tessimor
