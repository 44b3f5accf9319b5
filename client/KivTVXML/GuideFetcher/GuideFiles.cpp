#include "kiv/guide/GuideFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kiv::guide {

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::wstring trimW(const std::wstring& text)
{
    const std::size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return {};
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

} // namespace

std::string xmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F)
            continue;
        out.push_back(c);
    }
    replaceAll(out, "&", "&amp;");
    replaceAll(out, "<", "&lt;");
    replaceAll(out, ">", "&gt;");
    replaceAll(out, "'", "&apos;");
    replaceAll(out, "\"", "&quot;");
    return out;
}

std::string xmlUnescape(const std::string& text)
{
    std::string out = text;
    replaceAll(out, "&amp;", "&");
    replaceAll(out, "&lt;", "<");
    replaceAll(out, "&gt;", ">");
    replaceAll(out, "&apos;", "'");
    replaceAll(out, "&quot;", "\"");
    return out;
}

bool hasControl(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

bool parseBaseTime(const std::string& text, std::time_t& base)
{
    if (text.size() < 19)
        return false;
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (text[static_cast<std::size_t>(i)] < '0' || text[static_cast<std::size_t>(i)] > '9')
            return false;
    std::tm t{};
    t.tm_year = std::atoi(text.substr(0, 4).c_str()) - 1900;
    t.tm_mon = std::atoi(text.substr(5, 2).c_str()) - 1;
    t.tm_mday = std::atoi(text.substr(8, 2).c_str());
    t.tm_hour = std::atoi(text.substr(11, 2).c_str());
    t.tm_min = std::atoi(text.substr(14, 2).c_str());
    t.tm_sec = std::atoi(text.substr(17, 2).c_str());
    base = timegm(&t);
    return base != static_cast<std::time_t>(-1);
}

std::string timeText(std::time_t base, const std::string& minutes)
{
    if (minutes.empty() || minutes.size() > 9)
        return {};
    for (const char c : minutes)
        if (c < '0' || c > '9')
            return {};
    const std::time_t at = base + static_cast<std::time_t>(std::atol(minutes.c_str())) * 60;
    std::tm local{};
    if (!localtime_r(&at, &local))
        return {};
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string channelKey(const StationRecord& s)
{
    if (!s.major.empty() && !s.minor.empty())
        return s.major + "." + s.minor + " " + s.callSign;
    return s.channel + " " + xmlUnescape(s.callSign);
}

std::string guideText(const std::vector<StationRecord>& stations, const std::vector<ScheduleRecord>* schedules,
                      const std::map<std::string, ProgramRecord>* programs)
{
    // Station and programme texts were escaped when read; schedule texts here.
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\r\n<tv>\r\n";
    for (const StationRecord& s : stations) {
        out << "  <channel id=\"" << s.id << "\">\r\n";
        if (!s.major.empty() && !s.minor.empty()) {
            out << "    <display-name>" << s.major << '.' << s.minor << ' ' << s.callSign << "</display-name>\r\n";
            out << "    <display-name>" << s.major << '.' << s.minor << "</display-name>\r\n";
        } else {
            out << "    <display-name>" << s.channel << ' ' << s.callSign << "</display-name>\r\n";
        }
        out << "    <display-name>" << s.channel << "</display-name>\r\n  </channel>\r\n";
    }
    if (schedules && programs) {
        for (const ScheduleRecord& sc : *schedules) {
            const auto program = programs->find(sc.programId);
            if (program == programs->end())
                continue;
            const ProgramRecord& p = program->second;
            out << "  <programme start=\"" << xmlEscape(sc.start) << "\" stop=\"" << xmlEscape(sc.end)
                << "\" channel=\"" << xmlEscape(sc.stationId) << "\">\r\n";
            if (!p.title.empty())
                out << "    <title>" << p.title << "</title>\r\n";
            if (!p.episodeTitle.empty())
                out << "    <sub-title>" << p.episodeTitle << "</sub-title>\r\n    <category>Series</category>\r\n";
            out << "  </programme>\r\n";
        }
    }
    out << "</tv>\r\n";
    return out.str();
}

std::string channelConfigText(const std::vector<StationRecord>& stations)
{
    std::string out;
    for (const StationRecord& s : stations) {
        const std::string line = channelKey(s) + " " + s.id;
        if (hasControl(line))
            continue;
        out += line + "\r\n";
    }
    return out;
}

std::map<std::wstring, std::wstring> parseChannelConfig(const std::wstring& text)
{
    std::map<std::wstring, std::wstring> config;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring piece = text.substr(start, end - start);
        std::wstring kept;
        for (const wchar_t c : piece)
            if (c != L'\r' && c != L'\n')
                kept.push_back(c);
        piece = trimW(kept);
        const std::size_t blank = piece.rfind(L' ');
        if (blank != std::wstring::npos)
            config[piece.substr(0, blank)] = piece.substr(blank + 1);
        start = end + 1;
    }
    return config;
}

std::string dayKey(int daysFromToday)
{
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday += daysFromToday;
    day.tm_hour = 12; // away from any daylight-saving edge
    day.tm_isdst = -1;
    std::mktime(&day);
    char text[48];
    std::snprintf(text, sizeof text, "%d%.2d%.2d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    return text;
}

std::string dayFilePath(const std::string& folder, const std::string& key) { return folder + "/l" + key + ".xml"; }

std::string programmeBlock(const std::string& text)
{
    const std::size_t first = text.find("<programme");
    const std::size_t last = text.rfind("</programme>");
    if (first == std::string::npos || first == 0 || last == std::string::npos || last < first)
        return {};
    return text.substr(first, last + 12 - first);
}

bool dayFileHasProgrammes(const std::string& key, const std::string& folder)
{
    return !programmeBlock(readBytes(dayFilePath(folder, key))).empty();
}

bool assembleListing(const std::string& folder, int dayCount)
{
    std::string text = readBytes(dayFilePath(folder, dayKey(0)));
    for (int day = 1; day < dayCount; ++day) {
        const std::string dayText = readBytes(dayFilePath(folder, dayKey(day)));
        if (text.empty()) {
            text = dayText;
            continue;
        }
        const std::string block = programmeBlock(dayText);
        if (block.empty())
            continue;
        std::size_t at = text.rfind("</programme>");
        if (at != std::string::npos) {
            at += 12;
        } else {
            // No programme yet: the new ones go before the document's end.
            at = text.rfind("</tv>");
            if (at == std::string::npos)
                at = text.size();
        }
        text.insert(at, block);
    }
    if (text.empty())
        return false;
    const std::string intermediate = folder + "/intermediatelisting.xml";
    if (!writeFileAtomic(intermediate, text))
        return false;
    if (std::rename(intermediate.c_str(), (folder + "/listing.xml").c_str()) != 0) {
        removeFile(intermediate);
        return false;
    }
    return true;
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool writeFileAtomic(const std::string& path, const std::string& text)
{
    const std::string part = path + ".part";
    // Guide files are state under the root: owner-only like the rest.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char* data = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(part.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(part.c_str());
    return false;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

} // namespace kiv::guide
