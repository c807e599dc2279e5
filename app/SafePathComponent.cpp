#include "SafePathComponent.h"

#include <QStringList>

namespace {

constexpr qsizetype kMaxUnits = 64;

bool IsForbidden(QChar c)
{
    switch (c.unicode()) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return c.category() == QChar::Other_Control;  // C0, DEL and C1
    }
}

bool IsStripped(QChar c) { return c == u'.' || c.isSpace(); }

QString Strip(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsStripped(text[begin])) ++begin;
    while (end > begin && IsStripped(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Windows opens the device for these base names whatever the extension.
bool IsDeviceName(const QString& component)
{
    static const QStringList devices = {
        QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$"),
    };
    const QString base = component.section(u'.', 0, 0).trimmed().toUpper();
    if (devices.contains(base)) return true;
    if (base.size() != 4 || !(base.startsWith(QStringLiteral("COM")) || base.startsWith(QStringLiteral("LPT")))) {
        return false;
    }
    // COM0-9 and LPT0-9, and the superscript digits ¹ ² ³ Windows also reserves.
    const char16_t digit = base[3].unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

}  // namespace

QString SafePathComponent(const QString& name, std::uint64_t uid)
{
    QString component = name;
    for (QChar& c : component) {
        if (IsForbidden(c)) c = u'_';
    }
    component = Strip(component);
    if (IsDeviceName(component)) component.prepend(u'_');

    if (component.size() > kMaxUnits) {
        qsizetype cut = kMaxUnits;
        if (component[cut - 1].isHighSurrogate()) --cut;  // keep the pair whole
        component = Strip(component.left(cut));
    }
    if (component.isEmpty() || component == u"." || component == u"..") return QString::number(uid);
    return component;
}
