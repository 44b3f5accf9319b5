#pragma once
// The caption input: a short text ("text://…", or an error shown as the
// stream itself, "kiverror://…") becomes a live video of one still picture
// repeated ten times a second. The picture is made by the image service,
// which this plug-in asks over the bus as a satellite of its own.

#include "kiv/streamer/InputPluginBase.h"
#include "kiv/vek/VekSatellite.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::streamer {

class CaptionSourcePlugin : public InputPluginBase, public VekSatellite {
public:
    static constexpr uint64_t kFrameDuration = 100000;

    CaptionSourcePlugin();
    ~CaptionSourcePlugin() override;
    CaptionSourcePlugin(const CaptionSourcePlugin&) = delete;
    CaptionSourcePlugin& operator=(const CaptionSourcePlugin&) = delete;

    void getOutputStreamDescription(OutputStreamDescription* description) override;
    /// The picture again, 100 ms after the previous one; false only before
    /// a picture was made.
    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool open(const MediumDescription* medium, Error* error) override;
    bool updateMedium(const MediumDescription* medium, Error* error) override;
    void getMediumDescription(MediumDescription* description) override;

protected:
    /// The plug-in offers no service of its own.
    void DeclareServices() override {}

private:
    /// Asks the image service for the picture; false when there is none that fits.
    bool buildImage();
    static long getProcessId();

    std::wstring m_title;
    std::wstring m_text;
    std::wstring m_background;
    int m_width{0};
    int m_height{0};
    std::vector<unsigned char> m_picture;
    uint64_t m_nextTime{0};
};

} // namespace kiv::streamer
