#include "kiv/store/MediaKinds.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaKinds, FileNamesAndMediaTypes)
{
    const struct {
        const wchar_t* path;
        const wchar_t* type;
        bool audio, photo, video;
    } cases[] = {
        {L"/m/Song.MP3", L"", true, false, false},
        {L"/m/show.tivo.bin", L"", false, false, true},
        {L"/m/pic.PNG", L"", false, true, false},
        {L"/m/clip.mkv", L"", false, false, true},
        {L"/m/notes.txt", L"", false, false, false},
        // A media type decides alone, except that audio also looks at the path.
        {L"/m/any.bin", L"photo.file", false, true, false},
        {L"/m/any.jpg", L"video/avi", false, false, true},
        {L"/m/any.mp3", L"document.file", true, false, false},
        {L"/m/any.bin", L"Music", true, false, false},
        {L"/m/any.bin", L"movie", false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAudioMedia(c.path, c.type), c.audio) << c.path << " " << c.type;
        EXPECT_EQ(isPhotoMedia(c.path, c.type), c.photo) << c.path << " " << c.type;
        EXPECT_EQ(isVideoMedia(c.path, c.type), c.video) << c.path << " " << c.type;
    }
}

} // namespace
