#include "kiv/setupwizard/TunerKind.h"

#include <QString>

namespace {

bool sameText(const std::wstring& a, const char* b)
{
    return QString::fromStdWString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

} // namespace

bool TunerKind::isAnalog(const std::wstring& tunerType)
{
    return sameText(tunerType, "device.tv.analog") || sameText(tunerType, "analog");
}

std::wstring TunerKind::channelsMediaType(const std::wstring& tunerType)
{
    if (isAnalog(tunerType))
        return L"tv.channel.analog";
    if (sameText(tunerType, "device.tv.dvbt"))
        return L"tv.channel.dvbt";
    return L"tv.channel.atsc";
}
