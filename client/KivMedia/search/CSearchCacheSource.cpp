// The precaching of the result cache from categories.xml.

#include "kiv/search/CSearchCacheSource.h"

#include "kiv/vek/VekException.h"
#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <tinyxml.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

/// The text of the element's first child node, as wide text; empty without one.
std::wstring parameterText(const TiXmlElement* element)
{
    const TiXmlNode* child = element->FirstChild();
    if (!child || !child->Value()) return std::wstring();
    return kiv::platform::utf8ToWide(child->Value());
}

/// A fresh VT_BSTR.
VARIANT text(const std::wstring& value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return v;
}

VARIANT number(int32_t value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

} // namespace

CSearchCacheSource::CSearchCacheSource(SearchHandler handler, std::vector<std::wstring> users,
                                       std::wstring categoriesFile)
    : m_handler(std::move(handler)), m_users(std::move(users)), m_path(std::move(categoriesFile))
{
    if (!m_path.empty()) return;
    try {
        m_path = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2/categories.xml";
    } catch (...) {
        logError(L"[CSearchCacheSource::CSearchCacheSource] Cannot access data folder");
    }
}

CSearchCacheSource::~CSearchCacheSource()
{
    abort();
}

void CSearchCacheSource::start()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_abort.store(false);
    }
    m_thread = std::thread([this] { PerformPrecachedQueries(); });
}

void CSearchCacheSource::join()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread.joinable()) m_thread.join();
}

void CSearchCacheSource::abort()
{
    logDebug(L"CSearchCacheSource::abort()");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_abort.store(true);
    }
    join();
    logDebug(L"CSearchCacheSource::abort() done");
}

int CSearchCacheSource::PerformPrecachedQueries()
{
    logInfo(L"CSearchCache::PerformPrecachedQueries -- Pre caching queries -- ");
    std::vector<std::unique_ptr<SearchRequest>> requests = m_path.empty() ? decltype(requests)() : readCategoriesFile(m_path);
    for (std::unique_ptr<SearchRequest>& request : requests) {
        for (const std::wstring& login : m_users) {
            if (m_abort.load()) return -1;
            logInfo(L"Caching query %ls for user %ls", request->getCacheKey().c_str(), login.c_str());
            VARIANT in;
            VariantInit(&in);
            VUtil::CreateArray(in, VT_VARIANT, 7);
            const std::wstring fields = request->getFields().empty() ? std::wstring(L"title") : request->getFields();
            VARIANT values[7] = {text(login),
                                 text(request->getQuery()),
                                 text(fields),
                                 text(request->getGroupBy()),
                                 text(request->getSortBy()),
                                 number(request->getStart()),
                                 number(request->getCount())};
            for (LONG i = 0; i < 7; ++i) {
                VUtil::PutElement_VARIANT(in, i, values[i]);
                VariantClear(&values[i]);
            }
            VARIANT out;
            VariantInit(&out);
            try {
                m_handler(L"KivMediaV2", in, &out);
            } catch (const VekException& e) {
                logWarn(L"CSearchCache::PerformPrecachedQueries : query threw exception %ls", request->getQuery().c_str());
            } catch (const std::exception& e) {
                // Any other failure of one search must not end the run either.
                logWarn(L"CSearchCache::PerformPrecachedQueries : query threw exception %ls (%hs)",
                        request->getQuery().c_str(), e.what());
            }
            VariantClear(&in);
            VariantClear(&out);
        }
        request.reset();
    }
    logInfo(L"CSearchCache::PerformPrecachedQueries -- Query precache done -- ");
    std::lock_guard<std::mutex> lock(m_lock);
    m_abort.store(false);
    return 0;
}

std::vector<std::unique_ptr<SearchRequest>> CSearchCacheSource::readCategoriesFile(const std::wstring& path)
{
    std::vector<std::unique_ptr<SearchRequest>> out;
    std::ifstream file(kiv::platform::wideToFileName(path), std::ios::binary);
    if (!file) return out;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    // The XML reader can run past the end of a cut multi-byte sequence: it
    // reads the well-formed part, and the entries in it still run.
    bytes.resize(kiv::platform::utf8ValidPrefix(bytes.data(), bytes.size()));
    TiXmlDocument document;
    document.Parse(bytes.c_str());
    if (document.Error())
        logWarn(L"CSearchCacheSource::readCategoriesFile : %ls: %hs (row %d); the entries after it are skipped",
                path.c_str(), document.ErrorDesc(), document.ErrorRow());
    const TiXmlElement* root = document.FirstChildElement();
    if (!root) return out;
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement())
        parseCategoryElement(child, out);
    return out;
}

void CSearchCacheSource::parseCategoryElement(const TiXmlElement* element,
                                              std::vector<std::unique_ptr<SearchRequest>>& out)
{
    // Menus nest; an explicit stack keeps a deep file off the call stack.
    std::vector<const TiXmlElement*> pending{element};
    while (!pending.empty()) {
        const TiXmlElement* e = pending.back();
        pending.pop_back();
        const char* type = e->Attribute("type");
        if (!type) continue;
        const std::string kind(type);
        if (kind == "menu") {
            std::vector<const TiXmlElement*> children;
            for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(c);
            pending.insert(pending.end(), children.rbegin(), children.rend());
            continue;
        }
        if (kind != "search") continue;
        std::wstring q, fields, groupBy, sortBy;
        int32_t start = 0, count = 0;
        for (const TiXmlElement* p = e->FirstChildElement(); p; p = p->NextSiblingElement()) {
            const std::string name = p->Value() ? p->Value() : "";
            if (name == "q") q = parameterText(p);
            else if (name == "fields") fields = parameterText(p);
            else if (name == "groupBy") groupBy = parameterText(p);
            else if (name == "sortBy") sortBy = parameterText(p);
            else if (name == "start") start = std::atoi(kiv::platform::wideToUtf8(parameterText(p)).c_str());
            else if (name == "count") count = std::atoi(kiv::platform::wideToUtf8(parameterText(p)).c_str());
        }
        const bool taken = q.empty() ? !(groupBy.empty() && sortBy.empty()) : q.find(L"{q}") == std::wstring::npos;
        if (!taken) continue;
        out.push_back(std::make_unique<SearchRequest>(nullptr, std::wstring(), q, fields, groupBy, sortBy, start, count,
                                                      std::wstring(), std::wstring()));
    }
}
