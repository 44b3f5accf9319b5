/*
 * Completes a player's profile settings from an XML file in the StreamProfiles data folder. The
 * way in is resolve: it scales the player's own rates to bps, has resolveStreamProfile read the
 * file that the profilename value names, merges both sets and writes the result back into the same
 * VARIANT. Alternatives listed in the file are appended to a second VARIANT, each as an array of
 * name and value pairs. When the file can't be used, the player's settings still go through
 * without it.
 */
#include "kiv/streamerproxy/DiskStreamProfile.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace kiv::streamerproxy {

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::wstring wide(const std::string& text) { return kiv::platform::utf8ToWide(text); }

// A null element counts as no match, so callers can pass the result of a child or sibling lookup
// unchecked. Case is ignored.
bool named(const TiXmlElement* element, const char* name)
{
    return element && element->Value() && strcasecmp(element->Value(), name) == 0;
}

// The request's kbps as bps: its leading integer (as atoi reads it) times
// 1000, clamped to the unsigned 32-bit range instead of wrapping (a negative
// rate is no rate).
std::string scaled(const std::string& value)
{
    const long long kbps = std::atoll(value.c_str());
    if (kbps <= 0)
        return "0";
    // The first clamp keeps the product within 64 bits, the second brings it back to the limit:
    // 1500 becomes 1500000, while 5000000 becomes 5000000000 and then 4294967295.
    const unsigned long long bps =
        std::min<unsigned long long>(static_cast<unsigned long long>(kbps), DiskStreamProfile::kMaxScaled) * 1000ULL;
    return std::to_string(std::min(bps, DiskStreamProfile::kMaxScaled));
}

// One supported profile: a pair per child element; the value is the text of
// an element without child elements (empty for an empty one), else the
// texts of its children.
void appendSupportedProfile(const TiXmlElement* profileElement, VARIANT& additional)
{
    std::vector<const TiXmlElement*> children;
    for (const TiXmlElement* child = profileElement->FirstChildElement(); child; child = child->NextSiblingElement())
        children.push_back(child);
    HeldVariant pairs;
    VUtil::CreateArray(pairs.v, VT_VARIANT, static_cast<LONG>(children.size()));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const TiXmlElement* child = children[i];
        const std::wstring name = wide(child->Value() ? child->Value() : "");
        // Stays VT_EMPTY when the element has no text; the pair is still written, so the name is
        // not lost.
        HeldVariant value;
        if (!child->FirstChildElement()) {
            if (const char* text = child->GetText()) {
                value.v.vt = VT_BSTR;
                value.v.bstrVal = SysAllocString(wide(text).c_str());
            }
        } else {
            std::vector<std::wstring> texts;
            for (const TiXmlElement* item = child->FirstChildElement(); item; item = item->NextSiblingElement())
                if (const char* text = item->GetText())
                    texts.push_back(wide(text));
            // Sized by the texts gathered, not by the child elements: one without text is skipped
            // above and leaves no gap in the array.
            VUtil::CreateArray(value.v, VT_BSTR, static_cast<LONG>(texts.size()));
            for (std::size_t t = 0; t < texts.size(); ++t)
                VUtil::PutElement_wstring(value.v, static_cast<LONG>(t), texts[t]);
        }
        VUtil::PutPair_VARIANT(pairs.v, static_cast<LONG>(i), name, &value.v);
    }
    // The old length is the index of the new last element: with two entries present, the array
    // grows to three and this profile goes to index 2.
    const LONG count = VUtil::GetArrayLengthEmpty(additional);
    VUtil::RedimArray(additional, count + 1);
    VUtil::PutElement_VARIANT(additional, count, pairs.v);
}

} // namespace

bool DiskStreamProfile::isPlainProfileName(const std::string& name)
{
    // The explicit length of 4 makes the NUL one of the refused characters; without it the set
    // would end at the colon. Two dots in a row are refused anywhere, so "a..b" fails too.
    return !name.empty() && name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos &&
           name.find("..") == std::string::npos;
}

bool DiskStreamProfile::resolveStreamProfile(const std::string& name, std::map<std::string, std::string>& base,
                                             VARIANT& additional)
{
    if (!isPlainProfileName(name))
        return false;
    CStdStr<wchar_t> path = CFileTools::getDataSubFolder(L"StreamProfiles");
    path.CombinePath(wide(name).c_str());
    path += L".xml";
    logDebug(L"Trying to open %ls", path.c_str());

    TiXmlDocument document;
    if (!document.LoadFile(kiv::platform::wideToUtf8(path).c_str())) {
        logDebug(L"DiskStreamProfile::resolveStreamProfile parsing failed %ls", path.c_str());
        return false;
    }
    const TiXmlElement* root = document.RootElement();
    if (!root)
        return false;
    const TiXmlElement* profile = root->FirstChildElement();
    if (!named(profile, "streamProfile")) {
        logError(L"DiskStreamProfile::resolveStreamProfile : does not contain a base profile");
        return false;
    }
    for (const TiXmlElement* attribute = profile->FirstChildElement(); attribute;
         attribute = attribute->NextSiblingElement()) {
        const TiXmlNode* first = attribute->FirstChild();
        if (!attribute->Value() || !*attribute->Value() || !first || !first->Value() || !*first->Value())
            continue;
        // Lower-case names are what lets resolve match these entries against the player's keys. If
        // a name occurs twice in the file, the later value replaces the earlier one.
        base[lowered(attribute->Value())] = lowered(first->Value());
    }
    // Only the element directly after streamProfile is considered; supportedProfiles further down
    // is ignored, and its absence is no failure.
    const TiXmlElement* supported = profile->NextSiblingElement();
    if (named(supported, "supportedProfiles")) {
        // Entries that the caller already has are kept and added to. An empty VARIANT becomes an
        // array of length 0 first, so it is an array even if the list has no items.
        if (additional.vt == VT_EMPTY)
            VUtil::CreateArray(additional, VT_VARIANT, 0);
        for (const TiXmlElement* item = supported->FirstChildElement(); item; item = item->NextSiblingElement())
            appendSupportedProfile(item, additional);
    }
    return true;
}

void DiskStreamProfile::resolve(VARIANT& profile, VARIANT& additional)
{
    std::map<std::string, std::string> attributes = VUtil::toStringAMapNarrow(profile, true);
    // Done before the merge, so that only the player's rates are scaled; a rate that comes from
    // the file is taken over as written there.
    for (const char* name : {"bitrate", "videobitratetolerance", "audiobitratetolerance"}) {
        auto found = attributes.find(name);
        if (found != attributes.end())
            found->second = scaled(found->second);
    }
    auto profileName = attributes.find("profilename");
    if (profileName != attributes.end()) {
        std::map<std::string, std::string> base;
        // A failed call returns before it has put anything into base, so the merge below then adds
        // nothing.
        if (!resolveStreamProfile(profileName->second, base, additional))
            logInfo(L"Failed to resolve profile %ls", wide(profileName->second).c_str());
        for (const auto& attribute : base)
            attributes.insert(attribute); // the player's own values win
    }
    // The map holds its own copies of the strings, so the old array can be released before the new
    // one is built in its place. Pairs come out in the map's key order, not in the order the
    // player sent.
    VariantClear(&profile);
    VUtil::CreateArray(profile, VT_VARIANT, static_cast<LONG>(attributes.size()));
    LONG index = 0;
    for (const auto& attribute : attributes)
        VUtil::PutPair(profile, index++, wide(attribute.first), wide(attribute.second));
}

} // namespace kiv::streamerproxy
