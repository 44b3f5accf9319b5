#include "kiv/launcher/KivTVXMLInterface.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivBusCall.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

#include <initializer_list>

namespace {

/// One element of a request: a text or an integer.
struct Element {
    Element(const std::wstring& value) : text(&value) {}
    Element(int value) : number(value) {}
    const std::wstring* text{nullptr};
    int number{0};
};

void makeInput(HeldVariant& input, std::initializer_list<Element> elements)
{
    VUtil::CreateVariantArray(input.v, static_cast<LONG>(elements.size()));
    LONG index = 0;
    for (const Element& element : elements) {
        if (element.text)
            VUtil::PutElement_wstring(input.v, index++, *element.text);
        else
            VUtil::PutElement_int(input.v, index++, element.number);
    }
}

/// Sends the request and checks the return code; answer gets the answering
/// satellite's out value (element 0 of the result).
void request(const KivBusCall& call, const wchar_t* destination, const wchar_t* service, const HeldVariant& input,
             HeldVariant* answer = nullptr, const wchar_t* context = nullptr)
{
    HeldVariant result, codes;
    call.send(destination, service, input.v, &result.v, VEK_NOFLAGS, &codes.v);
    VUtil::CheckSingleRetcode(codes.v, context);
    if (answer)
        VUtil::GetElement_VARIANT(result.v, 0, answer->v);
}

/// A request whose return code is all the caller learns.
void command(const wchar_t* where, VekSatellite* satellite, const wchar_t* service, std::initializer_list<Element> elements)
{
    const KivBusCall call(satellite, where);
    call.checkSatellite();
    call.run([&] {
        HeldVariant input;
        makeInput(input, elements);
        request(call, L"Any", service, input);
    });
}

} // namespace

void KivTVXMLInterface::setProviderAndZip(const std::wstring& mediaType, const std::wstring& zipCode,
                                          const TVProvider& provider) const
{
    const KivBusCall call(m_satellite, L"[KivTVXMLInterface::setProviderAndZip]");
    call.checkSatellite();
    if (zipCode.empty())
        call.emptyArgument(L"zipCode is empty");
    call.run([&] {
        HeldVariant input;
        makeInput(input, {mediaType, zipCode, provider.identifier, provider.detail});
        request(call, L"Any", L"SetTVProviderAndZip", input);
    });
}

void KivTVXMLInterface::getProviderAndZip(const std::wstring& mediaType, std::wstring& zipCode, TVProvider& provider) const
{
    const KivBusCall call(m_satellite, L"[KivTVXMLInterface::getProviderAndZip]");
    call.checkSatellite();
    call.run([&] {
        HeldVariant input, answer;
        makeInput(input, {mediaType});
        request(call, L"Any", L"GetTVProviderAndZip", input, &answer);
        // Read into locals: a malformed answer leaves the caller's values as they were.
        const std::wstring zip = VUtil::GetElementWString(answer.v, 1);
        const std::wstring identifier = VUtil::GetElementWString(answer.v, 2);
        const std::wstring detail = VUtil::GetElementWString(answer.v, 3);
        zipCode = zip;
        provider.identifier = identifier;
        provider.detail = detail;
    });
}

std::vector<TVProvider> KivTVXMLInterface::getProviders(const std::wstring& mediaType, const std::wstring& zipCode) const
{
    const KivBusCall call(m_satellite, L"[KivTVXMLInterface::getProviders]");
    call.checkSatellite();
    if (zipCode.empty())
        call.emptyArgument(L"zipCode is empty");
    return call.run([&] {
        HeldVariant input, answer;
        makeInput(input, {mediaType, zipCode});
        request(call, L"Any", L"GetProvidersList", input, &answer);
        std::vector<TVProvider> providers;
        const LONG count = VUtil::GetArrayLength(answer.v);
        for (LONG i = 0; i < count; ++i) {
            HeldVariant entry;
            VUtil::GetElement_VARIANT(answer.v, i, entry.v);
            TVProvider provider;
            provider.identifier = VUtil::GetElementWString(entry.v, 1);
            provider.detail = VUtil::GetElementWString(entry.v, 2);
            provider.displayName = VUtil::GetElementWString(entry.v, 0);
            providers.push_back(provider);
        }
        return providers;
    });
}

int KivTVXMLInterface::getChannelRetrievalStatus(const std::wstring& mediaType) const
{
    const KivBusCall call(m_satellite, L"[KivTVXMLInterface::getChannelRetrievalStatus]");
    call.checkSatellite();
    return call.run([&] {
        HeldVariant input, result, codes;
        makeInput(input, {mediaType});
        call.send(L"Any", L"GetChannelRetrievalStatus", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        if ((codes.v.vt & VT_ARRAY) && VUtil::GetArrayLengthEmpty(codes.v) > 0 && VUtil::GetElement_long(codes.v, 0) == 404)
            throw KivAPINotFoundException();
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        HeldVariant answer;
        VUtil::GetElement_VARIANT(result.v, 0, answer.v);
        VUtil::checkType(answer.v, VT_I4, L"GetChannelRetrievalStatus: invalid progress");
        return static_cast<int>(answer.v.lVal);
    });
}

void KivTVXMLInterface::startTVGuideSetupDialog(const std::wstring& mediaType) const
{
    command(L"[KivTVXMLInterface::startTVGuideSetupDialog]", m_satellite, L"StartTVGuideSetupDialog", {mediaType});
}

void KivTVXMLInterface::cancelTVGuideSetup(const std::wstring& mediaType) const
{
    command(L"[KivTVXMLInterface::cancelTVGuideSetup]", m_satellite, L"CancelTVGuideSetup", {mediaType});
}

void KivTVXMLInterface::setChannelList(const std::wstring& mediaType, const std::vector<TVChannel>& channels) const
{
    const KivBusCall call(m_satellite, L"[KivTVXMLInterface::setChannelList]");
    call.checkSatellite();
    call.run([&] {
        HeldVariant input, list;
        VUtil::CreateVariantArray(list.v, static_cast<LONG>(channels.size()));
        for (std::size_t i = 0; i < channels.size(); ++i) {
            HeldVariant pair;
            makeInput(pair, {channels[i].name, channels[i].path});
            VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), pair.v);
        }
        VUtil::CreateVariantArray(input.v, 2);
        VUtil::PutElement_wstring(input.v, 0, mediaType);
        VUtil::PutElement_VARIANT(input.v, 1, list.v);
        request(call, L"Any", L"SetChannelList", input);
    });
}

std::vector<TVChannel> KivTVXMLInterface::getChannelList(const std::wstring& mediaType) const
{
    const KivBusCall call(m_satellite, L"[KivTVXMLInterface::getChannelList]");
    call.checkSatellite();
    if (mediaType.empty())
        call.emptyArgument(L"mediaType is empty");
    return call.run([&] {
        HeldVariant input, answer;
        makeInput(input, {mediaType});
        request(call, L"KivTVXML", L"GetChannelListUnfiltered", input, &answer, L"GetChannelListUnfiltered");
        VUtil::checkArrayType(answer.v, VT_VARIANT, 3, true, L"GetChannelListUnfiltered: invalid response");
        HeldVariant list;
        VUtil::GetElement_VARIANT(answer.v, 1, list.v);
        std::vector<TVChannel> channels;
        const LONG count = VUtil::GetArrayLength(list.v);
        for (LONG i = 0; i < count; ++i) {
            HeldVariant entry;
            VUtil::GetElement_VARIANT(list.v, i, entry.v);
            VUtil::checkArrayType(entry.v, VT_VARIANT, 12, L"GetChannelListUnfiltered: invalid channelVar");
            TVChannel channel;
            channel.name = VUtil::GetElementWString(entry.v, 0);
            channel.path = VUtil::GetElementWString(entry.v, 11);
            TVChannel::parseNumbers(VUtil::GetElementWString(entry.v, 4), channel.major, channel.minor);
            channel.signalQuality = -1;
            channel.enabled = VUtil::GetElement_bool(entry.v, 10);
            if (!channel.path.empty() && !channel.name.empty())
                channels.push_back(channel);
        }
        return channels;
    });
}

void KivTVXMLInterface::startTVScan(const std::wstring& tunerPath) const
{
    command(L"[KivTVXMLInterface::startTVScan]", m_satellite, L"StartTVScan", {tunerPath});
}

void KivTVXMLInterface::stopTVScan(const std::wstring& tunerPath) const
{
    command(L"[KivTVXMLInterface::stopTVScan]", m_satellite, L"StopTVScan", {tunerPath});
}

void KivTVXMLInterface::testSetTopBoxFeed(const std::wstring& tunerPath, int feed, int channelNumber) const
{
    command(L"[KivTVXMLInterface::testSetTopBoxFeed]", m_satellite, L"SetTunerInputSource", {tunerPath, feed, channelNumber});
}
