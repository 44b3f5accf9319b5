#pragma once
// An image source for the image folder's tests: every id has a picture made
// of its request, except "missing" (404), "boom" (a failed request) and
// "broken" (a programming error in the service's answer) and "refused" (a
// bus error answer).

#include "kiv/dms/UpnpImageSource.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/vek/VekException.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

class TestImageSource : public UpnpImageSource {
public:
    struct Request {
        std::string id, format;
        int width{0}, height{0};
        bool flag{false};
    };

    /// The bytes served for a request, long enough to need several reads.
    static std::string picture(const std::string& id, const std::string& format, int width, int height)
    {
        std::string text = "picture " + id + format + " " + std::to_string(width) + "x" + std::to_string(height) + ";";
        std::string out;
        while (out.size() < 3000)
            out += text;
        return out;
    }

    void getImage(boost::shared_ptr<Bytes>& bytes, const std::wstring& mediumId, int32_t width, int32_t height,
                  const std::wstring& format, bool flag) override
    {
        const std::string id = wideToUtf8(mediumId), ext = wideToUtf8(format);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_last = Request{id, ext, width, height, flag};
        }
        ++m_requests;
        if (id == "missing") {
            bytes.reset();
            return;
        }
        if (id == "boom")
            throw std::runtime_error("getImage: hr = -1 (0xffffffff)");
        if (id == "refused")
            throw VekInvalidParameterException(L"getImage: retcode = 403 (0x193)");
        if (id == "broken")
            throw std::logic_error("getImage: invalid response");
        const std::string data = picture(id, ext, width, height);
        bytes = boost::make_shared<Bytes>(data.begin(), data.end());
    }

    int requests() const { return m_requests; }
    Request last()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_last;
    }

private:
    std::atomic<int> m_requests{0};
    std::mutex m_lock;
    Request m_last;
};
