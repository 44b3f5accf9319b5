#pragma once
// The steps every bus request of the client API shares, with the one rule by
// which bus errors reach a caller: a missing satellite, an empty argument and
// a failed send are logged and thrown as KivAPIException; a VekException from
// the send, the return-code check or the reading of the answer is logged and
// replaced by a KivAPIException with code -1 and the bus error's message. So
// a caller sees only KivAPIException and its kinds, never a VekException.
// Every line begins with the operation in brackets, "[Class::operation]".

#include "kiv/launcher/KivAPIException.h"

#include "kiv/vek/VekException.h"
#include "kiv/vek/VekTypes.h"

#include <string>

class VekSatellite;

class KivBusCall {
public:
    /// where: the bracketed operation name; failureMessage: the message of
    /// the exceptions for a missing satellite and a failed send.
    KivBusCall(VekSatellite* satellite, std::wstring where, std::wstring failureMessage = std::wstring());

    /// Logs "vek pointer is NULL" and throws when there is no satellite.
    void checkSatellite() const;
    /// Logs "<what>" (the argument names and "is empty") and throws KivAPIInvalidParameterException.
    [[noreturn]] void emptyArgument(const wchar_t* what) const;
    /// Sends the request; a non-zero result of the send is logged and thrown.
    void send(const wchar_t* destination, const wchar_t* service, const VARIANT& input, VARIANT* result, VEKFLAGS flags,
              VARIANT* returnCodes) const;
    /// send with no in-parameters for the start checks of the setup wizard:
    /// a missing satellite or a failed send throws KivAPIReInstallException,
    /// a damaged installation, with the failure message.
    void sendStartCheck(const wchar_t* destination, const wchar_t* service, VARIANT* result, VEKFLAGS flags,
                        VARIANT* returnCodes) const;
    /// The answer of the first satellite that served a request to "Any",
    /// whose result holds one answer per satellite; throws VekException when
    /// the result holds none.
    static void firstAnswer(const VARIANT& result, VARIANT& answer);
    /// Logs "Unexpected error: <message>" and gives the client-API form of a bus error.
    KivAPIException convert(const VekException& error) const;

    /// Runs body with every VekException converted.
    template <class Body>
    auto run(Body&& body) const -> decltype(body())
    {
        try {
            return body();
        } catch (const VekException& error) {
            throw convert(error);
        }
    }

private:
    VekSatellite* m_satellite{nullptr};
    std::wstring m_where;
    std::wstring m_failureMessage;
};
