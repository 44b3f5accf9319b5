#pragma once
// Reads the tables of one tuned multiplex into its services: the PAT leads to
// the PMTs; DVB-T adds the NIT (network, bandwidth, original network id) and
// the SDT (names), ATSC the terrestrial virtual channel table (names and
// channel numbers). Sections come from the graph's sections filter in its
// layout (SectionsFilter.h); the tables are broadcast data, so every length
// is checked against the bytes delivered and a section that lies about its
// size is dropped with a WARN. One parser per multiplex; each has its own
// completion, so parsers of two devices never wake each other.

#include "kiv/foundation/PThread.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/TransportInformationFilter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kiv {
namespace capture {
class SectionsFilter;
} // namespace capture
} // namespace kiv

class Mpeg2DataParser {
public:
    enum Kind { kNone = 0, kAtsc = 1, kDvbt = 2 };
    static constexpr int kMaxAudio = 32;
    static constexpr DWORD kWaitTimeout = 0x102;
    static constexpr int kWaitStepMs = 15000;
    static constexpr int kStartLockWaitMs = 1000;

    struct Service {
        int transportStreamId{0};
        int serviceId{0};
        std::string providerName;
        std::string serviceName;
        int pmtPid{0}, pcrPid{0}, videoPid{0};
        int audioPids[kMaxAudio]{};
        char audioLanguages[kMaxAudio][4]{};
        int audioCount{0};
        int teletextPid{0}, subtitlingPid{0}, ac3Pid{0};
        int serviceType{0};
        bool scrambled{false};
        int runningStatus{0};
        int channelNumber{0};
        int majorChannel{0}, minorChannel{0};
    };

    struct Transponder {
        std::vector<std::unique_ptr<Service>> services;
        int networkId{0}, transportStreamId{0}, originalNetworkId{0};
        bool otherFrequency{false};
        std::vector<int> alternateFrequencies;
        std::string networkName;
        int frequency{0};
        int bandwidth{0};
    };

    explicit Mpeg2DataParser(int kind);
    ~Mpeg2DataParser();
    Mpeg2DataParser(const Mpeg2DataParser&) = delete;
    Mpeg2DataParser& operator=(const Mpeg2DataParser&) = delete;

    /// Drops every table read and pending; joins a finished scan thread.
    void reset();
    /// The graph's sections filter and transport information filter (either may be null).
    void setInterfaces(const kiv::capture::FilterRef& sections, const kiv::capture::FilterRef& information);
    void setFrequency(int frequency) { m_frequency = frequency; }
    /// Listens to the transport information filter's service announcements.
    HRESULT startMpeg2DataScan();
    /// Starts the table reading once per parser.
    void startScanThread();
    /// 0 once the reading is done; kWaitTimeout when a 15 s step passed with no reading running.
    DWORD waitForScanningDone();
    /// "r/bandwidth/onid/tsid/sid/name" per named service of the current stream.
    int getDVBTListofChannels(int frequency, std::vector<std::wstring>& list) const;
    /// "r/major/minor/name" per named service of the current stream.
    int getATSCListofChannels(int frequency, std::vector<std::wstring>& list) const;
    /// The announcement: starts the reading unless it has started (waiting at
    /// most kStartLockWaitMs for a start under way).
    void serviceChanged();
    /// A guide data event of the transport information filter: the
    /// announcement of the services starts the reading, the others are logged.
    void guideEvent(kiv::capture::GuideEvent event);

    /// Parses one section (in the sections filter's layout) as read for pid
    /// and tableId; -1 when it is of another table or is dropped.
    int parseSection(uint16_t pid, uint8_t tableId, const uint8_t* data, size_t size);
    const Transponder* currentTransponder() const { return m_current; }
    /// The PMT PIDs the PAT asked for, in order, not yet read.
    std::vector<int> pendingPmtPids() const;

private:
    struct SectionFilter {
        uint16_t pid;
        uint8_t tableId;
        int timeoutSeconds;
        int tableIdExtension{-1};
        int version{-1};
        uint8_t received[32]{};
        bool done{false};
    };

    int scanThread(PThreadArg);
    HRESULT readTable(SectionFilter& filter);
    int parse(SectionFilter& filter, const uint8_t* data, size_t size);
    void parsePat(const uint8_t* body, size_t length, int extension);
    void parsePmt(const uint8_t* body, size_t length, int serviceId);
    void parseNit(const uint8_t* body, size_t length, int networkId);
    void parseSdt(const uint8_t* body, size_t length, int transportStreamId);
    void parseVct(const uint8_t* section, size_t length);
    void networkDescriptors(const uint8_t* data, size_t length, Transponder* stream);
    void languageDescriptors(const uint8_t* data, size_t length, Service& service, int slot);
    void queueFilter(uint16_t pid, uint8_t tableId, int timeoutSeconds);
    Transponder* findTransponder(int transportStreamId, bool create);
    Service* findService(Transponder* stream, int serviceId, bool create);
    void signalDone();

    std::shared_ptr<kiv::capture::SectionsFilter> m_sections;
    std::shared_ptr<kiv::capture::TransportInformationFilter> m_information;
    uint32_t m_cookie{0};
    int m_frequency{0};
    const int m_kind;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_scanning{false};
    Transponder* m_current{nullptr};
    std::vector<std::unique_ptr<Transponder>> m_streams;
    std::deque<SectionFilter> m_pending;
    std::mutex m_startLock; // held only while the scan thread is made
    std::unique_ptr<PThread> m_thread;
    std::mutex m_doneLock;
    std::condition_variable m_doneChanged;
    bool m_done{false};
};
