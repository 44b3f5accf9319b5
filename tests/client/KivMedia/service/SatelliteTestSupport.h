#pragma once
// The library's satellite on a built library, unconnected, with its
// dispatch reachable: requests go through the same counting, admission and
// handlers as bus requests do, on the test's thread.

#include "MediumTestSupport.h"

#include "kiv/service/CVekCtl.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

#include <initializer_list>
#include <memory>
#include <string>

class DispatchingCtl : public CVekCtl {
public:
    using CVekCtl::CVekCtl;
    void declare() { DeclareServices(); }
    /// The request's return code.
    int call(const wchar_t* service, const VARIANT& in, VARIANT* out, const wchar_t* source = L"Tester")
    {
        int code = 12345;
        OnServiceRequested(0, source, service, in, out, &code);
        return code;
    }
};

/// One parameter element.
struct Param {
    enum Kind { Text, Long, Empty, Variant } kind;
    std::wstring text;
    LONG number{0};
    const VARIANT* variant{nullptr};
    Param(const wchar_t* t) : kind(Text), text(t) {}
    Param(std::wstring t) : kind(Text), text(std::move(t)) {}
    Param(int n) : kind(Long), number(n) {}
    Param(const VARIANT& v) : kind(Variant), variant(&v) {}
    static Param empty() { Param p(0); p.kind = Empty; return p; }
};

/// A parameter list of the elements.
inline void params(VARIANT& out, std::initializer_list<Param> elements)
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(elements.size()));
    LONG i = 0;
    for (const Param& p : elements) {
        switch (p.kind) {
        case Param::Text: VUtil::PutElement_wstring(out, i, p.text); break;
        case Param::Long: VUtil::PutElement_long(out, i, p.number); break;
        case Param::Empty: break;
        case Param::Variant: VUtil::PutElement_VARIANT(out, i, *p.variant); break;
        }
        ++i;
    }
}

/// A VARIANT array of texts.
inline void texts(VARIANT& out, std::initializer_list<std::wstring> values)
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(values.size()));
    LONG i = 0;
    for (const std::wstring& v : values) VUtil::PutElement_wstring(out, i++, v);
}

/// The capturing log that can also tell whether any line contains a text.
class KeptLines : public CBBLog {
public:
    KeptLines() : CBBLog(L"kept.log", false, 0) { setLogLevel(LOG_DEBUG); }
    void vlog(const wchar_t* format, va_list args, int level) override
    {
        wchar_t buffer[8192];
        std::vswprintf(buffer, 8192, format, args);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({level, buffer});
    }
    bool has(int level, const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.first == level && line.second == text) return true;
        return false;
    }
    /// The lines of level that equal text.
    int countOf(int level, const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            if (line.first == level && line.second == text) ++n;
        return n;
    }
    bool mentions(const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.second.find(text) != std::wstring::npos) return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::wstring>> m_lines;
};

class SatelliteTest : public MediumTest {
protected:
    void SetUp() override
    {
        MediumTest::SetUp();
        clearPropertyQueue();
        app->setStarted(true);
        ctl = std::make_unique<DispatchingCtl>(app.get());
        ctl->declare();
        log = std::make_shared<KeptLines>();
        setModuleLogger(log);
    }
    void TearDown() override
    {
        setModuleLogger(nullptr);
        ctl.reset();
        MediumTest::TearDown();
        clearPropertyQueue();
    }
    int call(const wchar_t* service, std::initializer_list<Param> elements, VARIANT* out = nullptr)
    {
        HeldVariant in, result;
        params(in.v, elements);
        return ctl->call(service, in.v, out ? out : &result.v);
    }

    std::unique_ptr<DispatchingCtl> ctl;
    std::shared_ptr<KeptLines> log;
};
