/*
 * Receives one encoder's UDP datagrams on a thread of its own and turns them into stream
 * properties and media packets. The first byte of a datagram picks its handler: a setup names the
 * stream and provides its CPacketStream, property packets fill the records in order of arrival,
 * and data packets are queued into the stream. Initialize binds the socket before Start runs the
 * thread, which closes that socket when it ends. The object's own lock guards the parsed state, so
 * the getters can be called from other threads.
 */
#include "kiv/rtsp/CEncReceiver.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

uint16_t be16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return ntohs(v);
}

uint32_t be32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return ntohl(v);
}

/// A decimal text of at most count bytes as a number (0 when none).
int64_t decimalText(const uint8_t* data, std::size_t count)
{
    // The bytes in a packet carry no terminator, so they are copied and closed with a NUL before
    // strtoll reads them. Text beyond 31 bytes is cut.
    char text[32];
    const std::size_t n = std::min(count, sizeof text - 1);
    std::memcpy(text, data, n);
    text[n] = '\0';
    return std::strtoll(text, nullptr, 10);
}

} // namespace

/// One property item of a property packet, its lengths already checked.
struct CEncReceiver::Item {
    const char* name;
    std::size_t nameLength;
    uint8_t type;
    uint32_t value;
    /// Type 1 or 2: the bytes that follow the item.
    bool isBytes;
    const uint8_t* data;
    std::size_t dataLength;

    // A number may come as decimal text or as the 32-bit value itself. Text can exceed 32 bits, as
    // a file length of "5000000000" does; a plain value is sign-extended, so 0xFFFFFFFF reads as
    // -1.
    int64_t number() const { return isBytes ? decimalText(data, dataLength) : static_cast<int32_t>(value); }
};

CEncReceiver::CEncReceiver(std::string bindAddress, int receiveBuffer, uint32_t senderRecheckMs)
    : m_bindAddress(std::move(bindAddress)), m_receiveBuffer(receiveBuffer), m_senders(senderRecheckMs)
{
    if (inet_pton(AF_INET, m_bindAddress.c_str(), &m_bindIn) != 1) {
        logWarn(L"CEncReceiver: bind address %hs is not an IPv4 address; using 127.0.0.1", m_bindAddress.c_str());
        m_bindAddress = "127.0.0.1";
        inet_pton(AF_INET, m_bindAddress.c_str(), &m_bindIn);
    }
    // Non-blocking, because Start reads the event until nothing is left and would otherwise hang
    // there.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        logWarn(L"CEncReceiver: no wake-up event (%d); a stop waits for the next datagram", errno);
}

CEncReceiver::~CEncReceiver()
{
    // The thread has to end first, as it uses both the socket and the wake-up event closed below.
    Stop();
    closeSocket();
    if (m_wake >= 0)
        ::close(m_wake);
    PScopedLock hold(*this);
    // Streams may outlive the receiver in the hands of others. Those still alive lose their
    // pointer to it here, so they can't call into a destroyed owner.
    for (const std::weak_ptr<CPacketStream>& made : m_made)
        if (std::shared_ptr<CPacketStream> stream = made.lock())
            stream->setOwner(nullptr);
    m_stream.reset();
}

void CEncReceiver::closeSocket()
{
    if (m_socket != INVALID_SOCKET) {
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
}

// Returns 0, or -1 with no socket held. The new socket becomes m_socket only after the bind and
// the buffer size have both succeeded, so each failure path has just the local one to close.
int CEncReceiver::Initialize(int port)
{
    closeSocket();
    m_port = port;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr = m_bindIn;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        logWarn(L"Initialize failed to bind to %d : %d", port, kiv::platform::socketLastError());
        closesocket(s);
        return -1;
    }
    const int size = m_receiveBuffer;
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        closesocket(s);
        return -1;
    }
    m_socket = s;
    return 0;
}

// Linux reports twice the size that was set, to cover its bookkeeping, and limits the request to a
// system maximum, so the result usually differs from m_receiveBuffer. 0 means no socket or a
// failed query.
int CEncReceiver::receiveBufferBytes()
{
    int size = 0;
    socklen_t length = sizeof size;
    if (m_socket == INVALID_SOCKET || ::getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

bool CEncReceiver::acceptedSource(const sockaddr_in& source) const
{
    return source.sin_addr.s_addr == m_bindIn.s_addr || (ntohl(source.sin_addr.s_addr) >> 24) == 127;
}

int CEncReceiver::Start()
{
    // A wake-up left from an earlier stop would end the new thread's first wait.
    uint64_t count = 0;
    if (m_wake >= 0)
        while (::read(m_wake, &count, sizeof count) > 0) {
        }
    return CThread::Start();
}

void CEncReceiver::wake()
{
    if (m_wake >= 0) {
        const uint64_t one = 1;
        // EAGAIN means that the event's counter is full. The event is readable then, so the thread
        // wakes all the same and no warning is due.
        if (::write(m_wake, &one, sizeof one) < 0 && errno != EAGAIN)
            logWarn(L"CEncReceiver: port %d could not wake its thread (%d)", m_port, errno);
    }
}

// The thread's body. A result of 0 from GetNetPacket just leads to another look at the stop flag,
// and a failed wait on a valid socket is tried again.
int CEncReceiver::ReceivePackets()
{
    logInfo(L"CEncReceiver : receiving packets on %d:%d", m_socket, m_port);
    // Left uninitialized: each of the server's receivers holds one from its
    // start, and its pages need not be resident before a datagram comes.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kDatagramBytes]);
    while (!stopRequested()) {
        int length = static_cast<int>(kDatagramBytes);
        sockaddr_in source{};
        const int got = GetNetPacket(m_socket, buffer.get(), &length, -1, 0, &source);
        if (got > 0) {
            if (!acceptedSource(source)) {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
                logDebug(L"CEncReceiver: port %d drops a datagram from %hs", m_port, text);
                continue;
            }
            if (!m_senders.admits(source))
                continue;
            HandlePacket(buffer.get(), static_cast<std::size_t>(got));
            // The engine's socket goes with its stream; the port may be
            // someone else's next.
            if (buffer[0] == kEndOfStream)
                m_senders.forgetAdmitted();
        } else if (got < 0 && m_socket == INVALID_SOCKET && !stopRequested()) {
            // Unbound: nothing can come but the stop.
            pollfd stop{m_wake, POLLIN, 0};
            ::poll(&stop, m_wake >= 0 ? 1 : 0, m_wake >= 0 ? -1 : 100);
        }
    }
    // Closed by the thread that reads it, so no receive can be running on the descriptor. Another
    // Start needs a new Initialize before it can receive.
    closeSocket();
    logDebug(L"CEncReceiver::ReceivePackets(): Exiting!");
    return 0;
}

// Returns the number of bytes read, 0 when there is nothing to handle (time over, interrupted
// wait, empty datagram or failed read) and -1 on a stop, a bad socket or a socket error. Only a
// positive result updates length and source.
int CEncReceiver::GetNetPacket(SOCKET s, uint8_t* buffer, int* length, int seconds, int microseconds,
                               sockaddr_in* source)
{
    if (s == INVALID_SOCKET) {
        logDebug(L"CEncReceiver::GetNetPacket(): invalid socket: %d", s);
        return -1;
    }
    // The stop's event beside the socket: without it a wait without limit
    // falls back to short waits that look at the stop flag.
    pollfd entries[2] = {{s, POLLIN, 0}, {m_wake, POLLIN, 0}};
    const int watched = m_wake >= 0 ? 2 : 1;
    // Negative seconds wait without limit. Otherwise the parts add up in milliseconds: 1 s and
    // 500000 us give 1500, while less than 1000 us adds nothing.
    int timeout = seconds < 0 ? -1 : seconds * 1000 + microseconds / 1000;
    if (timeout < 0 && watched == 1)
        timeout = 100;
    const int ready = ::poll(entries, watched, timeout);
    // Checked before the poll result, so a stop wins over a datagram that arrived at the same
    // moment.
    if (stopRequested())
        return -1;
    const pollfd& entry = entries[0];
    if (ready < 0) {
        if (errno == EINTR)
            return 0;
        logDebug(L"CEncReceiver::GetNetPacket(): select () failed %d", kiv::platform::socketLastError());
        return -1;
    }
    if (ready == 0)
        return 0;
    if (entry.revents & POLLIN) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(s, buffer, static_cast<std::size_t>(*length), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 1)
            return 0;
        if (source)
            *source = from;
        *length = static_cast<int>(got);
        return *length;
    }
    if (entry.revents == 0)
        return 0;
    // Reading the pending error clears it, so the next wait does not spin.
    kiv::platform::socketPendingError(s);
    logDebug(L"CEncReceiver::GetNetPacket (): error in socket");
    return -1;
}

// Holds the lock for the whole datagram, so a getter sees the state before or after it and not a
// half-read record. The result is 0 for handled and dropped datagrams alike.
int CEncReceiver::HandlePacket(const uint8_t* datagram, std::size_t length)
{
    PScopedLock hold(*this);
    if (length == 0) {
        logWarn(L"CEncReceiver: port %d drops an empty datagram", m_port);
        return 0;
    }
    switch (datagram[0]) {
    case kSetup:
        if (length < kSetupHeader) {
            logWarn(L"CEncReceiver: port %d drops a setup packet of %d bytes", m_port, static_cast<int>(length));
            return 0;
        }
        logDebug(L"E-> 0x00 INITIALIZING");
        // A setup starts the records over: the next property packet goes to record 0 again.
        // Records 2 to 4 are cleared at once, so GetDuration and GetFileLength don't take the
        // media values of the stream before; the other records are cleared as their packets
        // arrive.
        m_recordCount = 0;
        for (int r = 2; r <= 4; ++r)
            m_records[r].clear();
        m_firstHalf.clear();
        HandleSetupPacket(datagram, length);
        break;
    case kProperties:
        if (length < kPropertyHeader) {
            logWarn(L"CEncReceiver: port %d drops a property packet of %d bytes", m_port, static_cast<int>(length));
            return 0;
        }
        logDebug(L"E-> 0x01 PROPERTIES");
        if (m_recordCount >= kRecords) {
            // The writer sends at most five; more have no record to go to.
            logDebug(L"CEncReceiver: port %d ignores property packet %d", m_port, m_recordCount + 1);
            return 0;
        }
        HandlePropertyPacket(datagram, length, m_records[m_recordCount]);
        // Counted after parsing, and also when the property list broke off early, so that later
        // packets still reach the record of their position.
        ++m_recordCount;
        break;
    case kData:
    case kData2:
        if (m_stream) {
            // Data after an end of stream reopens the same stream. Without a stream, before the
            // first valid setup, data packets are dropped.
            m_stream->setEndOfStream(false);
            HandleDataPacket(datagram, length);
        }
        break;
    case kEndOfStream:
        logDebug(L"E-> 0x08 Encoder Port: %d \n", m_port);
        logDebug(L"GOT EOS from encoder");
        // A first part still waiting here can't be completed by a packet of the next stream.
        m_firstHalf.clear();
        if (m_stream)
            m_stream->setEndOfStream(true);
        break;
    default:
        break;
    }
    return 0;
}

void CEncReceiver::HandleSetupPacket(const uint8_t* datagram, std::size_t length)
{
    const uint32_t now = kiv::platform::GetTickCount();
    // Cleared before the checks, so a bad setup leaves the receiver without a name and
    // CEncRecManager passes it over. The stream and m_prevStreamName stay, so a good setup with
    // the former name carries on with the same stream.
    m_streamName.clear();
    // Read as signed: a length field of 0x8000 or more turns negative and is refused. HandlePacket
    // has already made sure that the header is complete, so the subtraction in the check can't
    // wrap.
    const int nameLength = static_cast<int16_t>(be16(datagram + 36));
    if (nameLength < 1 || nameLength > kNameChars ||
        static_cast<std::size_t>(nameLength) > length - kSetupHeader) {
        logWarn(L"CEncReceiver: port %d ignores a setup packet with name length %d in %d bytes", m_port, nameLength,
                static_cast<int>(length));
        m_lastSetupTick = now;
        return;
    }
    const char* name = reinterpret_cast<const char*>(datagram + kSetupHeader);
    // The name ends at its first NUL, even when the declared length goes on.
    m_streamName.assign(name, strnlen(name, static_cast<std::size_t>(nameLength)));
    logDebug(L"CEncReceiver::HandleSetupPacket(): Port %d, _stream_name: %hs, _prev_stream_name: %hs", m_port,
             m_streamName.c_str(), m_prevStreamName.c_str());
    // A repeated setup of the same name keeps the stream, and with it whoever is reading from it.
    // Another name gets a stream of its own, while the old one lives on as long as someone holds
    // it.
    if (m_streamName != m_prevStreamName || !m_stream) {
        auto stream = std::make_shared<CPacketStream>();
        stream->setOwner(this);
        stream->LogCounters();
        stream->setEndOfStream(false);
        // m_made holds weak references just for the destructor's farewell. Dropping the expired
        // ones here keeps the list from growing with each new name.
        m_made.erase(std::remove_if(m_made.begin(), m_made.end(),
                                    [](const std::weak_ptr<CPacketStream>& w) { return w.expired(); }),
                     m_made.end());
        m_made.push_back(stream);
        m_stream = std::move(stream);
    }
    m_prevStreamName = m_streamName;
    m_lastSetupTick = now;
}

void CEncReceiver::HandlePropertyPacket(const uint8_t* datagram, std::size_t length, EncoderProperties& record)
{
    // HandlePacket already holds this lock when it calls, so the lock has to be one that the same
    // thread can take again.
    PScopedLock hold(*this);
    logDebug(L"Encoder Property Packet received");
    record.clear();
    ParseProperties(datagram + kPropertyHeader, length - kPropertyHeader, record);
}

// An item is a 16-bit name length, the name, a type byte and a 32-bit value; for types 1 and 2 the
// value is the count of bytes that follow. "Title" with 4 bytes of text thus takes 2 + 5 + 1 + 4 +
// 4 = 16 bytes. A broken item ends the parse, and the items stored before it stay.
void CEncReceiver::ParseProperties(const uint8_t* items, std::size_t length, EncoderProperties& record)
{
    std::size_t at = 0;
    while (at < length) {
        if (length - at < 2) {
            logWarn(L"CEncReceiver: port %d property list ends inside an item", m_port);
            return;
        }
        const int nameLength = static_cast<int16_t>(be16(items + at));
        at += 2;
        // The name, the type byte and the 32-bit value must all be there.
        if (nameLength < 0 || static_cast<std::size_t>(nameLength) + 5 > length - at) {
            logWarn(L"CEncReceiver: port %d property name length %d runs past the packet", m_port, nameLength);
            return;
        }
        Item item{};
        item.name = reinterpret_cast<const char*>(items + at);
        item.nameLength = static_cast<std::size_t>(nameLength);
        at += item.nameLength;
        item.type = items[at];
        item.value = be32(items + at + 1);
        at += 5;
        item.isBytes = item.type == 1 || item.type == 2;
        if (item.isBytes) {
            // Compared with what is left, not added to the position, so a huge value can't
            // overflow past the check; at never exceeds length here.
            if (item.value > length - at) {
                logWarn(L"CEncReceiver: port %d property value of %u bytes runs past the packet", m_port,
                        item.value);
                return;
            }
            item.data = items + at;
            item.dataLength = item.value;
            at += item.dataLength;
        }
        // An empty name would match the first table entry, since a comparison over zero characters
        // is equal. Such an item is stepped over.
        if (item.nameLength > 0)
            StoreProperty(item, record);
    }
}

// Looks the name up in a table of small functions, each of which writes one field. They capture
// nothing and so convert to plain function pointers; the receiver comes in as an argument for the
// entries that also set its own members. Names not in the table are ignored.
void CEncReceiver::StoreProperty(const Item& item, EncoderProperties& record)
{
    using Store = void (*)(CEncReceiver&, EncoderProperties&, const Item&);
#define KIV_NUMBER(field) [](CEncReceiver&, EncoderProperties& r, const Item& i) { \
        r.field = static_cast<decltype(r.field)>(static_cast<uint32_t>(i.value)); }
// Takes only items that carry bytes; a plain number sent under such a name leaves the field as it
// was.
#define KIV_BYTES(field) [](CEncReceiver&, EncoderProperties& r, const Item& i) { \
        if (i.isBytes) r.field.assign(i.data, i.dataLength); }
    struct Entry {
        const char* name;
        Store store;
    };
    // Order matters: a received name matches the first entry it begins.
    static const Entry kTable[] = {
        {"SureStreamAware", KIV_NUMBER(sureStreamAware)},
        {"Clock Start Time", KIV_NUMBER(clockStartTime)},
        {"Flags", KIV_NUMBER(flags)},
        {"IsRealDataType", KIV_NUMBER(isRealDataType)},
        {"StreamCount",
         [](CEncReceiver& self, EncoderProperties& r, const Item& i) {
             r.streamCount = static_cast<int32_t>(i.value);
             // Also kept outside the records, so GetStreamCount needs no record index; the last
             // packet that carries the property decides.
             self.m_streamCount = r.streamCount;
         }},
        {"Audiences", KIV_BYTES(audiences)},
        {"Creation Date", KIV_BYTES(creationDate)},
        {"Generated By", KIV_BYTES(generatedBy)},
        {"Modification Date", KIV_BYTES(modificationDate)},
        {"audioMode", KIV_BYTES(audioMode)},
        {"videoMode", KIV_BYTES(videoMode)},
        {"ActualPreroll", KIV_NUMBER(actualPreroll)},
        {"AvgBitRate", KIV_NUMBER(avgBitRate)},
        {"AvgPacketSize", KIV_NUMBER(avgPacketSize)},
        {"Duration", KIV_NUMBER(duration)},
        {"EOSTimeOut", [](CEncReceiver&, EncoderProperties& r, const Item& i) { r.eosTimeOut = i.number(); }},
        {"FileLength", [](CEncReceiver&, EncoderProperties& r, const Item& i) { r.fileLength = i.number(); }},
        {"Time Duration",
         [](CEncReceiver&, EncoderProperties& r, const Item& i) { r.timeDuration = static_cast<uint32_t>(i.number()); }},
        {"Seekable", [](CEncReceiver& self, EncoderProperties&, const Item& i) { self.m_live = i.number() < 1; }},
        {"User Name", KIV_BYTES(userName)},
        {"Title", KIV_BYTES(title)},
        {"StreamID", KIV_BYTES(streamId)},
        {"EndTime", KIV_NUMBER(endTime)},
        {"IsInterleaved", KIV_NUMBER(isInterleaved)},
        {"MaxBitRate", KIV_NUMBER(maxBitRate)},
        {"MaxPacketSize", KIV_NUMBER(maxPacketSize)},
        {"MinimumSwitchOverlap", KIV_NUMBER(minimumSwitchOverlap)},
        {"Preroll", KIV_NUMBER(preroll)},
        {"SeekGreaterOnSwitch", KIV_NUMBER(seekGreaterOnSwitch)},
        {"StartTime", KIV_NUMBER(startTime)},
        {"StreamNumber", KIV_NUMBER(streamNumber)},
        {"OpaqueData", KIV_BYTES(opaqueData)},
        {"RMFF 1.0 Flags", KIV_BYTES(rmffFlags)},
        {"ASMRuleBook", KIV_BYTES(asmRuleBook)},
        {"MimeType", KIV_BYTES(mimeType)},
        {"StreamName", KIV_BYTES(streamName)},
        {"Codec", KIV_BYTES(codec)},
        {"Rtpmap", KIV_BYTES(rtpmap)},
        {"Extradata", KIV_BYTES(extradata)},
        {"Cliprect", KIV_BYTES(cliprect)},
        {"Fmtp", KIV_BYTES(fmtp)},
        {"Esid", KIV_BYTES(esid)},
        {"TIASBitRate", KIV_NUMBER(tiasBitRate)},
        {"MaxPacketRate", KIV_NUMBER(maxPacketRate)},
        {"FrameSize", KIV_BYTES(frameSize)},
    };
#undef KIV_NUMBER
#undef KIV_BYTES
    for (const Entry& entry : kTable) {
        // Compares only the received length, as the name in the packet has no terminator. A
        // shortened name therefore matches too: "Stream" picks StreamCount, the first entry that
        // begins with it. Upper and lower case differ.
        if (std::strncmp(entry.name, item.name, item.nameLength) == 0) {
            entry.store(*this, record, item);
            return;
        }
    }
}

// A sample comes whole or in two parts. The first part carries kSplitMarker in place of its size
// and is kept until the next data packet, which either completes it or causes it to be dropped.
// The caller has checked that m_stream exists.
void CEncReceiver::HandleDataPacket(const uint8_t* datagram, std::size_t length)
{
    if (length < kDataHeader) {
        logWarn(L"CEncReceiver::HandleDataPacket(): Got a bad packet, discart packet");
        return;
    }
    const uint32_t declared = be32(datagram + 2);
    const uint8_t* payload = datagram + kDataHeader;
    const std::size_t payloadLength = length - kDataHeader;
    if (declared == kSplitMarker) {
        if (!m_firstHalf.empty())
            logWarn(L"CEncReceiver: port %d lost the second part of a sample", m_port);
        m_firstHalf.clear();
        if (payloadLength != kSplitPayload) {
            logWarn(L"CEncReceiver: port %d drops a first part of %d payload bytes", m_port,
                    static_cast<int>(payloadLength));
            return;
        }
        m_firstHalf.assign(datagram, datagram + length);
        return;
    }
    if (!m_firstHalf.empty()) {
        const uint8_t* first = m_firstHalf.data();
        // The parts belong together when bytes 6 to 9 and the stream number at 30 agree and the
        // second part declares the size of the joined packet, with one header: a second datagram
        // of 500 bytes must declare kSplitPayload + 500.
        const bool sameSample = std::memcmp(first + 6, datagram + 6, 4) == 0 &&
                                std::memcmp(first + 30, datagram + 30, 2) == 0 &&
                                declared == kSplitPayload + length;
        if (sameSample) {
            queuePacket(first, first + kDataHeader, kSplitPayload, payload, payloadLength);
            // Cleared only after the call, because first points into m_firstHalf and queuePacket
            // copies from there.
            m_firstHalf.clear();
            return;
        }
        logWarn(L"CEncReceiver: port %d lost the second part of a sample", m_port);
        m_firstHalf.clear();
    }
    if (declared > length) {
        // A second part whose first was lost, or a datagram cut short.
        logWarn(L"CEncReceiver: port %d drops a data packet of %d bytes that declares %u", m_port,
                static_cast<int>(length), declared);
        return;
    }
    // Also reached by a whole packet that arrives in place of an awaited second part; just the
    // stored first part is lost then.
    queuePacket(datagram, payload, payloadLength);
}

// Copies the payload and the optional tail into one new packet. Times, flags and stream number
// come from the given header alone, which for a split sample is that of its first part.
void CEncReceiver::queuePacket(const uint8_t* header, const uint8_t* payload, std::size_t payloadLength,
                               const uint8_t* tail, std::size_t tailLength)
{
    MediaPacketPtr packet;
    try {
        packet = std::make_shared<MediaPacket>();
        packet->data.resize(payloadLength + tailLength + MediaPacket::kSpareBytes);
    } catch (const std::bad_alloc&) {
        // When memory runs out this one packet is lost, and the receiving thread goes on.
        logError(L"CEncReceiver::HandleDataPacket () memcpy (packet) threw exception");
        return;
    }
    if (payloadLength > 0)
        std::memcpy(packet->data.data(), payload, payloadLength);
    if (tailLength > 0)
        std::memcpy(packet->data.data() + payloadLength, tail, tailLength);
    // The length includes the kSpareBytes after the media bytes: a payload of 100 with a tail of
    // 20 gives 120 + kSpareBytes.
    packet->length = static_cast<uint32_t>(packet->data.size());
    packet->stream = be16(header + 30);
    packet->timeB = be32(header + 18);
    packet->timeA = be32(header + 14);
    packet->marker = header[34];
    packet->flags = header[32];
    // Read before the call because packet is moved from in it, and the order in which arguments
    // are evaluated isn't fixed.
    const int stream = packet->stream;
    m_stream->AddPacket(stream, std::move(packet));
}

// Cuts the ten characters of the prefix, so "broadcast/news.rm" is reported as "news.rm". Empty
// until a valid setup has come, which CEncRecManager takes as not active.
std::string CEncReceiver::GetStreamName()
{
    PScopedLock hold(*this);
    if (m_streamName.find("broadcast/") != std::string::npos)
        return m_streamName.size() > 10 ? m_streamName.substr(10) : std::string();
    return m_streamName;
}

std::string CEncReceiver::GetStreamID()
{
    PScopedLock hold(*this);
    return m_records[kFileRecord].streamId.text();
}

int CEncReceiver::GetEOSTimeOut()
{
    PScopedLock hold(*this);
    // Keeps the low 32 bits of the stored 64-bit number, so a text of "4294967295" comes out as
    // -1.
    return static_cast<int>(static_cast<uint32_t>(m_records[kFileRecord].eosTimeOut));
}

int CEncReceiver::GetStreamCount()
{
    PScopedLock hold(*this);
    return m_streamCount;
}

// Stream 0 reads record 3 and stream 1 record 4, the fourth and fifth property packets after a
// setup; other streams give 0.
int CEncReceiver::GetAvgBitrate(int stream)
{
    PScopedLock hold(*this);
    if (stream == 0)
        return m_records[3].avgBitRate;
    if (stream == 1)
        return m_records[4].avgBitRate;
    return 0;
}

// Takes the first audio or video record of that stream with an rtpmap and reads its leading
// number: "96 MP4A-LATM/44100" gives 96. Text without a positive number, or no such record, gives
// kDefaultRtpmapId.
int CEncReceiver::GetRtpmapId(int stream)
{
    PScopedLock hold(*this);
    for (const EncoderProperties& r : m_records) {
        if (r.mimeType.length == 0)
            continue;
        const char* mime = r.mimeType.text();
        if (!std::strstr(mime, "audio") && !std::strstr(mime, "video"))
            continue;
        if (r.streamNumber != stream || r.rtpmap.length == 0)
            continue;
        const int id = std::atoi(r.rtpmap.text());
        return id > 0 ? id : kDefaultRtpmapId;
    }
    return kDefaultRtpmapId;
}

// The longest of the file record's duration and those of records 2 to 4, converted from
// milliseconds: 90500 gives 90.5 seconds.
double CEncReceiver::GetDuration()
{
    PScopedLock hold(*this);
    uint32_t longest = m_records[kFileRecord].timeDuration;
    for (int r = 2; r <= 4; ++r)
        longest = std::max(longest, m_records[r].duration);
    return longest / 1000.0;
}

uint64_t CEncReceiver::GetFileLength()
{
    PScopedLock hold(*this);
    const uint64_t a = static_cast<uint64_t>(m_records[2].fileLength);
    const uint64_t b = static_cast<uint64_t>(m_records[3].fileLength);
    const uint64_t c = static_cast<uint64_t>(m_records[4].fileLength);
    const uint64_t longest = std::max({a, b, c});
    logDebug(L"CEncReceiver::GetFileLength(), FileLengths: %lld, %lld, %lld, %lld", static_cast<long long>(a),
             static_cast<long long>(b), static_cast<long long>(c), static_cast<long long>(longest));
    return longest;
}

// Follows the "Seekable" property: a value below 1 means live. Setups don't touch it, so it holds
// until the next such property.
bool CEncReceiver::IsLive()
{
    PScopedLock hold(*this);
    return m_live;
}

// Empty before the first valid setup. The shared pointer keeps the stream alive for the caller
// even after a setup with another name has replaced it here.
std::shared_ptr<CPacketStream> CEncReceiver::packetStream()
{
    PScopedLock hold(*this);
    return m_stream;
}

// Returns a copy made under the lock, so the caller can read it while new packets come in. An
// index out of range gives a default record.
EncoderProperties CEncReceiver::record(int index)
{
    PScopedLock hold(*this);
    return index >= 0 && index < kRecords ? m_records[index] : EncoderProperties{};
}

// Property packets taken since the last complete setup header, at most kRecords, since
// HandlePacket ignores further ones.
int CEncReceiver::recordCount()
{
    PScopedLock hold(*this);
    return m_recordCount;
}
