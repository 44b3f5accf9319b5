#include "kiv/tunercapture/CSampleGrabber.h"

#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/platform/Text.h"

#include <new>

using namespace kiv::capture;

CSampleGrabber::CSampleGrabber() : TransInPlaceFilter(L"SampleGrabber") {}

CSampleGrabber::~CSampleGrabber() = default;

HRESULT CSampleGrabber::SetAcceptedMediaType(int16_t index, const MediaType* type)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (type && index >= 0 && index < kAcceptedTypes) {
        m_accepted[index] = *type;
        if (index < kAcceptedTypes - 1) {
            m_accepted[index + 1].majorType = Guid{};
            m_accepted[index + 1].subtype = Guid{};
            m_accepted[index + 1].formatType = Guid{};
        }
        return S_OK;
    }
    if (!type && index == 0) {
        m_accepted[0].clear();
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CSampleGrabber::GetConnectedMediaType(MediaType& out)
{
    return inputPin()->connectionMediaType(out);
}

HRESULT CSampleGrabber::SetCallback(SampleGrabberCallBack* callback, int32_t streamId, PCondMutex* firstSample)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_callback = callback;
    m_streamId = streamId;
    m_firstSample = firstSample;
    return S_OK;
}

void CSampleGrabber::FlushBuffers(int64_t startTime)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_heldData.clear();
    m_heldData.shrink_to_fit();
    m_heldStart = m_heldEnd = 0;
    m_heldSync = false;
    m_timeOffset = startTime;
    m_lastStart = startTime;
    logDebug(L"FlushBuffers streamId %d startTime %lld", m_streamId, static_cast<long long>(startTime));
}

HRESULT CSampleGrabber::getInputMediaType(int position, MediaType& out)
{
    if (position < 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    if (position >= kAcceptedTypes || m_accepted[position].majorType.isNull())
        return kNoMoreItems;
    out = m_accepted[position];
    return S_OK;
}

std::vector<MediaType> CSampleGrabber::inputTypes() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<MediaType> out;
    for (const auto& type : m_accepted) {
        if (type.majorType.isNull())
            break;
        out.push_back(type);
    }
    return out;
}

void CSampleGrabber::connected(Pin& pin, const MediaType& type)
{
    if (&pin != inputPin())
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_formatChanged = true;
}

void CSampleGrabber::endOfStream(Pin& input)
{
    std::lock_guard<std::mutex> hold(m_lock);
    logDebug(L"CSampleGrabber::EndOfStream streamId %d", m_streamId);
    if (m_callback)
        m_callback->endOfStream(m_streamId);
}

void CSampleGrabber::broadcastFirstSample()
{
    // Under our lock only: the waiter holds the signal's mutex around its wait.
    if (m_firstSample)
        m_firstSample->broadcast();
}

HRESULT CSampleGrabber::checkInputType(const MediaType& type)
{
    std::lock_guard<std::mutex> hold(m_lock);
    logInfo(L"CSampleGrabber MediaType: %ls, MediaSubType: %ls, Format:%ls",
            kiv::platform::utf8ToWide(guidName(type.majorType)).c_str(),
            kiv::platform::utf8ToWide(guidName(type.subtype)).c_str(),
            kiv::platform::utf8ToWide(guidName(type.formatType)).c_str());
    broadcastFirstSample();
    if (m_accepted[0].majorType.isNull())
        return S_OK;
    if (type.majorType != m_accepted[0].majorType)
        return kInvalidMediaType;
    for (const auto& entry : m_accepted) {
        if (entry.majorType.isNull())
            return kInvalidMediaType;
        if (entry.subtype.isNull())
            return S_OK;
        if (entry.subtype == type.subtype && (entry.formatType.isNull() || entry.formatType == type.formatType))
            return S_OK;
    }
    return kInvalidMediaType;
}

HRESULT CSampleGrabber::transform(MediaSample& sample)
{
    std::lock_guard<std::mutex> hold(m_lock);
    broadcastFirstSample();
    if (!m_callback)
        return S_OK;
    // A sample without data changes nothing: the held one keeps waiting for
    // the next sample that has data, so no frame is lost to an empty buffer.
    if (sample.data.empty()) {
        logDebug(L"NULL buffer pointer returned from GetPointer");
        return S_OK;
    }
    bool takenOut = false;
    std::vector<uint8_t> outData;
    int64_t outStart = 0, outEnd = 0;
    bool outSync = false;
    int64_t start = 0, end = 0;
    if (sample.hasTime) {
        start = sample.start + m_timeOffset;
        end = sample.end + m_timeOffset;
        takenOut = true;
        outData.swap(m_heldData);
        outStart = m_heldStart;
        outEnd = m_heldEnd;
        outSync = m_heldSync;
        m_heldStart = m_heldEnd = 0;
        m_heldSync = false;
    }
    try {
        if (!m_heldData.empty()) {
            // An untimed sample belongs to the one before it.
            m_heldData.insert(m_heldData.end(), sample.data.begin(), sample.data.end());
        } else {
            m_heldData = sample.data;
            m_heldStart = start;
            m_heldEnd = end;
            m_heldSync = sample.syncPoint;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: this sample is lost; the one taken out still goes.
        logError(L"CSampleGrabber: no memory for a sample of %lld bytes", static_cast<long long>(sample.data.size()));
    }
    if (takenOut && !outData.empty()) {
        if (outStart < m_lastStart)
            outStart = m_lastStart + 10;
        const int64_t length = static_cast<int64_t>(outData.size());
        m_callback->sampleCallBack(std::move(outData), length, &outStart, &outEnd, m_formatChanged, outSync,
                                   m_streamId);
        if (outStart >= 0)
            m_lastStart = outStart;
        m_formatChanged = false;
    }
    return S_OK;
}
