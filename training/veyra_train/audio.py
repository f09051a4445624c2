"""Audio handling for the training clips: reading the sources' files,
levels, trimming, cutting synthetic speech mid-utterance, and the room, noise
and telephone line that veyra_train/construction.py puts around every clip."""
import subprocess
import wave

import numpy as np

FRAME_SECONDS = 0.01


class AudioFileError(ValueError):
    """An audio file that cannot be read, named, with the reason."""


def read_wav(path):
    """(mono float32 samples, rate) of a 16-bit PCM WAV file, the channels
    averaged."""
    try:
        with wave.open(path) as w:
            channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
            data = w.readframes(w.getnframes())
    except (OSError, EOFError, wave.Error) as error:
        raise AudioFileError(f"{path}: not a readable PCM WAV file ({error})") from None
    if width != 2:
        raise AudioFileError(f"{path}: {8 * width}-bit samples, expected 16-bit")
    pcm = np.frombuffer(data[:len(data) // (2 * channels) * 2 * channels], dtype="<i2")
    return pcm.reshape(-1, channels).mean(axis=1, dtype=np.float32) / 32768.0, rate


def decode_with_sox(path, rate=None):
    """(mono float32 samples, rate) of any file Debian's sox reads, the
    channels averaged; `rate`, when the caller knows it, saves asking sox."""
    result = subprocess.run(["sox", "-q", path, "-t", "f32", "-c", "1", "-"], capture_output=True)
    if result.returncode != 0:
        raise AudioFileError(f"{path}: sox failed: {result.stderr.decode(errors='replace').strip()}")
    if rate is None:
        rate = int(subprocess.run(["soxi", "-r", path], check=True, capture_output=True, text=True).stdout)
    return np.frombuffer(result.stdout, dtype="<f4").copy(), rate


def frame_energy_db(samples, rate):
    """Per-10-ms-frame RMS level in dB."""
    hop = max(1, int(rate * FRAME_SECONDS))
    count = len(samples) // hop
    if count == 0:
        return np.zeros(0, np.float32)
    frames = samples[:count * hop].reshape(count, hop).astype(np.float64)
    return (10.0 * np.log10(np.mean(frames ** 2, axis=1) + 1e-12)).astype(np.float32)


def speech_bounds(samples, rate, floor_db=40.0):
    """(first, end) sample of the part louder than peak - floor_db."""
    energy = frame_energy_db(samples, rate)
    if len(energy) == 0:
        return 0, len(samples)
    loud = np.nonzero(energy > energy.max() - floor_db)[0]
    hop = int(rate * FRAME_SECONDS)
    return int(loud[0] * hop), int(min(len(samples), (loud[-1] + 1) * hop))


def trim(samples, rate):
    first, end = speech_bounds(samples, rate)
    return samples[first:end]


def fade_out(samples, rate, seconds=0.01):
    length = min(len(samples), int(rate * seconds))
    if length:
        samples = samples.copy()
        samples[-length:] *= np.linspace(1.0, 0.0, length, dtype=np.float32)
    return samples


def cut_near(samples, rate, expected_seconds, before=0.25, after=0.15):
    """Cuts trimmed speech at the quietest 30-ms stretch near expected_seconds,
    the duration of the fragment spoken alone (which runs a little long
    because of its own final lengthening). Answers None if no room."""
    energy = frame_energy_db(samples, rate)
    smooth = np.convolve(energy, np.ones(3) / 3.0, mode="same")
    low = int((expected_seconds - before) / FRAME_SECONDS)
    high = int((expected_seconds + after) / FRAME_SECONDS)
    low, high = max(low, 20), min(high, len(smooth) - 20)
    if high <= low:
        return None
    frame = low + int(np.argmin(smooth[low:high]))
    return fade_out(samples[:int((frame + 1) * rate * FRAME_SECONDS)], rate)


# --- augmentation ------------------------------------------------------------

def _fft_resample(samples, rate_in, rate_out):
    spectrum = np.fft.rfft(samples.astype(np.float64))
    length = int(round(len(samples) * rate_out / rate_in))
    keep = length // 2 + 1
    if keep <= len(spectrum):
        spectrum = spectrum[:keep]
    else:
        spectrum = np.concatenate([spectrum, np.zeros(keep - len(spectrum), complex)])
    return (np.fft.irfft(spectrum, n=length) * (length / len(samples))).astype(np.float32)


def telephone(samples, rate):
    """300-3400 Hz band at 8 kHz, as a phone line delivers it."""
    narrow = _fft_resample(samples, rate, 8000)
    spectrum = np.fft.rfft(narrow)
    freqs = np.fft.rfftfreq(len(narrow), 1.0 / 8000)
    spectrum[(freqs < 300) | (freqs > 3400)] = 0
    return np.fft.irfft(spectrum, n=len(narrow)).astype(np.float32), 8000


def reverberate(samples, rate, rng):
    """Convolution with a synthetic room: exponentially decaying noise."""
    rt60 = rng.uniform(0.15, 0.7)
    length = int(rate * rt60)
    t = np.arange(length) / rate
    response = rng.standard_normal(length) * np.exp(-6.9 * t / rt60)
    response[0] = 1.0 / rng.uniform(0.3, 1.0)     # direct path
    response /= np.sqrt(np.sum(response ** 2))
    size = 1 << int(np.ceil(np.log2(len(samples) + length)))
    wet = np.fft.irfft(np.fft.rfft(samples, size) * np.fft.rfft(response, size), size)
    return wet[:len(samples)].astype(np.float32)


def coloured_noise(length, rng):
    """White, pink or brown noise with unit RMS."""
    size = 1 << int(np.ceil(np.log2(max(length, 2))))
    white = rng.standard_normal(size)
    kind = rng.integers(3)
    if kind:
        spectrum = np.fft.rfft(white)
        freqs = np.maximum(np.arange(len(spectrum)), 1)
        spectrum /= freqs ** (0.5 * kind)
        white = np.fft.irfft(spectrum, n=size)
    white = white[:length]
    return (white / (np.sqrt(np.mean(white ** 2)) + 1e-12)).astype(np.float32)
