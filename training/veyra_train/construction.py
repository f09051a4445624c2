"""One way to build every human clip, whatever its label.

A clip that a model learns or is judged on must not give its label away by
how it was made. Whole lines run to the end of their recording and cut lines
do not, so anything taken from past the last speech (the file's own silence,
digital zeros, half a pause) tells them apart. Here both classes go through
the same steps: the speech runs from its onset to the end of a stretch of
speech (the last one for a whole line, an inner one for a cut), found by one
detector; a short fade; a synthetic lead-in and tail of drawn lengths; one
synthetic noise floor over the whole clip; and a drawn speech level. Only
where the speech stops differs.
"""
import hashlib
from dataclasses import dataclass

import numpy as np

from .audio import FRAME_SECONDS, coloured_noise, frame_energy_db, reverberate, telephone

SPEECH_BELOW_PEAK_DB = 35.0   # a frame is speech within this of the loudest frame
SPEECH_FLOOR_DBFS = -60.0     # ... and above this absolute level
FLOOR_CLEARANCE_DB = 12.0     # ... and this far above the quietest 50 ms
MIN_PAUSE_SECONDS = 0.15      # shorter gaps are stop closures, not pauses
END_MARGIN_SECONDS = 0.02     # kept after the last speech frame, before the fade
FADE_SECONDS = 0.01
MIN_CUT_SPEECH_SECONDS = 0.4  # a cut keeps at least this much speech


@dataclass(frozen=True)
class SpeechLayout:
    """Where speech runs in a recording, in samples: its onset, and the end
    of each stretch of speech that a pause of MIN_PAUSE_SECONDS or more
    follows (the last entry is where the speech stops for good)."""
    onset: int
    ends: tuple

    def cut_ends(self, rate):
        """Inner ends with enough speech before them to make a clip."""
        least = int(MIN_CUT_SPEECH_SECONDS * rate)
        return [end for end in self.ends[:-1] if end - self.onset >= least]


def speech_layout(samples, rate):
    """The recording's SpeechLayout, or None when it holds no speech."""
    energy = frame_energy_db(samples, rate)
    if len(energy) == 0:
        return None
    # Within SPEECH_BELOW_PEAK_DB of the peak, and clear of a noise floor,
    # which a recording may have as well as a built clip.
    floor = float(np.convolve(energy, np.ones(5) / 5.0, mode="valid").min()) if len(energy) >= 5 else -200.0
    threshold = max(float(energy.max()) - SPEECH_BELOW_PEAK_DB, floor + FLOOR_CLEARANCE_DB, SPEECH_FLOOR_DBFS)
    speech = energy > threshold
    frames = np.nonzero(speech)[0]
    if len(frames) == 0:
        return None
    hop = int(rate * FRAME_SECONDS)
    min_gap = int(round(MIN_PAUSE_SECONDS / FRAME_SECONDS))
    gaps = np.nonzero(np.diff(frames) > min_gap)[0]
    ends = [int((frames[i] + 1) * hop) for i in gaps] + [int((frames[-1] + 1) * hop)]
    return SpeechLayout(onset=int(frames[0] * hop), ends=tuple(ends))


@dataclass(frozen=True)
class ClipPlan:
    """The drawn parts of a clip's construction, independent of its label."""
    lead_seconds: float
    tail_seconds: float
    speech_dbfs: float   # RMS of the speech frames
    floor_dbfs: float    # RMS of the noise floor
    noise_seed: int


def plan_at(quantiles, noise_seed):
    """The plan at quantiles (lead, tail, level, floor gap) in [0, 1) of
    the ranges every clip's drawn parts come from."""
    lead, tail, level, gap = (float(q) for q in quantiles)
    speech_dbfs = -32.0 + 20.0 * level
    return ClipPlan(lead_seconds=0.05 + 0.45 * lead, tail_seconds=0.5 * tail, speech_dbfs=speech_dbfs,
                    floor_dbfs=speech_dbfs - (25.0 + 25.0 * gap), noise_seed=int(noise_seed))


def draw_plan(rng):
    return plan_at(rng.random(4), rng.integers(2 ** 31))


def _radical_inverse(k, base):
    """k's digits in `base` mirrored about the point: 1 -> 1/b, 2 -> 2/b, ...
    Any run of consecutive k spreads evenly over [0, 1)."""
    value, scale = 0.0, 1.0 / base
    while k:
        k, digit = divmod(k, base)
        value += digit * scale
        scale /= base
    return value


_STRATA_BASES = (2, 3, 5, 7)   # one per drawn part; coprime, so the parts do not move together


class StratifiedPlans:
    """Plans drawn so that the classes of a group get their lead-ins, tails,
    levels and floors from the same evenly spread set, however few clips each
    has. Independent draws leave a group of a few hundred clips with, by
    chance, louder speech or longer lead-ins in one class, which a
    construction check rightly reads as a way to tell the label.

    The k-th plan of (group, label) is the k-th point of a Halton sequence,
    shifted by a start shared by every label of the group; only the noise
    itself is drawn from the caller's rng."""

    def __init__(self, seed):
        self._seed = seed
        self._counts = {}

    def next(self, group, label, rng):
        key = (group, label)
        k = self._counts.get(key, 0)
        self._counts[key] = k + 1
        digest = hashlib.sha256(f"{self._seed}:{group}".encode()).digest()
        start = np.random.default_rng(list(digest)).random(4)
        point = [_radical_inverse(k + 1, base) for base in _STRATA_BASES]
        return plan_at(np.mod(start + point, 1.0), rng.integers(2 ** 31))


def _rms_dbfs(samples):
    return 10.0 * np.log10(np.mean(np.asarray(samples, np.float64) ** 2) + 1e-20)


def speech_level_dbfs(speech, rate):
    """RMS level of the frames that are speech (the detector's threshold)."""
    energy = frame_energy_db(speech, rate)
    if len(energy) == 0:
        return _rms_dbfs(speech)
    loud = energy[energy > energy.max() - SPEECH_BELOW_PEAK_DB]
    return float(10.0 * np.log10(np.mean(10.0 ** (loud / 10.0))))


def speech_segment(samples, rate, onset, end):
    """samples[onset:end] plus the end margin, faded out at its end."""
    stop = min(len(samples), end + int(END_MARGIN_SECONDS * rate))
    segment = np.array(samples[onset:stop], dtype=np.float32)
    fade = min(len(segment), int(FADE_SECONDS * rate))
    if fade:
        segment[-fade:] *= np.linspace(1.0, 0.0, fade, dtype=np.float32)
    return segment


def build_clip(speech, rate, plan):
    """Lead-in, the speech at the plan's level, the tail, and one noise
    floor through all of them."""
    speech = speech * np.float32(10.0 ** ((plan.speech_dbfs - speech_level_dbfs(speech, rate)) / 20.0))
    lead, tail = int(plan.lead_seconds * rate), int(plan.tail_seconds * rate)
    clip = np.zeros(lead + len(speech) + tail, np.float32)
    clip[lead:lead + len(speech)] = speech
    floor = coloured_noise(len(clip), np.random.default_rng(plan.noise_seed))
    return clip + floor * np.float32(10.0 ** (plan.floor_dbfs / 20.0))


def clip_speech(samples, rate, onset, end, rng, augment):
    """The speech of samples[onset:end] (end: where a stretch of speech
    stops) as a clip holds it: the end margin and fade, and in training,
    sometimes, a room."""
    speech = speech_segment(samples, rate, onset, end)
    if augment and rng.random() < 0.3:
        speech = reverberate(speech, rate, rng)
    return speech


def finish_clip(speech, rate, plan, rng, augment):
    """The clip around clip_speech's output, and in training, sometimes, a
    telephone line over it. Answers (clip, rate)."""
    clip = build_clip(speech, rate, plan)
    if augment and rng.random() < 0.2 and rate > 8000:
        clip, rate = telephone(clip, rate)
    return clip, rate


def make_clip(samples, rate, onset, end, rng, augment, plan=None):
    """The clip of samples[onset:end], built by the one path every clip
    takes, with `plan` or one drawn from rng. `augment` adds training's
    variety the same way whatever the label. Answers (clip, rate, plan)."""
    plan = plan or draw_plan(rng)
    clip, rate = finish_clip(clip_speech(samples, rate, onset, end, rng, augment), rate, plan, rng, augment)
    return clip, rate, plan


# --- what construction alone could tell --------------------------------------

CONSTRUCTION_FEATURES = ("duration", "level", "last_100ms_level", "zeros_last_150ms",
                         "tail_seconds", "lead_seconds")


def construction_features(clip, rate, lead_seconds, tail_seconds):
    """The clip's properties that come from how it was made, not from what
    was said: a model that could separate the classes on these alone would
    be measuring the construction."""
    last_100 = clip[-max(1, int(0.1 * rate)):]
    last_150 = clip[-max(1, int(0.15 * rate)):]
    return np.array([len(clip) / rate, _rms_dbfs(clip), _rms_dbfs(last_100),
                     float(np.mean(last_150 == 0.0)), tail_seconds, lead_seconds])


def construction_auc(features, labels, folds=5, repeats=5):
    """Cross-validated ROC AUC of a logistic regression on the construction
    features (and their squares): 0.5 when construction tells nothing.
    The mean over `repeats` fold assignments, so that the figure does not
    hang on one draw of folds."""
    return float(np.mean([_cross_validated_auc(features, labels, folds, seed) for seed in range(repeats)]))


def _cross_validated_auc(features, labels, folds, seed):
    from .metrics import roc_auc
    x = np.asarray(features, np.float64)
    x = np.concatenate([x, x ** 2], axis=1)
    y = (np.asarray(labels) > 0.5).astype(np.float64)
    order = np.random.default_rng(seed).permutation(len(y))
    scores = np.zeros(len(y))
    for fold in range(folds):
        test = order[fold::folds]
        train = np.setdiff1d(order, test)
        mean, scale = x[train].mean(0), x[train].std(0) + 1e-9
        weights = _fit_logistic((x[train] - mean) / scale, y[train])
        scores[test] = _with_bias((x[test] - mean) / scale) @ weights
    return roc_auc(y, scores)


def _with_bias(x):
    return np.concatenate([x, np.ones((len(x), 1))], axis=1)


def _fit_logistic(x, y, l2=1e-2, steps=50):
    """Newton's method on the L2-regularised logistic loss."""
    x = _with_bias(x)
    w = np.zeros(x.shape[1])
    for _ in range(steps):
        p = 1.0 / (1.0 + np.exp(-np.clip(x @ w, -30, 30)))
        gradient = x.T @ (p - y) + l2 * w
        hessian = (x * (p * (1 - p))[:, None]).T @ x + l2 * np.eye(len(w))
        w -= np.linalg.solve(hessian, gradient)
    return w
