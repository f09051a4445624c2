/*
 * Opens a sound file with libsndfile, checks its header, and hands out its audio as mono float
 * blocks. The constructor validates the file and records its rate, channel count and frame count.
 * Each read then pulls up to the requested frames into one reused interleaved buffer and averages
 * the channels.
 */
#include "AudioFile.h"

#include <sndfile.h>

#include <filesystem>
#include <string>

#include "Utf8Path.h"

namespace veyra::cli {

namespace {

// Block buffers are sized from the header: beyond these no real recording
// goes, and a corrupt or hostile header could otherwise ask for gigabytes.
constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 256;

}  // namespace

AudioFileReader::AudioFileReader(const std::string& path) {
    std::error_code error;
    // A file-system error leaves exists false, so it is reported as a missing file.
    if (!std::filesystem::exists(pathFromUtf8(path), error)) throw AudioFileError("no such file: " + path);
    if (!std::filesystem::is_regular_file(pathFromUtf8(path), error)) throw AudioFileError("not a regular file: " + path);

    SF_INFO info{};
    // libsndfile takes UTF-8 paths on Windows too.
    file = sf_open(path.c_str(), SFM_READ, &info);
    // Given null, sf_strerror reports the error of the last failed open.
    if (file == nullptr) {
        throw AudioFileError("cannot read " + path + " as audio: " + sf_strerror(nullptr));
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        throw AudioFileError("unsupported audio in " + path + ": no sample rate or no channels");
    }
    if (info.samplerate > kMaxSampleRate || info.channels > kMaxChannels) {
        sf_close(file);
        throw AudioFileError("unsupported audio in " + path + ": " + std::to_string(info.samplerate) + " Hz and " +
                             std::to_string(info.channels) + " channels (at most " + std::to_string(kMaxSampleRate) +
                             " Hz and " + std::to_string(kMaxChannels) + " channels)");
    }
    rate = info.samplerate;
    channels = info.channels;
    frames = info.frames;
}

AudioFileReader::~AudioFileReader() { sf_close(file); }

std::size_t AudioFileReader::read(std::vector<float>& mono, std::size_t maxFrames) {
    // Resized on each call to maxFrames times channels, so 441 stereo frames need 882 floats; the
    // header limits keep this bounded.
    interleaved.resize(maxFrames * static_cast<std::size_t>(channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), static_cast<sf_count_t>(maxFrames));
    if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR) {
        throw AudioFileError(std::string("read error: ") + sf_strerror(file));
    }
    const auto count = static_cast<std::size_t>(got);
    // A short read, down to zero frames at the end of the file, shrinks mono to match.
    mono.resize(count);
    for (std::size_t frame = 0; frame < count; ++frame) {
        float sum = 0.0f;
        for (int channel = 0; channel < channels; ++channel) sum += interleaved[frame * channels + channel];
        // Each mono sample is the plain mean of its frame's channels, so a stereo pair of 0.5 and
        // -0.5 gives 0.
        mono[frame] = sum / static_cast<float>(channels);
    }
    return count;
}

}  // namespace veyra::cli
