#pragma once
// An online source the web service lists, with the kinds of request it answers.

#include <map>
#include <string>

struct ExternalSource {
    std::wstring value;
    std::wstring mediaType;
    std::wstring title;
    /// Request-type value → display title.
    std::map<std::wstring, std::wstring> requestTypes;
};
