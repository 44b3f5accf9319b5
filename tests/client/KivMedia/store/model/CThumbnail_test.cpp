/*
 * Checks how a picture becomes a thumbnail medium and how long that medium lives. A CThumbnail
 * record is filled with the picture's path and its owner's type and handed to
 * CMedium::setThumbnail, which links the owner to a thumbnail medium through the property
 * thumbnailId. That medium may be shared by several owners, or be the owner itself. It goes when
 * it is no longer referenced, its picture file is gone and the removal was asked for.
 */
#include "MediumTestSupport.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/CThumbnail.h"

#include <string>

class CThumbnailTest : public MediumTest {
protected:
    /// Attaches the picture to owner as the indexing code does; the thumbnail record.
    CThumbnail attach(CMedium& owner, const std::wstring& picturePath, const std::wstring& ownerType = L"audio.file",
                      bool generated = false, bool ownPicture = false)
    {
        // The fields must be set before setThumbnail, which works from them and leaves the id of
        // the thumbnail medium in the record.
        CThumbnail thumbnail(holder.get());
        thumbnail.setPicturePath(picturePath);
        thumbnail.setMediaType(ownerType);
        thumbnail.setGenerated(generated);
        thumbnail.setOwnPicture(ownPicture);
        EXPECT_EQ(owner.setThumbnail(thumbnail), 0);
        return thumbnail;
    }
};

TEST_F(CThumbnailTest, APictureBecomesOneHiddenThumbnailMedium)
{
    // Each round uses its own picture, so two thumbnail media exist at the end even though four
    // owners were linked.
    for (const bool generated : {false, true}) {
        const std::wstring path = picture(generated ? "made.jpg" : "cover.jpg");
        CMedium first = created(L"audio.file");
        CThumbnail thumbnail = attach(first, path, L"audio.file", generated);
        const int64_t id = thumbnail.getMediumDBId();
        ASSERT_GT(id, 0);
        EXPECT_NE(id, first.getDBId());
        CMedium stored(holder.get(), id);
        EXPECT_EQ(stored.getProperty(L"mediaType"), L"thumbnail");
        EXPECT_EQ(stored.getProperty(L"path"), path);
        // A picture that was not generated has no such property, which reads as an empty text, not
        // as "0".
        EXPECT_EQ(stored.getProperty(L"isGenerated"), generated ? L"1" : L"");
        // Available stays NULL, neither 0 nor 1; this marks the medium as hidden.
        EXPECT_EQ(count(L"SELECT count(*) FROM Mediums WHERE MediumID=" + std::to_wstring(id) +
                        L" AND Available IS NULL"),
                  1);
        // The owner refers to the thumbnail by its text id, not by its row id.
        EXPECT_EQ(first.getProperty(L"thumbnailId"), stored.getKivId());
        // A second owner of the same picture shares the medium.
        CMedium second = created(L"audio.file");
        EXPECT_EQ(attach(second, path, L"audio.file", generated).getMediumDBId(), id);
    }
    EXPECT_EQ(thumbnailMedia(), 2);

    // No picture: nothing is made.
    const long long media = rows(L"Mediums");
    // Without a picture path the call succeeds, but the id stays 0 and no row is added.
    CThumbnail empty(holder.get());
    EXPECT_EQ(empty.addToDB(), 0);
    EXPECT_EQ(empty.getMediumDBId(), 0);
    EXPECT_EQ(rows(L"Mediums"), media);
    // Even an owner without a row accepts an empty thumbnail.
    CMedium none(holder.get(), std::wstring(L"missing"));
    EXPECT_EQ(none.setThumbnail(empty), 0);
}

TEST_F(CThumbnailTest, PhotosAndOwnPicturesAreTheirOwnThumbnails)
{
    const std::wstring path = picture("own.jpg");
    // For photos the type on the thumbnail record is enough, as the case with an empty medium type
    // shows; audio and video need ownPicture set.
    const struct {
        const wchar_t* mediumType; // the indexing code's setMediaType on the medium
        const wchar_t* ownerType;  // ... and on the thumbnail record
        bool ownPicture;
    } cases[] = {
        {L"photo.file", L"photo.file", false},
        {L"", L"photo.file", false},
        {L"audio.file", L"audio.file", true},
        {L"video.file", L"video.file", true},
    };
    for (const auto& c : cases) {
        CMedium owner = created(c.ownerType);
        owner.setMediaType(c.mediumType);
        CThumbnail thumbnail = attach(owner, path, c.ownerType, false, c.ownPicture);
        EXPECT_EQ(thumbnail.getMediumDBId(), owner.getDBId());
        EXPECT_EQ(owner.getProperty(L"thumbnailId"), owner.getKivId());
    }
    // The owners stand for themselves, so no separate thumbnail medium may have been made.
    EXPECT_EQ(thumbnailMedia(), 0);
}

TEST_F(CThumbnailTest, ASharedPictureGoesWithItsLastOwnerOnceItsFileIsGone)
{
    const std::wstring path = picture("shared.jpg");
    CMedium a = created(L"audio.file");
    CMedium b = created(L"audio.file");
    const int64_t id = attach(a, path).getMediumDBId();
    attach(b, path);
    // Made from the text id alone, the probe asks the database at each call and so follows the
    // changes below.
    CThumbnail probe(holder.get(), CMedium(holder.get(), id).getKivId());
    EXPECT_TRUE(probe.isReferenced());

    // b still refers to the picture, so the thumbnail medium stays when a goes.
    EXPECT_EQ(a.removeFromDB(L"forceDeletion", 0), 0);
    EXPECT_TRUE(hasRow(id));
    // The last owner goes, but the picture is still there: so is its medium.
    EXPECT_EQ(b.removeFromDB(L"forceDeletion", 0), 0);
    EXPECT_TRUE(hasRow(id));
    EXPECT_FALSE(probe.isReferenced());

    removePicture(path);
    // A backup reference keeps it too.
    CMedium c = created(L"audio.file");
    // With the file gone, this reference is the only thing left that keeps the medium.
    c.setPropertyValue(L"thumbnailIdBackup", probe.getMediumIdStr());
    EXPECT_EQ(probe.removeFromDB(true), 0);
    EXPECT_TRUE(hasRow(id));
    // Deleting the last reference takes the thumbnail medium along, with no call on the thumbnail
    // itself.
    c.deleteProperties(L"thumbnailIdBackup");
    EXPECT_FALSE(hasRow(id));

    // Not asked to: it stays.
    const std::wstring other = picture("other.jpg");
    CMedium d = created(L"audio.file");
    const int64_t otherId = attach(d, other).getMediumDBId();
    removePicture(other);
    CMediumProperty link(CMedium(holder.get(), otherId).getKivId(), L"thumbnailId", holder.get());
    // With false the medium stays, although its file is gone and nothing refers to it any more;
    // removeFromDB follows the same flag below.
    EXPECT_EQ(d.deleteProperty(link, false), 0);
    EXPECT_TRUE(hasRow(otherId));
    CThumbnail orphan(holder.get(), CMedium(holder.get(), otherId).getKivId());
    EXPECT_EQ(orphan.removeFromDB(false), 0);
    EXPECT_TRUE(hasRow(otherId));
    EXPECT_EQ(orphan.removeFromDB(true), 0);
    EXPECT_FALSE(hasRow(otherId));
    // The property links of both thumbnail media must have gone with their rows.
    EXPECT_EQ(rowsFor(L"MediumPropMap", id), 0);
    EXPECT_EQ(rowsFor(L"MediumPropMap", otherId), 0);
}

TEST_F(CThumbnailTest, AReplacedThumbnailMediumStays)
{
    const std::wstring first = picture("first.jpg");
    const std::wstring second = picture("second.jpg");
    CMedium owner = created(L"video.file");
    const int64_t old = attach(owner, first, L"video.file").getMediumDBId();
    // With its file gone and its only owner about to change, the old medium has nothing left to
    // keep it; it stays because replacing a thumbnail removes no medium.
    removePicture(first);
    const int64_t now = attach(owner, second, L"video.file").getMediumDBId();
    EXPECT_NE(now, old);
    EXPECT_EQ(owner.getProperty(L"thumbnailId"), CMedium(holder.get(), now).getKivId());
    // The new id takes the place of the old one instead of being added as a second value.
    EXPECT_EQ(valuesOf(owner, L"thumbnailId"), 1);
    EXPECT_TRUE(hasRow(old));
}
