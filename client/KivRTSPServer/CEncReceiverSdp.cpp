// The session descriptions of a receiver's stream: RTP for standard players
// (absolute or relative controls) and the RealMedia session and media parts.
#include "kiv/rtsp/CEncReceiver.h"

#include "kiv/foundation/Base64.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/ServerClock.h"

#include <vector>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Longest media part GetRtpSDP adds to its text; GetSDPFile adds the same parts uncut.
constexpr std::size_t kMediaPartChars = 511;
// GetSDPFile searches a media part for this text to put the stream's address behind it, so it must
// match the control line that rtpMediaSection writes.
constexpr const char* kControlKey = "a=control:";

// The attribute lets the compiler check the values, from argument 3 on, against the format in
// argument 2.
void appendf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

void appendf(std::string& text, const char* format, ...)
{
    char line[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what it stored. For a line
    // of 5000 characters the buffer holds 4095, and without the limit the append would read past
    // it. A negative result, a format error, adds nothing.
    if (n > 0)
        text.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

/// Copies text cut to size - 1 characters, with its zero; the length copied.
int copyCut(const std::string& text, char* buffer, int size)
{
    if (!buffer || size < 1)
        return 0;
    // One place is kept for the zero: with size 10, a text of 25 characters gives 9 and the result
    // 9. A size of 1 stores just the zero and returns 0.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

/// Copies text whole or not at all; its length, or 0.
int copyWhole(const std::string& text, char* buffer, int size)
{
    if (!buffer || size < 1 || text.size() >= static_cast<std::size_t>(size))
        return 0;
    // The extra byte is the string's own terminating zero, so a text of 100 characters needs a
    // buffer of at least 101.
    std::memcpy(buffer, text.data(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Encodes a field's bytes as Base64 text. With withZero the byte at bytes[length] is encoded too,
// so it must lie inside the field: a title of 5 characters gives 6 bytes and 8 Base64 characters.
template <std::size_t N>
std::string base64Of(const FeedBytes<N>& field, bool withZero)
{
    const std::size_t length = field.length + (withZero ? 1 : 0);
    std::vector<char> text(Base64::encodeBufferSize(length));
    Base64::encode(reinterpret_cast<const unsigned char*>(field.bytes), length, text.data());
    // The string is built up to the first zero, so this relies on the encoder ending its output
    // with one.
    return text.data();
}

// Puts a backslash before each double quote, so that a rule book can stand inside a quoted
// attribute: a"b becomes a\"b. Other characters pass unchanged; text must not be null.
std::string escapeQuotes(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '"')
            out += '\\';
        out += *p;
    }
    return out;
}

// A duration of 12.5 is written with six decimals, as 12.500000. Zero or less means no known end,
// and the range stays open.
void appendRange(std::string& text, double duration)
{
    if (duration > 0)
        appendf(text, "a=range:npt=0-  %f\r\n", duration);
    else
        text += "a=range:npt=0-\r\n";
}

} // namespace

// Builds the session lines that come before the media parts. It reads m_records and m_control
// without locking, so the caller must hold the receiver's lock, as GetSDPFile and GetRtpSDP do.
std::string CEncReceiver::rtpHeader(const char* host, bool relative)
{
    kiv::rtsp::NtpTime ntp{};
    kiv::rtsp::ntpTimestamp(&ntp);
    // The rates are added before the division so that their remainders count: 64900 and 500900
    // give 565, not 564. The unsigned casts make an oversized sum wrap instead of overflowing a
    // signed type.
    const uint32_t bandwidth =
        (static_cast<uint32_t>(m_records[3].maxBitRate) + static_cast<uint32_t>(m_records[4].maxBitRate)) / 1000u;
    // The origin needs an address; the unspecified one when neither the
    // caller nor the request named the host. The description carries no
    // "u=" or "e=" line: there is no page or mailbox of the stream to give.
    if (!host || !*host)
        host = "0.0.0.0";
    // SDP fixes the order of the lines: v, o, s, c, b, t and then the attributes. Lines added here
    // have to keep to it.
    std::string text = "v=0\r\n";
    if (relative)
        appendf(text, "o=Trellan  %u %u IN IP4 %.40s\r\n", ntp.seconds, ntp.seconds, host);
    else
        appendf(text, "o=Trellan %u %u IN IP4 %.16s\r\n", ntp.seconds, ntp.seconds, host);
    appendf(text, "s=%.80s\r\n", "live.3gp");
    text += "c=IN IP4 0.0.0.0\r\n";
    appendf(text, "b=AS:%d\r\n", static_cast<int>(bandwidth));
    // The packet rate is the sum of both records and is left out unless both have one, since half
    // a sum would understate the session.
    if (relative && m_records[3].maxPacketRate > 0 && m_records[4].maxPacketRate > 0)
        appendf(text, "b=maxprate:%f\r\n",
                static_cast<double>(m_records[3].maxPacketRate) + static_cast<double>(m_records[4].maxPacketRate));
    text += "t=0 0\r\n";
    // The asterisk stands for the address the player asked for, so the trackID controls of the
    // media parts resolve against it. The other form names m_control in full.
    if (relative)
        text += "a=control:*\r\n";
    else
        appendf(text, "a=control:%.2048s\r\n", m_control.c_str());
    text += "a=isma-compliance:1,1.0,1\r\n";
    appendRange(text, GetDuration());
    return text;
}

// Writes the description with absolute controls. A control or host that is given replaces the
// stored one and stays for later calls, including those of GetRtpSDP; null keeps what is stored.
int CEncReceiver::GetSDPFile(const char* control, const char* host, char* buffer, int size, const CRTSPReq* request)
{
    std::string text;
    {
        PScopedLock hold(*this);
        // strnlen stops at the limit, so a longer text is cut and its end is not searched for
        // beyond that.
        if (control)
            m_control.assign(control, strnlen(control, kControlChars));
        if (host)
            m_host.assign(host, strnlen(host, kHostChars));
        logDebug(L"CEncReceiver::GetSDPFile, %hs, %hs", m_control.c_str(), m_host.c_str());
        // The stored host comes first, then the one from the request, and rtpHeader falls back to
        // the unspecified address. An empty host passed in clears the stored one and so brings the
        // request's host into use.
        text = rtpHeader(m_host.empty() && request ? request->urlHost() : m_host.c_str(), false);
        for (int stream : describedStreams()) {
            const std::string part = rtpMediaSection(stream);
            const std::size_t at = part.find(kControlKey);
            // A described stream can have an empty part, when the record that names it is neither
            // audio nor video; nothing is added then.
            if (at == std::string::npos) {
                text += part;
                continue;
            }
            // The part is cut after the key and the address goes between: a=control:trackID=2
            // becomes a=control:, m_control, a slash and trackID=2.
            text.append(part, 0, at);
            appendf(text, "a=control:%.2048s/", m_control.c_str());
            text.append(part, at + std::strlen(kControlKey), std::string::npos);
        }
    }
    return copyCut(text, buffer, size);
}

// Writes the description with relative controls. Unlike GetSDPFile it stores nothing, cuts long
// media parts and ends the text with an empty line.
int CEncReceiver::GetRtpSDP(const CRTSPReq* request, char* buffer, int size)
{
    std::string text;
    {
        PScopedLock hold(*this);
        const char* host = m_host.empty() && request ? request->urlHost() : m_host.c_str();
        text = rtpHeader(host, true);
        for (int stream : describedStreams())
            text += rtpMediaSection(stream).substr(0, kMediaPartChars);
        text += "\r\n";
    }
    return copyCut(text, buffer, size);
}

std::set<int> CEncReceiver::describedStreams()
{
    // Only a stream that a record names can have a part: visiting those
    // instead of every number below the feed's stream count gives the same
    // text, and a huge count does not stall the description.
    PScopedLock hold(*this);
    // The set drops repeated numbers and sorts them: records naming 1, 0 and 1 with a stream count
    // of 2 give 0, 1, which is the order of the media parts.
    std::set<int> streams;
    for (const EncoderProperties& r : m_records)
        if (r.streamNumber >= 0 && r.streamNumber < m_streamCount)
            streams.insert(r.streamNumber);
    return streams;
}

// Describes the first audio or video record with this stream number; the text is empty if there is
// none.
std::string CEncReceiver::rtpMediaSection(int stream)
{
    // The callers that build whole descriptions already hold this lock, here and in
    // describedStreams, so it must be one that the same thread can take again.
    PScopedLock hold(*this);
    for (const EncoderProperties& r : m_records) {
        // The word may stand anywhere in the type, and audio wins if both words occur.
        const bool audio = std::strstr(r.mimeType.text(), "audio") != nullptr;
        const bool video = !audio && std::strstr(r.mimeType.text(), "video") != nullptr;
        if (!(audio || video) || r.streamNumber != stream)
            continue;
        std::string text;
        // atoi takes the digits that open the rtpmap value, so "96 H264/90000" gives payload type
        // 96. Port 0 leaves the real ports to be agreed in the RTSP SETUP.
        appendf(text, audio ? "m=audio 0 RTP/AVP %d\r\n" : "m=video 0 RTP/AVP %d\r\n", std::atoi(r.rtpmap.text()));
        appendf(text, "b=AS:%d\r\n", static_cast<int>(static_cast<uint32_t>(r.maxBitRate) / 1000u));
        appendf(text, "a=rtpmap:%.40s\r\n", r.rtpmap.text());
        // Track numbers start at 1 where stream numbers start at 0. The wider type keeps the
        // addition from overflowing at the largest int.
        appendf(text, "a=control:trackID=%lld\r\n", static_cast<long long>(r.streamNumber) + 1);
        if (video) {
            appendf(text, "a=cliprect:%.40s\r\n", r.cliprect.text());
            if (r.frameSize.length != 0)
                appendf(text, "a=framesize:%.40s\r\n", r.frameSize.text());
        }
        if (r.fmtp.length != 0)
            appendf(text, "a=fmtp:%.256s\r\n", r.fmtp.text());
        if (r.esid.length != 0)
            appendf(text, "a=mpeg4-esid:%.20s\r\n", r.esid.text());
        return text;
    }
    return {};
}

// Returns 0 if no audio or video record has the number; otherwise the part is cut to the buffer.
int CEncReceiver::GetRtpMediaSection(int stream, char* buffer, int size)
{
    const std::string text = rtpMediaSection(stream);
    return text.empty() ? 0 : copyCut(text, buffer, size);
}

// Writes only the session lines of the RealMedia description, and returns 0 if they don't fit
// whole; the media parts come from GetRealMediaSection. Most values come from the file record, the
// rates from records 3 and 4.
int CEncReceiver::GetRealMediaSDP(const char* host, char* buffer, int size)
{
    PScopedLock hold(*this);
    const EncoderProperties& file = m_records[kFileRecord];
    const double duration = GetDuration();
    const uint32_t first = kiv::platform::GetTickCount();
    const uint32_t second = kiv::platform::GetTickCount();
    std::string text = "v=0\r\n";
    appendf(text, "o=- %ld %ld IN IP4 %.16s\r\n", static_cast<long>(second), static_cast<long>(first),
            host ? host : "");
    appendf(text, "s=<%.40s>\r\n", file.title.text());
    text += "i=<Dorvane>\r\n";
    text += "c=IN IP4 0.0.0.0\r\n";
    // Average rates are used here, where rtpHeader takes the maximum ones.
    appendf(text, "b=AS:%d\r\n",
            static_cast<int>((static_cast<uint32_t>(m_records[3].avgBitRate) +
                              static_cast<uint32_t>(m_records[4].avgBitRate)) / 1000u));
    text += "t=0 0\r\n";
    text += "a=SdpplinVersion:1610641560\r\n";
    text += "a=control:*\r\n";
    appendf(text, "a=Flags:integer;%d\r\n", file.flags);
    // The limit of 2048 Base64 characters is a multiple of 4, so a longer value is cut between
    // groups and what remains still decodes, to 1536 bytes.
    appendf(text, "a=Title:buffer;\"%.2048s\"\r\n", base64Of(file.title, true).c_str());
    appendf(text, "a=Author:buffer;\"%.2048s\"\r\n", base64Of(file.author, true).c_str());
    text += "a=IsRealDataType:integer;1\r\n";
    if (m_live)
        text += "a=LiveStream:integer;1\r\n";
    appendf(text, "a=StreamCount:integer;%d\r\n", file.streamCount);
    // Stream 0 takes its rate from record 3 and stream 1 from record 4, though stream 1 is written
    // first. A single stream gets no rule book at this level.
    if (file.streamCount > 1)
        appendf(text,
                "a=ASMRuleBook:string;\"#($Bandwidth >= 0),Stream1Bandwidth = %d, Stream0Bandwidth = %d;\"\r\n",
                m_records[4].avgBitRate, m_records[3].avgBitRate);
    if (m_live) {
        appendf(text, "a=Audiences:string;\"%.40s\"\r\n", file.audiences.text());
        appendf(text, "a=audioMode:string;\"%.20s\"\r\n", file.audioMode.text());
        appendf(text, "a=Creation Date:string;\"%.20s\"\r\n", file.creationDate.text());
        appendf(text, "a=Generated By:string;\"%.120s\"\r\n", file.generatedBy.text());
        appendf(text, "a=Modification Date:string;\"%.20s\"\r\n", file.modificationDate.text());
        appendf(text, "a=videoMode:string;\"%.20s\"\r\n", file.videoMode.text());
    }
    if (duration > 0)
        appendf(text, "a=range:npt=0-%.6f\r\n", duration);
    return copyWhole(text, buffer, size);
}

// Builds one RealMedia media part from the first matching record. It takes no lock itself;
// GetRealMediaSection holds it across the call.
std::string CEncReceiver::realMediaSection(int stream)
{
    const double d = GetDuration();
    for (const EncoderProperties& r : m_records) {
        const char* mime = r.mimeType.text();
        const bool audio = std::strstr(mime, "audio") != nullptr;
        const bool video = !audio && std::strstr(mime, "video") != nullptr;
        if (!(audio || video) || r.streamNumber != stream)
            continue;
        const char* slash = std::strchr(mime, '/');
        // Finding the word somewhere is not enough here: the type must begin with it and have a
        // slash. A type like x-video/y ends the search with an empty part, even if a later record
        // would match.
        if (!slash || std::strncmp(mime, audio ? "audio" : "video", 5) != 0)
            return {};
        const std::string type(mime, std::min<std::size_t>(static_cast<std::size_t>(slash - mime), 9));
        const std::string subtype(slash + 1, strnlen(slash + 1, 19));
        // Whole seconds of at most 2^32 - 1 ms: the product fits 32 unsigned bits.
        const uint32_t endTime = d > 0 ? static_cast<uint32_t>(d) * 1000u : 0;
        // A missing preroll becomes 3000 in the Preroll line only; the ActualPreroll lines below
        // use the record's own value.
        const int preroll = r.preroll < 1 ? 3000 : r.preroll;
        std::string text;
        // Payload type 101 is repeated in the rtpmap and fmtp lines below, and the three must
        // agree. The rtpmap clock of 1000 makes a timestamp unit one millisecond.
        appendf(text, "m=%.10s 0 RTP/AVP 101\r\n", type.c_str());
        appendf(text, "b=AS:%d\r\n", static_cast<int>(static_cast<uint32_t>(r.avgBitRate) / 1000u));
        appendf(text, "a=control:streamid=%d\r\n", r.streamNumber);
        if (d <= 0) {
            text += "a=range:npt=0-\r\n";
            text += "a=length:npt=0\r\n";
        } else {
            appendf(text, "a=range:npt=0-%.6f\r\n", d);
            appendf(text, "a=length:npt=%.6f\r\n", d);
        }
        appendf(text, "a=rtpmap:101 %.20s/1000\r\n", subtype.c_str());
        text += "a=fmtp:101 \r\n";
        appendf(text, "a=mimetype:string;\"%.40s\"\r\n", mime);
        // Audio reports its preroll as it is, even when 0. Video reports a third of it, and only
        // when live: 3000 gives 1000.
        if (audio)
            appendf(text, "a=ActualPreroll:integer;%d\r\n", r.preroll);
        else if (m_live && r.preroll > 0)
            appendf(text, "a=ActualPreroll:integer;%d\r\n", r.preroll / 3);
        appendf(text, "a=AvgBitRate:integer;%d\r\n", r.avgBitRate);
        appendf(text, "a=AvgPacketSize:integer;%d\r\n", r.avgPacketSize);
        // Audio without a duration has no EndTime line, while video then writes 0. Fractions of a
        // second are dropped: 12.7 gives 12000.
        if (!audio || d > 0)
            appendf(text, "a=EndTime:integer;%u\r\n", endTime);
        appendf(text, "a=MaxBitRate:integer;%d\r\n", r.maxBitRate);
        appendf(text, "a=MaxPacketSize:integer;%d\r\n", r.maxPacketSize);
        if (audio || m_live)
            appendf(text, "a=MinimumSwitchOverlap:integer;%d\r\n", r.minimumSwitchOverlap);
        appendf(text, "a=Preroll:integer;%d\r\n", preroll);
        if (!audio || m_live)
            appendf(text, "a=SeekGreaterOnSwitch:integer;%d\r\n", r.seekGreaterOnSwitch);
        if (m_live)
            appendf(text, "a=StartTime:integer;%d\r\n", r.startTime);
        // These bytes are binary, so they are encoded without the extra zero that title and author
        // get.
        if (r.opaqueData.length > 0)
            appendf(text, "a=OpaqueData:buffer;\"%.2048s\"\r\n", base64Of(r.opaqueData, false).c_str());
        if (r.rmffFlags.length > 0)
            appendf(text, "a=RMFF 1.0 Flags:buffer;\"%.2048s\"\r\n", base64Of(r.rmffFlags, false).c_str());
        // The limit counts the escaped text, so each quote in the rule book uses two of its
        // characters.
        appendf(text, audio ? "a=ASMRuleBook:string;\"%.1024s\"\r\n" : "a=ASMRuleBook:string;\"%.2048s\"\r\n",
                escapeQuotes(r.asmRuleBook.text()).c_str());
        if (!audio && !m_live)
            text += "a=intrinsicDurationType:string;\"intrinsicDurationContinuous\"\r\n";
        if (r.streamName.length > 0)
            appendf(text, "a=StreamName:string;\"%.40s\"\r\n", r.streamName.text());
        return text;
    }
    return {};
}

// The result 0 means either that the stream has no part or that the part doesn't fit whole in the
// buffer.
int CEncReceiver::GetRealMediaSection(int stream, char* buffer, int size)
{
    PScopedLock hold(*this);
    const std::string text = realMediaSection(stream);
    return text.empty() ? 0 : copyWhole(text, buffer, size);
}
