#pragma once
// Media made through the medium records on a built library, picture files
// in the test's root, and readers of what a medium still has in the file.

#include "PropertyTestSupport.h"

#include "kiv/store/CMedium.h"

#include "kiv/platform/Text.h"

#include <cstdio>
#include <string>

class MediumTest : public PropertyTest {
protected:
    /// A new medium row (not yet linked to the user), with a media type unless empty.
    CMedium created(const std::wstring& mediaType = std::wstring())
    {
        CMedium medium(holder.get());
        EXPECT_EQ(medium.addToDB(), 0);
        if (!mediaType.empty()) {
            EXPECT_EQ(medium.setPropertyValue(L"mediaType", mediaType), 0);
        }
        return medium;
    }
    /// The number of values of name the medium carries.
    long long valuesOf(CMedium& medium, const std::wstring& name)
    {
        return count(L"SELECT count(*) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN "
                     L"PropName AS pn ON pn.PropNameID=p.PropNameID WHERE mpm.MediumID=" +
                     std::to_wstring(medium.getDBId()) + L" AND pn.Text='" + name + L"'");
    }
    /// Writes a picture file into the root; its path.
    std::wstring picture(const std::string& name)
    {
        const std::string path = root.path() + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fputs("picture", f);
            std::fclose(f);
        }
        return kiv::platform::utf8ToWide(path);
    }
    void removePicture(const std::wstring& path) { std::remove(kiv::platform::wideToFileName(path).c_str()); }
    /// Rows of a table that name a medium by row id.
    long long rowsFor(const wchar_t* table, int64_t mediumId)
    {
        return count(std::wstring(L"SELECT count(*) FROM ") + table + L" WHERE MediumID=" + std::to_wstring(mediumId));
    }
    bool hasRow(int64_t mediumId) { return rowsFor(L"Mediums", mediumId) == 1; }
    /// Media whose mediaType is "thumbnail".
    long long thumbnailMedia()
    {
        return count(L"SELECT count(*) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN "
                     L"PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON "
                     L"pv.PropValueID=p.PropValueID WHERE pn.Text='mediaType' AND pv.Text='thumbnail'");
    }
};
