#include "kiv/guide/CTitanGrabber.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/HttpDownloads.h"
#include "kiv/platform/Text.h"

#include <curl/curl.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <filesystem>
#include <limits>

namespace kiv::guide {

namespace {

const wchar_t* const kProviderKey = L"Software\\Dorvane\\Kiv\\KivTV";
const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t* const kTrayKey = L"Software\\Dorvane\\Kiv\\KivTrayIcon";
const wchar_t* const kUserAgent = L"Mozilla/5.0 (compatible;)";

std::wstring readSetting(const wchar_t* key, const std::wstring& name)
{
    std::wstring value;
    CRegistry::getInstance()->getString(key, name, value);
    return value;
}

bool isDigitalType(const std::string& type)
{
    std::string lower;
    for (const char c : type)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "atsc";
}

const wchar_t* providerName(const std::string& type)
{
    return isDigitalType(type) ? L"TitansDigitalProvider" : L"TitanAnalogProvider";
}

bool isAtscChannel(const std::wstring& channelType)
{
    std::wstring lower;
    for (const wchar_t c : channelType)
        lower.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    return lower == L"tv.channel.atsc";
}

/// Every query value percent-encoded, the token included: it comes from an outside answer.
std::string queryValue(const std::string& value)
{
    char* escaped = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    if (!escaped)
        return {};
    std::string out = escaped;
    curl_free(escaped);
    return out;
}

std::string childText(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    const char* text = child ? child->GetText() : nullptr;
    return text ? text : "";
}

std::string attribute(const TiXmlElement* e, const char* name)
{
    const char* value = e->Attribute(name);
    return value ? value : "";
}

/// Loads an answer and reads its ErrorCode: 0 with the root, else the result.
int checkAnswer(TiXmlDocument& doc, const std::string& path, const TiXmlElement*& root)
{
    if (!doc.LoadFile(path.c_str())) {
        logError(L"Can't create xml document");
        return -1;
    }
    root = doc.RootElement();
    if (!root) {
        logError(L"Empty xml definition file");
        return -1;
    }
    const std::string code = childText(root, "ErrorCode");
    if (code.empty())
        return -1;
    char* end = nullptr;
    const long value = std::strtol(code.c_str(), &end, 10);
    if (end == code.c_str() || *end != '\0')
        return -1;
    if (value != 0) {
        logError(L"request returned str error %s", code.c_str());
        logError(L"request returned error %d", static_cast<int>(value));
    }
    return static_cast<int>(value);
}

StationRecord readStation(const TiXmlElement* st)
{
    StationRecord s;
    s.id = xmlEscape(attribute(st, "s"));
    s.callSign = xmlEscape(attribute(st, "cs"));
    s.channel = xmlEscape(attribute(st, "rf"));
    s.name = xmlEscape(attribute(st, "n"));
    s.major = xmlEscape(attribute(st, "maj"));
    s.minor = xmlEscape(attribute(st, "min"));
    return s;
}

std::string dateText(const std::tm& day, const char* format)
{
    char text[48];
    std::snprintf(text, sizeof text, format, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    return text;
}

} // namespace

HttpRequestOptions guideRequestOptions(const std::atomic<bool>* stop)
{
    HttpRequestOptions options;
    // Longer than the foundation's defaults: the listings service answers many days at once.
    options.connectSeconds = 30;
    options.stallSeconds = 60;
    options.requireRevocationCheck = true;
    options.cancel = stop;
    return options;
}

std::string downloadGuideAnswer(const std::wstring& url, const std::atomic<bool>* stop)
{
    std::wstring contentType;
    // No cap: the answer goes to a file, never into memory, and a large
    // lineup's days pass any fixed size.
    const std::wstring path = downloadToTempFile(url, contentType, L"", std::numeric_limits<std::size_t>::max(),
                                                 guideRequestOptions(stop));
    return platform::wideToFileName(path);
}

int parseTokenAnswer(const std::string& answer, std::string& token, int& restricted, std::wstring& error)
{
    restricted = 1;
    const std::string marker = "<status code=\"";
    const std::size_t at = answer.find(marker);
    const std::size_t close = at == std::string::npos ? at : answer.find('"', at + marker.size());
    const std::string codeText = close == std::string::npos ? std::string()
                                                            : answer.substr(at + marker.size(), close - at - marker.size());
    char* end = nullptr;
    const long code = std::strtol(codeText.c_str(), &end, 10);
    if (codeText.empty() || *end != '\0' || code < INT32_MIN || code > INT32_MAX) {
        error = L"Kiv error getting UUID";
        return -1;
    }
    if (code != 0)
        return static_cast<int>(code);
    const std::size_t r = answer.find("restricted=");
    if (r != std::string::npos && answer.compare(r + 11, 7, "\"false\"") == 0)
        restricted = 0;
    const std::size_t open = r == std::string::npos ? r : answer.find('>', r);
    const std::size_t stop = open == std::string::npos ? open : answer.find('<', open);
    if (stop == std::string::npos || stop == open + 1) {
        error = L"kiv answered without a UUID";
        return -1;
    }
    token = answer.substr(open + 1, stop - open - 1);
    return 0;
}

CTitanGrabber::CTitanGrabber() : m_log(std::make_shared<CBBLog>(L"GuideFetcher.log", false, 0x80000))
{
    setModuleLogger(m_log);
}

CTitanGrabber::~CTitanGrabber()
{
    m_stop = true;
    for (Worker* w : {&m_analog, &m_digital})
        if (w->thread.joinable())
            w->thread.join();
}

CTitanGrabber::Worker& CTitanGrabber::worker(const std::string& type)
{
    return isDigitalType(type) ? m_digital : m_analog;
}

const CTitanGrabber::Worker& CTitanGrabber::worker(const std::string& type) const
{
    return isDigitalType(type) ? m_digital : m_analog;
}

std::mutex& CTitanGrabber::folderLock(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(m_foldersLock);
    auto& entry = m_folderLocks[folder];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

std::string CTitanGrabber::getDataFolder()
{
    std::lock_guard<std::mutex> lock(m_dataFolderLock);
    if (m_dataFolder.empty()) {
        try {
            // Owner-only like the rest of the data folder.
            m_dataFolder = platform::wideToUtf8(CFileTools::getDataSubFolder(L"KivTV"));
        } catch (const std::exception&) {
            m_dataFolder = ".";
        }
    }
    return m_dataFolder;
}

std::string CTitanGrabber::lineupFolder(const std::string& type)
{
    const std::string folder = getDataFolder() + "/Data/" + type;
    // Each level on its own, owner-only: on a fresh installation "Data" does
    // not exist yet. Without a data folder the path is used as it is and a
    // failure shows when it is written.
    try {
        CFileTools::getDataSubFolder(L"KivTV/Data");
        CFileTools::getDataSubFolder(platform::utf8ToWide("KivTV/Data/" + type));
    } catch (const std::exception&) {
    }
    return folder;
}

void CTitanGrabber::setLoginInfo(const std::wstring& login, const std::wstring& password)
{
    std::lock_guard<std::mutex> lock(m_accountLock);
    m_login = login;
    m_password = password;
}

bool CTitanGrabber::webApiCall(const std::string& call, const std::string& lastKey, const std::string& lastValue,
                               std::wstring& answer)
{
    const std::string host = platform::wideToUtf8(readSetting(kTrayKey, L"portalserver"));
    if (host.empty())
        return false;
    std::string login, password;
    {
        std::lock_guard<std::mutex> lock(m_accountLock);
        login = platform::wideToUtf8(m_login);
        password = platform::wideToUtf8(m_password);
    }
    const std::string url = "https://" + host + "/kiv/xml/tv.provider.titan." + call + "?login=" +
                            queryValue(login) + "&password=" + queryValue(password) + "&" + lastKey + "=" +
                            queryValue(lastValue);
    std::wstring contentType;
    return httpGetText(platform::utf8ToWide(url), answer, contentType, kUserAgent, 100000, guideRequestOptions());
}

std::string CTitanGrabber::dataServiceCall(const std::string& path, const std::string& query)
{
    const std::string host = platform::wideToUtf8(readSetting(kConfigKey, L"kiv.titan.host"));
    if (host.empty())
        return {};
    return downloadGuideAnswer(platform::utf8ToWide("https://" + host + "/dataservice.asmx/" + path + "?" + query),
                               &m_stop);
}

int CTitanGrabber::getToken(const std::string& zip, std::string& token, int& restricted)
{
    logInfo(L"<<< getting a UUID");
    std::lock_guard<std::mutex> lock(m_tokenLock);
    restricted = 1;
    if (m_tokenUsers > 0) {
        token = m_token;
        restricted = m_tokenRestricted;
        ++m_tokenUsers;
        logInfo(L"<<< reused a UUID");
        return 0;
    }
    std::wstring wanswer;
    if (!webApiCall("getToken", "zipcode", zip, wanswer)) {
        logError(L"Error getting UUID");
        return -1;
    }
    std::string received;
    int isRestricted = 1;
    std::wstring error;
    const int code = parseTokenAnswer(platform::wideToUtf8(wanswer), received, isRestricted, error);
    if (!error.empty()) {
        logError(L"%ls", error.c_str());
        return -1;
    }
    if (code != 0) {
        logError(L"Kiv error getting UUID %d", code);
        return code;
    }
    m_token = received;
    m_tokenRestricted = isRestricted;
    m_tokenUsers = 1;
    token = m_token;
    restricted = isRestricted;
    logInfo(L"<<< got a UUID");
    return 0;
}

int CTitanGrabber::releaseToken(const std::string& token)
{
    logInfo(L">>> releasing the UUID");
    std::lock_guard<std::mutex> lock(m_tokenLock);
    if (m_tokenUsers > 0)
        --m_tokenUsers;
    if (m_tokenUsers > 0) {
        logInfo(L">>>UUID still in use");
        return 0;
    }
    m_token.clear();
    std::wstring answer;
    if (!webApiCall("releaseToken", "token", token, answer)) {
        logError(L"Error releasing UUID");
        return -1;
    }
    logInfo(L">>> released the UUID");
    return 0;
}

int CTitanGrabber::registerUser(const std::string& zip, const std::wstring& channelType, const std::string& token,
                                std::list<ProviderRecord>& out)
{
    const std::string answer = dataServiceCall("RegisterUser", "UUID=" + queryValue(token) + "&ZipCode=" + queryValue(zip));
    TiXmlDocument doc;
    const bool loaded = !answer.empty() && doc.LoadFile(answer.c_str());
    if (!answer.empty())
        removeFile(answer);
    const TiXmlElement* root = loaded ? doc.RootElement() : nullptr;
    if (!root) {
        logError(L"Empty xml definition file");
        return -1;
    }
    const bool atsc = channelType.find(L"tv.channel.atsc") != std::wstring::npos;
    for (const TiXmlElement* e = root->FirstChildElement("ProviderRecord"); e; e = e->NextSiblingElement("ProviderRecord")) {
        if (!e->FirstChildElement("ProviderId")) {
            logError(L"No ProviderId bad or empty xml file");
            break;
        }
        ProviderRecord p{childText(e, "ProviderId"), childText(e, "ServiceType"), childText(e, "Description"),
                         childText(e, "City")};
        logDebug(L"found provider %s", p.description.c_str());
        std::string& d = p.description;
        if (atsc) {
            if (d.find("ATSC") == std::string::npos)
                continue;
        } else if (d.find("ATSC (digital) Broadcast") != std::string::npos) {
            continue;
        } else if (p.serviceType.find("satellite") == std::string::npos) {
            if (!p.serviceType.empty())
                d += " - " + p.serviceType;
            if (!p.city.empty())
                d += " - " + p.city;
        } else {
            bool drop = false;
            for (const char* zone : {"- Central Time Zone", "- Mountain Time Zone", "- Pacific Time Zone",
                                     "- Alaskan Time Zone", "- Hawaiian Time Zone"})
                drop = drop || d.find(zone) != std::string::npos;
            if (drop)
                continue;
            if (d.find("- Eastern Time Zone") != std::string::npos) {
                const std::size_t cut = d.find(" -");
                if (cut != std::string::npos && cut > 0)
                    d = d.substr(0, cut);
            }
            if (!p.serviceType.empty())
                d += " - " + p.serviceType;
        }
        out.push_back(p);
    }
    return 0;
}

int CTitanGrabber::getProvidersList(const std::wstring& channelType, const std::wstring& zip,
                                    std::list<std::wstring>& out)
{
    std::string token;
    int restricted = 1;
    const std::string zip8 = platform::wideToUtf8(zip);
    const int got = getToken(zip8, token, restricted);
    if (got == 4) {
        logWarn(L"No providers for this zip %d", got);
        return 0;
    }
    if (got != 0) {
        logError(L"Error can't get uuid %d", got);
        return got;
    }
    std::list<ProviderRecord> providers;
    registerUser(zip8, channelType, token, providers);
    releaseToken(token);
    for (const ProviderRecord& p : providers) {
        out.push_back(platform::utf8ToWide(p.description));
        out.push_back(platform::utf8ToWide(p.providerId));
        out.push_back(platform::utf8ToWide(p.serviceType));
    }
    return 0;
}

int CTitanGrabber::configure(const std::string& type)
{
    const std::string folder = lineupFolder(type);
    const std::string lineup = platform::wideToUtf8(readSetting(kProviderKey, providerName(type)));
    const std::string zip = platform::wideToUtf8(readSetting(kProviderKey, L"ProviderLocation"));
    std::string token;
    int restricted = 1;
    const int got = getToken(zip, token, restricted);
    if (got != 0) {
        logError(L"Error can't get uuid %d", got);
        return -1;
    }
    generateConfigurationFiles(lineup, token, folder);
    releaseToken(token);
    return 0;
}

int CTitanGrabber::generateConfigurationFiles(const std::string& lineup, const std::string& token,
                                              const std::string& folder)
{
    logInfo(L"[::generateConfigurationFiles]");
    const std::string answer =
        dataServiceCall("RequestLineupData", "UUID=" + queryValue(token) + "&ProviderId=" + queryValue(lineup));
    if (answer.empty()) {
        logError(L"Error download listing");
        return -1;
    }
    // The channels-only guide goes straight to "channellisting.xml" through a
    // temporary name: "listing.xml" belongs to the update.
    const int result = parseLineup(answer, folder + "/config.txt", folder + "/channellisting.xml");
    removeFile(answer);
    return result;
}

int CTitanGrabber::parseLineup(const std::string& answer, const std::string& configPath, const std::string& guidePath)
{
    TiXmlDocument doc;
    const TiXmlElement* root = nullptr;
    const int checked = checkAnswer(doc, answer, root);
    if (checked != 0)
        return checked;
    std::vector<StationRecord> stations;
    for (const TiXmlElement* st = root->FirstChildElement("St"); st; st = st->NextSiblingElement("St"))
        stations.push_back(readStation(st));
    logDebug(L"generating channels");
    const std::string guide = guideText(stations, nullptr, nullptr);
    const std::string config = channelConfigText(stations);
    const std::string folder = std::filesystem::path(guidePath).parent_path().string();
    std::lock_guard<std::mutex> lock(folderLock(folder));
    if (!writeFileAtomic(configPath, config) || !writeFileAtomic(guidePath, guide)) {
        logError(L"Error opening output file");
        return -1;
    }
    logInfo(L"Listing file download successfully");
    return 0;
}

int CTitanGrabber::readChannelConfig(const std::string& type, std::map<std::wstring, std::wstring>& config)
{
    const std::string path = lineupFolder(type) + "/config.txt";
    if (!std::filesystem::exists(path)) {
        logInfo(L"file not present");
        return -1;
    }
    config = parseChannelConfig(platform::utf8ToWide(readBytes(path)));
    return 0;
}

int CTitanGrabber::parseProgramData(const std::string& type, const std::string& answer, const std::string& dayPath)
{
    TiXmlDocument doc;
    const TiXmlElement* root = nullptr;
    const int checked = checkAnswer(doc, answer, root);
    if (checked != 0)
        return checked;
    const TiXmlElement* data = root->FirstChildElement("ProgramData");
    if (!data) {
        logError(L"No ProgramData element");
        return -1;
    }
    std::map<std::wstring, std::wstring> filter;
    const bool filtered = readChannelConfig(type, filter) == 0;
    std::time_t base = 0;
    if (!parseBaseTime(childText(data, "BaseTime"), base)) {
        logError(L"No BaseTime element");
        return -1;
    }
    const TiXmlElement* stationsElement = data->FirstChildElement("Stations");
    if (!stationsElement) {
        logError(L"No Stations element");
        return -1;
    }
    std::vector<StationRecord> stations;
    for (const TiXmlElement* st = stationsElement->FirstChildElement("St"); st; st = st->NextSiblingElement("St")) {
        if (!st->Attribute("s")) {
            logWarn(L"No StationId empty or bad xml file");
            continue;
        }
        StationRecord s = readStation(st);
        if (filtered) {
            if (!filter.count(platform::utf8ToWide(channelKey(s))))
                continue;
            filter[platform::utf8ToWide(attribute(st, "s"))] = L"";
        }
        stations.push_back(s);
    }
    std::map<std::string, ProgramRecord> programs;
    if (const TiXmlElement* list = data->FirstChildElement("Programs")) {
        for (const TiXmlElement* pr = list->FirstChildElement("Pr"); pr; pr = pr->NextSiblingElement("Pr")) {
            if (!pr->Attribute("p")) {
                logWarn(L"No ProgramId bad or bad xml file");
                continue;
            }
            ProgramRecord p;
            p.id = attribute(pr, "p");
            p.title = xmlEscape(attribute(pr, "t"));
            p.episodeTitle = xmlEscape(attribute(pr, "te"));
            if (!p.episodeTitle.empty())
                p.category2 = "Series";
            programs[p.id] = p;
        }
    }
    std::vector<ScheduleRecord> schedules;
    if (const TiXmlElement* list = data->FirstChildElement("Schedules")) {
        for (const TiXmlElement* sc = list->FirstChildElement("Sc"); sc; sc = sc->NextSiblingElement("Sc")) {
            if (!sc->Attribute("p")) {
                logWarn(L"No ProgramId bad or bad xml file");
                continue;
            }
            ScheduleRecord r{attribute(sc, "p"), attribute(sc, "s"), timeText(base, attribute(sc, "st")),
                             timeText(base, attribute(sc, "et"))};
            if (filtered && !filter.count(platform::utf8ToWide(r.stationId)))
                continue;
            if (!programs.count(r.programId)) {
                logDebug(L"No program id for %s", r.programId.c_str());
                logWarn(L"No ProgramId found for schedule");
                continue;
            }
            if (r.start.empty() || r.end.empty()) {
                logWarn(L"Schedule without a start or an end skipped");
                continue;
            }
            schedules.push_back(r);
        }
    }
    logDebug(L"generating channels");
    logDebug(L"generating programs");
    const std::string text = guideText(stations, &schedules, &programs);
    const std::string folder = std::filesystem::path(dayPath).parent_path().string();
    std::lock_guard<std::mutex> lock(folderLock(folder));
    if (!writeFileAtomic(dayPath, text)) {
        logError(L"Error opening output file");
        return -1;
    }
    logInfo(L"Listing file download successfully");
    return 0;
}

int CTitanGrabber::retrieveListing(const std::string& type, const std::string& lineup, const std::string& token,
                                   int command, const std::string& startDate, int days, const std::string& dayPath)
{
    logInfo(L"[::retrieveListing] Retrieving %s", startDate.c_str());
    std::string answer;
    if (command == 1) {
        answer = dataServiceCall("RequestProgramData", "UUID=" + queryValue(token) + "&ProviderId=" + queryValue(lineup) +
                                                           "&NumberOfDays=" + queryValue(std::to_string(days)) +
                                                           "&StartDate=" + queryValue(startDate));
    } else if (command == 3) {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char date[48], time[48];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
        answer = dataServiceCall("RequestProgramDataSlice", "UUID=" + queryValue(token) + "&ProviderId=" +
                                                                queryValue(lineup) + "&StartDate=" + queryValue(date) +
                                                                "&StartTime=" + queryValue(time) + "&NumberOfMinutes=120");
    } else {
        logError(L"unknown command type");
        return -1;
    }
    if (answer.empty()) {
        logError(L"Error download listing");
        return -1;
    }
    logDebug(L"[::retrieveListing] got response for %s", startDate.c_str());
    const int result = parseProgramData(type, answer, dayPath);
    removeFile(answer);
    return result;
}

int CTitanGrabber::update(const std::string& type, int days, bool manual)
{
    if (readSetting(kProviderKey, providerName(type)).empty()) {
        logWarn(L"[TitanGrabber] Missing provider");
        return 1;
    }
    m_days = days;
    lineupFolder(type);
    Worker& w = worker(type);
    if (w.thread.joinable()) {
        if (w.running) {
            logInfo(L"[TitanGrabber] Already updating");
            return 0;
        }
        w.thread.join();
    }
    if (m_stop)
        return 0;
    w.running = true;
    w.thread = std::thread([this, type, manual, &w] {
        runUpdate(type, manual);
        logInfo(L"[TitanGrabber] Thread update finished.");
        w.running = false;
    });
    return 0;
}

bool CTitanGrabber::isUpdating(const std::string& type) const
{
    std::string lower;
    for (const char c : type)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "atsc")
        return m_digital.running;
    if (lower == "analog")
        return m_analog.running;
    return false;
}

int CTitanGrabber::runUpdate(const std::string& type, bool manual)
{
    if (m_stop)
        return 0;
    const int days = m_days;
    logInfo(L"[CTitanGrabber] do update %d days", days);
    const std::string lineup = platform::wideToUtf8(readSetting(kProviderKey, providerName(type)));
    const std::string folder = lineupFolder(type);
    const std::string zip = platform::wideToUtf8(readSetting(kProviderKey, L"ProviderLocation"));
    std::string token;
    int restricted = 1;
    const int got = getToken(zip, token, restricted);
    if (got != 0) {
        logError(L"Error can't get uuid %d", got);
        return -1;
    }
    if (restricted && !manual) {
        logInfo(L"[CTitanGrabber] got restricted token and in auto mode");
        releaseToken(token);
        return 0;
    }
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_hour = 12;
    int lastFetched = -1;
    for (int index = 0; index < days && !m_stop; ++index) {
        const std::string key = dateText(day, "%d%.2d%.2d");
        const std::string startDate = dateText(day, "%d-%.2d-%.2d");
        ++day.tm_mday;
        day.tm_isdst = -1;
        std::mktime(&day);
        if (!dayFileHasProgrammes(key, folder)) {
            const int result = retrieveListing(type, lineup, token, restricted ? 3 : 1, startDate, 1,
                                               dayFilePath(folder, key));
            if (result != 0) {
                logInfo(L"[TitanGrabber] error getting current day %d", result);
                break;
            }
            lastFetched = index;
        }
        if (restricted)
            break;
    }
    releaseToken(token);
    if (m_stop)
        return 0;
    {
        std::lock_guard<std::mutex> lock(folderLock(folder));
        assembleListing(folder, days);
        if (restricted && lastFetched == 0)
            removeFile(dayFilePath(folder, dayKey(0)));
    }
    removeOldDayFiles(folder);
    return 0;
}

void CTitanGrabber::removeOldDayFiles(const std::string& folder)
{
    for (int d = -10; d < 0; ++d)
        removeFile(dayFilePath(folder, dayKey(d)));
}

void CTitanGrabber::clearGuideFiles(const std::string& type)
{
    const std::string folder = lineupFolder(type);
    std::lock_guard<std::mutex> lock(folderLock(folder));
    for (int d = -10; d <= 14; ++d)
        removeFile(dayFilePath(folder, dayKey(d)));
    removeFile(folder + "/listing.xml");
}

int CTitanGrabber::setProvider(const std::wstring& channelType, const std::wstring& zip, const std::wstring& lineup,
                               const std::wstring& providerType)
{
    const bool atsc = isAtscChannel(channelType);
    const wchar_t* name = atsc ? L"TitansDigitalProvider" : L"TitanAnalogProvider";
    if (readSetting(kProviderKey, name) != lineup)
        clearGuideFiles(atsc ? "ATSC" : "Analog");
    auto registry = CRegistry::getInstance();
    registry->setString(kProviderKey, name, lineup);
    registry->setString(kProviderKey, L"ProviderLocation", zip);
    registry->setString(kProviderKey, L"ProviderType", providerType);
    return 0;
}

int CTitanGrabber::getProvider(const std::wstring& channelType, std::wstring& zip, std::wstring& lineup,
                               std::wstring& providerType)
{
    auto registry = CRegistry::getInstance();
    registry->getString(kProviderKey, isAtscChannel(channelType) ? L"TitansDigitalProvider" : L"TitanAnalogProvider",
                        lineup);
    registry->getString(kProviderKey, L"ProviderLocation", zip);
    registry->getString(kProviderKey, L"ProviderType", providerType);
    return 0;
}

int CTitanGrabber::getChannelRetrievalStatus(const std::string& type, int& progress) const
{
    progress = 0;
    if (isUpdating(type)) {
        progress = 50;
        return 0;
    }
    const std::string folder = const_cast<CTitanGrabber*>(this)->getDataFolder() + "/Data/" + type;
    if (std::filesystem::exists(folder + "/listing.xml")) {
        progress = 100;
        return 0;
    }
    return 404;
}

int CTitanGrabber::setChannelList(const std::string& type, const std::map<std::wstring, std::wstring>& channels)
{
    const std::string folder = lineupFolder(type);
    std::map<std::wstring, std::wstring> config;
    if (readChannelConfig(type, config) != 0)
        logInfo(L"channel config not present");
    logDebug(L"input channelListParam %d", static_cast<int>(channels.size()));

    std::map<std::wstring, std::wstring> leftovers;
    std::wstring newConfig;
    const auto match = [&] {
        logDebug(L"looking if there are new channels");
        leftovers = channels;
        newConfig.clear();
        int count = 0;
        for (auto it = leftovers.begin(); it != leftovers.end();) {
            const auto found = config.find(it->first);
            if (found == config.end()) {
                ++it;
                continue;
            }
            newConfig += it->first + L" " + found->second + L"\r\n";
            logDebug(L"channel from param %s", platform::wideToUtf8(it->first).c_str());
            it = leftovers.erase(it);
            ++count;
        }
        return count;
    };
    const int count = match();
    logDebug(L"oldconfigchannels %d newconfigchannels %d", static_cast<int>(config.size()), count);
    const bool changed = static_cast<int>(config.size()) != count || !leftovers.empty();
    if (changed) {
        configure(type);
        config.clear();
        if (readChannelConfig(type, config) != 0)
            logInfo(L"channel config not present");
        const auto firstLeftovers = leftovers;
        match();
        leftovers = firstLeftovers;
    }
    logDebug(L"generating channel map with any leftovers");
    std::string map;
    for (const auto& [key, text] : leftovers) {
        const std::size_t at = text.find(L"/#/");
        if (at == std::wstring::npos)
            continue;
        const std::string key8 = platform::wideToUtf8(key), path8 = platform::wideToUtf8(text.substr(at + 3));
        if (hasControl(key8) || hasControl(path8)) {
            logWarn(L"channel map entry with a control character skipped");
            continue;
        }
        logDebug(L"medium to put in path %s", path8.c_str());
        map += key8 + "\r\n" + path8 + "\r\n";
    }
    std::lock_guard<std::mutex> lock(folderLock(folder));
    if (changed) {
        logDebug(L"writing config file");
        std::string text;
        for (std::size_t start = 0; start < newConfig.size();) {
            std::size_t end = newConfig.find(L"\r\n", start);
            const std::string line = platform::wideToUtf8(newConfig.substr(start, end - start));
            if (hasControl(line))
                logWarn(L"channel configuration line with a control character skipped");
            else
                text += line + "\r\n";
            start = end + 2;
        }
        removeFile(folder + "/config.txt");
        writeFileAtomic(folder + "/config.txt", text);
    }
    logDebug(L"writing channel map");
    removeFile(folder + "/channelmap.txt");
    if (!map.empty())
        writeFileAtomic(folder + "/channelmap.txt", map);
    if (changed) {
        for (int d = -10; d <= 14; ++d)
            removeFile(dayFilePath(folder, dayKey(d)));
        removeFile(folder + "/listing.xml");
    }
    return 0;
}

} // namespace kiv::guide
