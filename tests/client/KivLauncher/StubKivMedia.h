#pragma once
// A stand-in for the media library's satellite "KivMediaV2": it declares the
// services the client API calls and answers each with a canned reply (or one
// a test sets: any return code, any VARIANT, wrongly shaped ones included),
// and keeps the parameters of the last request of each service.

#include "kiv/vek/VekSatellite.h"
#include "kiv/platform/HeldVariant.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StubKivMedia : public VekSatellite {
public:
    /// Fills the out VARIANT of a reply (left empty when there is none).
    using Filler = std::function<void(VARIANT& out)>;

    /// The services with their canned replies.
    StubKivMedia();
    /// A stand-in of another satellite ("KivStreamer", "KivDMS") that offers
    /// these services, each answering 0 with nothing until told otherwise.
    explicit StubKivMedia(std::vector<std::wstring> services);

    /// From now on service answers code and what fill puts into its out VARIANT.
    void reply(const std::wstring& service, int code, Filler fill = Filler());
    /// Requests of service answered so far.
    int calls(const std::wstring& service);
    /// The services of every request answered so far, oldest first.
    std::vector<std::wstring> history();
    /// A copy of the parameters of the last request of service (VT_EMPTY before any).
    void lastInput(const std::wstring& service, VARIANT& out);

    // Builders of reply shapes.
    /// An array of VARIANTs holding texts.
    static void texts(VARIANT& out, const std::vector<std::wstring>& values);
    /// An array of VARIANTs whose elements are arrays of texts.
    static void rows(VARIANT& out, const std::vector<std::vector<std::wstring>>& values);
    /// A "SearchMedia" answer: the item count, no groups, the field names and
    /// the items (each one text per field), and the two state numbers.
    static void searchAnswer(VARIANT& out, int itemCount, const std::vector<std::wstring>& fields,
                             const std::vector<std::vector<std::wstring>>& items);
    /// Replaces element index of an array of VARIANTs.
    static void replaceElement(VARIANT& array, long index, const VARIANT& value);

    /// The services the media library's stand-in declares.
    static const std::vector<std::wstring>& services();

protected:
    void DeclareServices() override;

private:
    class Handler;
    struct Reply {
        int code{0};
        Filler fill;
    };

    int answer(const std::wstring& service, const VARIANT& parameters, VARIANT* result);

    std::vector<std::wstring> m_services;
    std::mutex m_lock;
    std::map<std::wstring, Reply> m_replies;
    std::map<std::wstring, int> m_calls;
    std::vector<std::wstring> m_history;
    std::map<std::wstring, std::shared_ptr<HeldVariant>> m_inputs;
};
