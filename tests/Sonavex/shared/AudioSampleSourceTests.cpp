// Sample sources in memory and on disk, and the streaming file conversion
// that fills the disk-backed kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "Sonavex/shared/ArrayAudioSampleSource.h"
#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/AudioSource.h"
#include "Sonavex/shared/AudioSourceFactory.h"
#include "TestAudio.h"
#include "platform/foundation/Uuid.h"

using namespace sonavex;
namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a fresh private folder for one test, so that its temporary
// files can be counted, and removes it afterwards.
class DiskBackedSources : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("sonavex-sources-" + platform::Uuid().uuidString());
        platform::createPrivateDirectories(folder_);
        if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (previous_)
            ::setenv("TMPDIR", previous_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(folder_);
    }
    [[nodiscard]] std::vector<fs::path> streamingFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename().string().starts_with("sonavex-streaming-")) files.push_back(entry.path());
        return files;
    }
    // An input file outside the watched folder.
    testaudio::ScratchFile input{".wav"};
    fs::path folder_;
    std::optional<std::string> previous_;
};

void writeRaw(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

}  // namespace

TEST(AudioSampleSource, CopySamplesClipsToTheSourceAndLeavesTheRestOfTheDestination) {
    std::vector<float> ten(10);
    for (int i = 0; i < 10; ++i) ten[static_cast<std::size_t>(i)] = static_cast<float>(i);
    testaudio::ScratchFile raw(".raw");
    writeRaw(raw.path(), ten);
    const ArrayAudioSampleSource inMemory(ten);
    const DiskBackedAudioSampleSource onDisk = DiskBackedAudioSampleSource::mapFile(raw.path());

    struct Case {
        std::int64_t offset, count;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {8, 5, {8, 9, -1, -1, -1}},   {-3, 2, {0, 1, -1, -1, -1}},   {10, 3, {-1, -1, -1, -1, -1}},
        {0, 0, {-1, -1, -1, -1, -1}}, {2, -4, {-1, -1, -1, -1, -1}}, {3, 9, {3, 4, 5, 6, 7}},
    };
    for (const AudioSampleSource* source :
         {static_cast<const AudioSampleSource*>(&inMemory), static_cast<const AudioSampleSource*>(&onDisk)}) {
        EXPECT_EQ(source->sampleCount(), 10);
        for (const Case& c : cases) {
            std::vector<float> destination(5, -1.0f);
            source->copySamples(destination, c.offset, c.count);
            EXPECT_EQ(destination, c.expected) << "offset " << c.offset << " count " << c.count;
        }
    }
    EXPECT_EQ(toString(AudioSource::microphone), "microphone");
    EXPECT_EQ(toString(AudioSource::system), "system");
}

TEST_F(DiskBackedSources, StereoFileStreamsIntoAPrivateRawFileOfMonoSamples) {
    testaudio::writeTone(input.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100 * 3);
    const auto made = AudioSourceFactory().makeDiskBackedSource(input.path(), 16000);
    const DiskBackedAudioSampleSource& source = made.source;

    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 48000.0, 2.0);
    EXPECT_GE(made.loadDuration, 0.0);
    ASSERT_EQ(streamingFiles(), std::vector<fs::path>{source.fileURL()});
    const std::string name = source.fileURL().filename().string();
    EXPECT_EQ(name.size(), std::string("sonavex-streaming-").size() + 36 + 4);
    EXPECT_TRUE(name.ends_with(".raw"));
    EXPECT_EQ(fs::file_size(source.fileURL()), static_cast<std::uintmax_t>(4 * source.sampleCount()));
    struct stat status {};
    ASSERT_EQ(::stat(source.fileURL().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The same audio as the in-memory conversion, within the two resampler settings.
    const std::vector<float> expected = AudioConverter().resampleAudioFile(input.path());
    std::vector<float> streamed(static_cast<std::size_t>(source.sampleCount()));
    source.copySamples(streamed, 0, source.sampleCount());
    double worst = 0;
    for (std::size_t i = 100; i + 100 < std::min(streamed.size(), expected.size()); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(streamed[i] - expected[i])));
    EXPECT_LT(worst, 1e-3);

    source.cleanup();
    EXPECT_TRUE(streamingFiles().empty());
    source.cleanup();  // already gone: no error
}

TEST_F(DiskBackedSources, EachCallWritesItsOwnFileAndCleanupRemovesOnlyThatOne) {
    testaudio::writeTone(input.path(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 6, 4800);
    const AudioSourceFactory factory;
    const auto first = factory.makeDiskBackedSource(input.path(), 16000);
    const auto second = factory.makeDiskBackedSource(input.path(), 8000);
    EXPECT_NE(first.source.fileURL(), second.source.fileURL());
    EXPECT_NEAR(static_cast<double>(second.source.sampleCount()), 800.0, 2.0);
    first.source.cleanup();
    EXPECT_EQ(streamingFiles(), std::vector<fs::path>{second.source.fileURL()});
    std::vector<float> readable(10);
    second.source.copySamples(readable, 100, 10);
    second.source.cleanup();
}

TEST_F(DiskBackedSources, EmptyAudioGivesAnEmptySource) {
    testaudio::writeTone(input.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 0);
    const auto made = AudioSourceFactory().makeDiskBackedSource(input.path(), 16000);
    EXPECT_EQ(made.source.sampleCount(), 0);
    EXPECT_EQ(fs::file_size(made.source.fileURL()), 0u);
    std::vector<float> untouched(3, 7.0f);
    made.source.copySamples(untouched, 0, 3);
    EXPECT_EQ(untouched, std::vector<float>(3, 7.0f));
    made.source.cleanup();
}

TEST_F(DiskBackedSources, FailuresLeaveNoTemporaryFileBehind) {
    std::ofstream(input.path()) << "RIFF but not really a wave file";
    try {
        (void)AudioSourceFactory().makeDiskBackedSource(input.path(), 16000);
        FAIL() << "text converted";
    } catch (const AudioSourceError& error) {
        EXPECT_TRUE(error.message().starts_with("Streaming audio source creation failed: ")) << error.what();
        EXPECT_TRUE(
            std::string(error.what()).starts_with("Processing failed: Streaming audio source creation failed: "));
        EXPECT_NE(error.message().find(input.path().string()), std::string::npos);
    }
    EXPECT_TRUE(streamingFiles().empty());

    // A FLAC file cut off in the middle fails while streaming.
    testaudio::ScratchFile flac(".flac");
    testaudio::writeTone(flac.path(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 44100 * 3);
    fs::resize_file(flac.path(), fs::file_size(flac.path()) / 2);
    try {
        (void)AudioSourceFactory().makeDiskBackedSource(flac.path(), 16000);
        FAIL() << "truncated FLAC converted";
    } catch (const AudioSourceError& error) {
        EXPECT_TRUE(error.message().starts_with("Failed while reading audio: ")) << error.what();
    }
    EXPECT_TRUE(streamingFiles().empty());

    // The converter is refused after the temporary file exists.
    testaudio::writeTone(input.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 100);
    try {
        (void)AudioSourceFactory().makeDiskBackedSource(input.path(), 0);
        FAIL() << "a rate of 0 Hz converted";
    } catch (const AudioSourceError& error) {
        EXPECT_EQ(error.message(), "Unsupported audio format 22050.0 Hz, 1 ch, float32; failed to create converter");
    }
    EXPECT_TRUE(streamingFiles().empty());
}

TEST_F(DiskBackedSources, UnwritableTemporaryFolderIsReportedWithThePath) {
    testaudio::writeTone(input.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 100);
    const fs::path missing = folder_ / "missing";
    ::setenv("TMPDIR", missing.c_str(), 1);
    try {
        (void)AudioSourceFactory().makeDiskBackedSource(input.path(), 16000);
        FAIL();
    } catch (const AudioSourceError& error) {
        EXPECT_TRUE(error.message().starts_with("Failed to create temporary audio buffer at " + missing.string() +
                                                "/sonavex-streaming-"))
            << error.what();
    }
}
