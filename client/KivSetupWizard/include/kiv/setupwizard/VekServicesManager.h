#pragma once
// Turns the capture input's scan callbacks, which arrive on bus threads, into
// queued signals for the widgets of the GUI thread.

#include "kiv/setupwizard/Channel.h"

#include "kiv/vek/VekTypes.h"

#include <QObject>

class VekServicesManager : public QObject {
    Q_OBJECT

public:
    explicit VekServicesManager(QObject* parent = nullptr);

    /// "TVScanCallback": [0] index, [1] count, [2] name, [3] path, [4]
    /// quality. 0, or -1 when the signal could not be queued; a parameter of
    /// another type or a short list is refused with the bus reader's code.
    int TVScanCallback(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// "TVScanResult": [0] a text, [1] channels of [name, path, quality,
    /// number text]; the channels go by path, a later one replacing an
    /// earlier one; [2], when present, why the scan could not run, signalled
    /// after the result. 0, -1 when not queued, or the reader's code.
    int TVScanResult(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

signals:
    void updateScanner(int index, int count, Channel channel);
    void scanComplete(CStdString text, ChannelHash channels);
    void scanFailed(CStdString text, QString reason);
};
