#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessimor {

// Text crosses between the engine (UTF-8 std::string) and Qt only here.

inline QString qtText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "Nothing" becomes the null string, which Qt's properties use for "no text".
inline QString qtTextOrNull(const std::optional<std::string>& text)
{
    return text ? qtText(*text) : QString();
}

inline std::string stdText(const QString& text)
{
    return text.toStdString();
}

inline QStringList qtTextList(const std::set<std::string>& texts)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& text : texts)
        list.append(qtText(text));
    return list;
}

inline std::set<std::string> stdTextSet(const QStringList& texts)
{
    std::set<std::string> set;
    for (const auto& text : texts)
        set.insert(stdText(text));
    return set;
}

} // namespace tessimor
