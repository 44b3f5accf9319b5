#pragma once
// The channel changer of a capture device, over its tuner and crossbars.
// The base holds the user's tuning settings (read once, from
// Software\Dorvane\Kiv\KivTV) and asks a set-top box for a channel over the
// bus; the analog and digital kinds tune the device itself. Channel texts:
// analog a decimal number; ATSC "physical/major/minor"; DVB-T
// "frequency/bandwidth/onid/tsid/sid" (-1 for an id not given). A channel
// that cannot be read is "-1". One thread at a time.

#include "kiv/platform/OleAuto.h"

#include <string>

class VekSatellite;

class TuneRequest {
public:
    /// 0: the device's own tuner; 2: a set-top box on an auxiliary input
    /// (tuning channel 0 S-Video, 1 composite); 20: a set-top box on the
    /// tuner's input, which stays on the tuning channel.
    enum { kOwnTuner = 0, kAuxiliaryInput = 2, kTunerInput = 20 };

    /// bus: the plug-in's satellite (not owned), or null.
    explicit TuneRequest(VekSatellite* bus);
    virtual ~TuneRequest();
    TuneRequest(const TuneRequest&) = delete;
    TuneRequest& operator=(const TuneRequest&) = delete;

    virtual HRESULT init(const std::wstring& mediumType) = 0;
    virtual HRESULT setChannel(const std::wstring& channel, VARIANT* tuned) = 0;
    virtual HRESULT getChannel(std::wstring& channel) = 0;
    virtual bool isSignalPresent(int& strength) = 0;

    void setTuningSpace(int space) { m_tuningSpace = space; }
    void setTuningChannel(int channel) { m_tuningChannel = channel; }
    void setTunerInput(int input) { m_tunerInput = input; }
    int tuningSpace() const { return m_tuningSpace; }
    int tuningChannel() const { return m_tuningChannel; }
    int countryCode() const { return m_countryCode; }
    int tunerInput() const { return m_tunerInput; }
    int dvbtFrequencyOffset() const { return m_dvbtFrequencyOffset; }

    /// Asks the set-top box (through "STBTuneToChannel" to "any") for
    /// channel; E_FAIL without a bus, else 0 whatever the answer.
    HRESULT tuneSetTopBox(int channel);

protected:
    int m_tuningSpace{kOwnTuner};
    int m_tuningChannel{0};
    int m_countryCode{1};
    int m_tunerInput{0};
    int m_lastSetTopBoxChannel{-1};
    int m_dvbtFrequencyOffset{0};
    VekSatellite* m_bus{nullptr};
};
