#include "kiv/tunercapture/CDevice.h"

#include "kiv/tunercapture/CDevicesHandler.h"
#include "kiv/tunercapture/DeviceDecodeUtils.h"
#include "kiv/tunercapture/DeviceDefinitionParser.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/capture/CaptureGraphBuilder.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/SimulatedAnalogTuner.h"

#include <algorithm>
#include <cwctype>

using namespace kiv::capture;

namespace {

struct KindTexts {
    int kind;
    const wchar_t* mediumType;
    const wchar_t* mimeType;
    const wchar_t* libraryType;
};

const KindTexts kKinds[] = {
    {1, L"tv.webcam", L"video/x-inputdevice", L""},
    {2, L"tv.channel.analog", L"video/x-tv", L"device.tv.analog"},
    {3, L"tv.channel.atsc", L"video/x-tv-atsc", L"device.tv.atsc"},
    {4, L"tv.channel.dvbt", L"video/x-tv-dvbt", L"device.tv.dvbt"},
};

const KindTexts* textsOf(int kind)
{
    for (const KindTexts& entry : kKinds)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

std::wstring lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

void eraseAll(std::wstring& text, const std::wstring& part)
{
    for (auto at = text.find(part); at != std::wstring::npos; at = text.find(part))
        text.erase(at, part.size());
}

} // namespace

CDevice::CDevice(int kind, const std::wstring& name, const std::wstring& path) : path(path), name(name), kind(kind) {}

CDevice::CDevice(const std::wstring& kivMediumId, const std::wstring& url) : kivMediumId(kivMediumId)
{
    std::wstring rest = url;
    eraseAll(rest, L"device://");
    eraseAll(rest, L"tuner://");
    std::vector<std::wstring> parts;
    splitString(rest, L"/#/", parts);
    parts.resize(std::max<std::size_t>(parts.size(), 3));
    kind = kindOfMediumType(parts[0]);
    name = parts[1];
    path = parts[2];
}

bool CDevice::isDeviceUrl(const std::wstring& url)
{
    const std::wstring tuner = L"tuner://", webcam = L"device://";
    const bool tunerForm = url.compare(0, tuner.size(), tuner) == 0;
    if (!tunerForm && url.compare(0, webcam.size(), webcam) != 0)
        return false;
    // Parsed as the record would be, so that what is read is what is kept.
    const CDevice device(L"", url);
    if (device.path.empty())
        return false;
    return tunerForm ? device.isTunerKind() : device.kind == 1;
}

int CDevice::kindOfMediumType(const std::wstring& mediumType)
{
    for (const KindTexts& entry : kKinds)
        if (mediumType == entry.mediumType)
            return entry.kind;
    return 0;
}

std::wstring CDevice::getMediumType() const
{
    const KindTexts* texts = textsOf(kind);
    return texts ? texts->mediumType : L"";
}

std::wstring CDevice::getMimeType() const
{
    const KindTexts* texts = textsOf(kind);
    return texts ? texts->mimeType : L"";
}

std::wstring CDevice::getLibraryMediaType() const
{
    const KindTexts* texts = textsOf(kind);
    return texts ? texts->libraryType : L"";
}

std::wstring CDevice::getWebcamUrl() const { return L"device://" + getMediumType() + L"/#/" + name + L"/#/" + path; }

std::wstring CDevice::getTunerUrl() const { return L"tuner://" + getMediumType() + L"/#/" + name + L"/#/" + path; }

bool CDevice::isTuner(const std::wstring& captureName)
{
    const std::wstring capture = lower(captureName);
    for (const DeviceMoniker& tuner : DeviceCatalogue::devices(guids::kCategoryTvTuner)) {
        const std::wstring tunerName = lower(tuner.friendlyName);
        const auto at = tunerName.find(L"tuner");
        if (at == std::wstring::npos || at <= 3)
            continue;
        if (capture.find(tunerName.substr(0, at - 4)) != std::wstring::npos)
            return true;
    }
    return false;
}

bool CDevice::isTunerDevice(const std::wstring& path, const std::wstring& name)
{
    DeviceDefinitionParser parser;
    parser.parseDeviceDefinitions();
    DeviceDefinition definition;
    if (SUCCEEDED(parser.getDeviceDefinition(name, lower(path), definition)))
        return definition.tv;
    CDevicesHandler::refreshDeviceDefinitions();
    DeviceDecodeUtils::dumpTunerFilters(false);
    if (isTuner(name))
        return true;
    FilterRef filter;
    return SUCCEEDED(findVideoInputFilter(path, filter)) && CanBuildTunerGraph(filter) >= 0;
}

HRESULT CDevice::findVideoInputFilter(const std::wstring& path, FilterRef& filter)
{
    if (path.empty()) {
        logError(L"Error finding the video device");
        return E_FAIL;
    }
    const std::wstring wanted = lower(path);
    for (const Guid* category : {&guids::kCategoryVideoInput, &guids::kCategoryCapture}) {
        for (const DeviceMoniker& moniker : DeviceCatalogue::devices(*category)) {
            if (lower(moniker.devicePath) != wanted)
                continue;
            filter = moniker.bind();
            const HRESULT hr = filter ? S_OK : E_FAIL;
            logInfo(L"found video device BindToObject returned %X", static_cast<unsigned>(hr));
            if (FAILED(hr))
                logError(L"Error finding the video device");
            return hr;
        }
    }
    logError(L"Error finding the video device");
    return E_FAIL;
}

HRESULT CDevice::CanBuildTunerGraph(FilterRef filter)
{
    logInfo(L"CanBuildTunerGraph()");
    if (!filter)
        return E_FAIL;
    FilterGraph graph;
    CaptureGraphBuilder builder(&graph);
    HRESULT hr = graph.addFilter(filter, L"Video capture");
    if (hr != S_OK) {
        logError(L"AddFilter Video capture failed %X", static_cast<unsigned>(hr));
        return hr;
    }
    // A fresh graph has nothing upstream of the filter: only a filter that is
    // a tuner itself answers the search.
    hr = dynamic_cast<SimulatedAnalogTuner*>(filter.get()) ? S_OK : E_FAIL;
    graph.removeFilter(filter);
    logInfo(L"CanBuildTunerGraph() return %X", static_cast<unsigned>(hr));
    return hr;
}
