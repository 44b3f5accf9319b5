#include "kiv/rtsp/MediaPacer.h"

uint32_t MediaPacer::dueAt(uint32_t timeA, uint32_t nowMs)
{
    if (m_started) {
        // Time A carries the low 32 bits: each step is a signed difference,
        // so the clock goes on across a wrap.
        m_media += static_cast<int32_t>(timeA - m_lastA);
    } else {
        m_media = 0;
    }
    m_lastA = timeA;
    if (m_started) {
        const int64_t ahead =
            (m_media - m_anchorMedia) / 1000 - static_cast<int32_t>(nowMs - m_anchorTick);
        if (ahead <= static_cast<int64_t>(kMaxDriftMs) && ahead >= -static_cast<int64_t>(kMaxDriftMs))
            return ahead > 0 ? nowMs + static_cast<uint32_t>(ahead) : nowMs;
    }
    m_started = true;
    m_anchorMedia = m_media;
    m_anchorTick = nowMs;
    return nowMs;
}
