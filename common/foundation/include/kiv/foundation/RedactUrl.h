#pragma once
// Addresses as log lines show them: stream URLs may carry a user name and
// password or tokens in their query, which no log file may keep.

#include <string>

/// url without its user-info ("user:password@" of the authority) and without
/// its fragment; a query (even an empty one) is shown as "?…". Text without
/// "://" keeps everything before its query.
std::string redactUrl(const std::string& url);
