#pragma once

#include "kiv/dms/WrittenPages.h"

#include <boost/shared_ptr.hpp>

#include <vector>

class UpnpBrowseObject;

/// A container's listing: its children in presentation order, whether
/// that order is by title (or does not matter), and the pages of items
/// written from it (a copy starts with none).
struct BrowseResult {
    std::vector<boost::shared_ptr<UpnpBrowseObject>> children;
    bool alphabetical{true};
    mutable WrittenPages pages;
};
