// The finishes of thumbnail and voice-tag uploads on a real bus: the
// project's directory in this process on 127.0.0.1 of a private network
// namespace, the library's satellite, a test image processor and a test
// recorder that offers "RecordDeviceStart".
#include "FileManagerTestSupport.h"

#include "kiv/store/CMedium.h"

#include "InProcessDirectory.h"

#include <cstdlib>
#include <mutex>

namespace {

/// "Resize Image And Get Bytes" answers fixed bytes; "Add To Thumb DB" records its call.
class ImageProcessor : public VekSatellite {
public:
    std::vector<std::wstring> resized, stored;
    std::string storedBytes;
    std::mutex lock;

protected:
    void DeclareServices() override
    {
        AddService(L"Resize Image And Get Bytes", L"test",
                   new VekSatelliteDelegateMember<ImageProcessor>(this, &ImageProcessor::resize));
        AddService(L"Add To Thumb DB", L"test", new VekSatelliteDelegateMember<ImageProcessor>(this, &ImageProcessor::add));
    }

private:
    int resize(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        HeldVariant flag;
        VUtil::GetElement_VARIANT(in, 3, flag.v);
        std::lock_guard<std::mutex> guard(lock);
        resized = {VUtil::GetElementWString(in, 0), std::to_wstring(VUtil::GetElement_long(in, 1)),
                   std::to_wstring(VUtil::GetElement_long(in, 2)),
                   flag.v.vt == VT_I2 ? std::to_wstring(flag.v.iVal) : L"not I2"};
        HeldVariant answer, bytes;
        bytesVariant(bytes.v, "resized");
        VUtil::CreateArray(answer.v, VT_VARIANT, 2);
        VUtil::PutElement_wstring(answer.v, 0, L"image");
        VUtil::PutElement_VARIANT(answer.v, 1, bytes.v);
        VariantClear(out);
        *out = answer.v;
        VariantInit(&answer.v);
        return 0;
    }
    int add(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        HeldVariant bytes;
        VUtil::GetElement_VARIANT(in, 1, bytes.v);
        std::lock_guard<std::mutex> guard(lock);
        stored = {VUtil::GetElementWString(in, 0)};
        storedBytes.assign(VUtil::GetArrayLengthEmpty(bytes.v), '\0');
        void* data = nullptr;
        if (!storedBytes.empty() && SafeArrayAccessData(bytes.v.parray, &data) == S_OK) {
            std::memcpy(&storedBytes[0], data, storedBytes.size());
            SafeArrayUnaccessData(bytes.v.parray);
        }
        return 0;
    }
};

/// "RecordDeviceStart": records its parameters and copies the source to the destination.
class Recorder : public VekSatellite {
public:
    std::vector<std::wstring> request;
    int answer{0};
    std::mutex lock;

protected:
    void DeclareServices() override
    {
        AddService(L"RecordDeviceStart", L"test", new VekSatelliteDelegateMember<Recorder>(this, &Recorder::record));
    }

private:
    int record(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        std::lock_guard<std::mutex> guard(lock);
        request = {VUtil::GetElementWString(in, 0), VUtil::GetElementWString(in, 1),
                   std::to_wstring(VUtil::GetElement_long(in, 2)), VUtil::GetElementWString(in, 3),
                   VUtil::GetElementWString(in, 4)};
        put(kiv::platform::wideToFileName(request[3]), slurp(kiv::platform::wideToFileName(request[1])));
        return answer;
    }
};

class UploadFinishesNetns : public FileManagerTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS")) {
            m_skipped = true;
            GTEST_SKIP() << "runs in its own network namespace (ctest media_satellite_bus_netns)";
        }
        FileManagerTest::SetUp();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_started = true;
        app->attachSatellite(std::make_unique<CVekCtl>(app.get()));
        ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
        ASSERT_EQ(processor.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
        ASSERT_EQ(recorder.Connect(L"127.0.0.1", L"Recorder"), 0);
    }
    void TearDown() override
    {
        if (m_skipped) return;
        processor.Disconnect();
        recorder.Disconnect();
        if (app) app->shutdown();
        if (m_started) InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY).close(0);
        FileManagerTest::TearDown();
    }
    /// A medium of the login for a file in lib; its id.
    std::wstring mediumFor(const std::string& name)
    {
        put(lib + "/" + name, "music");
        CMedium medium = created(L"audio.file");
        EXPECT_EQ(medium.setPropertyValue(L"path", w(lib + "/" + name)), 0);
        return medium.getKivId();
    }
    /// The temporary file that the session of id writes (from the log).
    ImageProcessor processor;
    Recorder recorder;

private:
    bool m_skipped{false}, m_started{false};
};

TEST_F(UploadFinishesNetns, AThumbnailGoesThroughTheImageProcessor)
{
    const std::wstring target = mediumFor("song.mp3");
    std::wstring id;
    ASSERT_EQ(start(1, target, 2, 1, "jpegbytes", &id), 0);
    ASSERT_EQ(stop(1, 0), 0);
    std::lock_guard<std::mutex> guard(processor.lock);
    ASSERT_EQ(processor.resized.size(), 4u);
    EXPECT_EQ(processor.resized[1], L"500");
    EXPECT_EQ(processor.resized[2], L"500");
    EXPECT_EQ(processor.resized[3], L"-1");
    EXPECT_FALSE(present(kiv::platform::wideToFileName(processor.resized[0]))) << "the upload's file is removed";
    EXPECT_EQ(processor.stored, std::vector<std::wstring>{w(lib + "/song.mp3.jpg")});
    EXPECT_EQ(processor.storedBytes, "resized");
}

TEST_F(UploadFinishesNetns, AVoiceTagIsConvertedByTheRecorder)
{
    const std::wstring target = mediumFor("talk.mp3");
    std::wstring id;
    ASSERT_EQ(start(1, target, 3, 1, "speex", &id), 0);
    ASSERT_EQ(send(1, "!"), 0);
    ASSERT_EQ(stop(1, 0), 0);
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        ASSERT_EQ(recorder.request.size(), 5u);
        EXPECT_EQ(recorder.request[0], L"audio/ogg");
        EXPECT_EQ(recorder.request[2], L"0");
        EXPECT_EQ(recorder.request[3], w(lib + "/talk.mp3.spx"));
        EXPECT_EQ(recorder.request[4], L"audiow0x640y480b350");
        EXPECT_FALSE(present(kiv::platform::wideToFileName(recorder.request[1])));
    }
    EXPECT_EQ(slurp(lib + "/talk.mp3.spx"), "speex!");
    EXPECT_EQ(CMedium(holder.get(), target).getProperty(L"voiceTagId"), id);
    EXPECT_TRUE(log->mentions(L"Conversion from speex to wma succeeded !"));

    // A refused conversion is logged; the voice-tag medium stays.
    recorder.answer = 5;
    const std::wstring second = mediumFor("other.mp3");
    ASSERT_EQ(start(2, second, 3, 1, "speex", &id), 0);
    ASSERT_EQ(stop(2, 0), 0);
    EXPECT_TRUE(log->mentions(L"Conversion from speex to wma failed !"));
    EXPECT_EQ(valueOfMedium(id, "mediaType"), "voiceTag");
}

} // namespace
