#pragma once

#include "kiv/streamer/Error.h"
#include "kiv/streamer/Export.h"

#include <cstdint>
#include <string>

namespace kiv::streamer {

/// The library's error report: code 0 and an empty message when new.
class KIV_STREAMER_API ErrorInternal : public Error {
public:
    ErrorInternal() = default;
    ~ErrorInternal() override;
    int setCode(int code) override;
    /// A null text clears the message.
    void setMessage(const char* text) override;
    int getCode() override;
    const char* getMessage() override;

private:
    int32_t m_code{0};
    std::string m_message;
};

} // namespace kiv::streamer
