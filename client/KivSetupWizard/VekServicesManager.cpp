#include "kiv/setupwizard/VekServicesManager.h"

#include "kiv/launcher/TVChannel.h"
#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

VekServicesManager::VekServicesManager(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<CStdString>("CStdString");
    qRegisterMetaType<Channel>("Channel");
    qRegisterMetaType<ChannelHash>("ChannelHash");
}

int VekServicesManager::TVScanCallback(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    logDebug(L"[VekServicesManager::TVScanCallback] method called, parsing inParams");
    const int index = VUtil::GetElement_int(parameters, 0);
    const int count = VUtil::GetElement_int(parameters, 1);
    Channel channel;
    channel.name = VUtil::GetElementWString(parameters, 2);
    channel.path = VUtil::GetElementWString(parameters, 3);
    channel.signalQuality = VUtil::GetElement_int(parameters, 4);
    logDebug(L"[VekServicesManager::TVScanCallback], adding new channel: [name = %ls], [path = %ls], [signalQuality = %d]",
             channel.name.c_str(), channel.path.c_str(), channel.signalQuality);
    if (!QMetaObject::invokeMethod(this, "updateScanner", Qt::QueuedConnection, Q_ARG(int, index), Q_ARG(int, count),
                                   Q_ARG(Channel, channel))) {
        logError(L"[VekServicesManager::TVScanCallback], failed emiting signal: updateScanner");
        return -1;
    }
    return 0;
}

int VekServicesManager::TVScanResult(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    logDebug(L"[VekServicesManager::TVScanResult] method called, parsing inParams");
    const CStdString text = VUtil::GetElementWString(parameters, 0);
    HeldVariant list;
    VUtil::GetElement_VARIANT(parameters, 1, list.v);
    VUtil::checkType(list.v, VT_ARRAY | VT_VARIANT, L"TVScanResult: channels");
    ChannelHash channels;
    const LONG size = VUtil::GetArrayLength(list.v);
    for (LONG i = 0; i < size; ++i) {
        HeldVariant entry;
        VUtil::GetElement_VARIANT(list.v, i, entry.v);
        Channel channel;
        channel.name = VUtil::GetElementWString(entry.v, 0);
        channel.path = VUtil::GetElementWString(entry.v, 1);
        channel.signalQuality = VUtil::GetElement_int(entry.v, 2);
        TVChannel::parseNumbers(VUtil::GetElementWString(entry.v, 3), channel.majorNumber, channel.minorNumber);
        channels.insert(channel.path, channel);
        logDebug(L"[VekServicesManager::TVScanResult], adding new channel to scan result: [name = %ls], [path = %ls], "
                 L"[channelNumbers = %d(.%d)],[signalQuality = %d]",
                 channel.name.c_str(), channel.path.c_str(), channel.majorNumber, channel.minorNumber,
                 channel.signalQuality);
    }
    if (!QMetaObject::invokeMethod(this, "scanComplete", Qt::QueuedConnection, Q_ARG(CStdString, text),
                                   Q_ARG(ChannelHash, channels))) {
        logError(L"[VekServicesManager::TVScanResult], failed emiting signal: scanComplete");
        return -1;
    }
    if (VUtil::GetArrayLength(parameters) > 2) {
        const QString reason = QString::fromStdWString(VUtil::GetElementWString(parameters, 2));
        logError(L"[VekServicesManager::TVScanResult], the scan could not run: %ls", reason.toStdWString().c_str());
        if (!QMetaObject::invokeMethod(this, "scanFailed", Qt::QueuedConnection, Q_ARG(CStdString, text),
                                       Q_ARG(QString, reason)))
            return -1;
    }
    return 0;
}
