#pragma once
// The one conversion between library texts (UTF-8 std::string) and QString.

#include <QString>
#include <string>
#include <string_view>

namespace sd {

inline QString ToQ(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string FromQ(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace sd
