"""The two native batch tools, the node's own code paths run over many clips:
veyra_train_prepare (host resampler and the node's feature extractor) and
veyra_train_evaluate (a model in ONNX Runtime, as the node runs it)."""
import os
import subprocess
import tempfile

import numpy as np

FEATURE_SHAPE = (80, 800)


def prepare_features(tool, clips, batch=256):
    """Features [N, 80, 800] float32 of clips given as (rate, path of mono
    float32 samples), exactly as the node would compute them."""
    out = np.zeros((len(clips), *FEATURE_SHAPE), np.float32)
    with tempfile.TemporaryDirectory() as tmp:
        listing, features = os.path.join(tmp, "list.txt"), os.path.join(tmp, "features.f32")
        for start in range(0, len(clips), batch):
            chunk = clips[start:start + batch]
            with open(listing, "w") as f:
                f.writelines(f"{rate} {path}\n" for rate, path in chunk)
            subprocess.run([tool, listing, features], check=True)
            out[start:start + len(chunk)] = np.fromfile(features, np.float32).reshape(len(chunk), *FEATURE_SHAPE)
    return out


def score_features(evaluator, model, features_f32):
    """Probabilities of a model on a raw N x 80 x 800 float32 file."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as out:
        subprocess.run([evaluator, model, features_f32, out.name, "8"], check=True)
        return np.loadtxt(out.name, dtype=np.float64, ndmin=1)


def score(evaluator, model, features):
    """Probabilities of a model on features [N, 80, 800]."""
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "features.f32")
        np.asarray(features, dtype=np.float32).tofile(raw)
        return score_features(evaluator, model, raw)
