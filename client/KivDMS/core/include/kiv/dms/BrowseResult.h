#pragma once

#include <boost/shared_ptr.hpp>

#include <vector>

class UpnpBrowseObject;

/// A container's listing: its children in presentation order, and whether
/// that order is by title (or does not matter).
struct BrowseResult {
    std::vector<boost::shared_ptr<UpnpBrowseObject>> children;
    bool alphabetical{true};
};
