#pragma once

#include <QString>

namespace tessimor {

// Opens a URL in the application the user chose for it: the default browser
// for https, the mail application for mailto.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // False when no application could be started for it.
    virtual bool open(const QString& url) = 0;
};

// Through xdg-open, as every freedesktop desktop does.
class XdgUrlOpener final : public UrlOpener {
public:
    bool open(const QString& url) override;
};

} // namespace tessimor
