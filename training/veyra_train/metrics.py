"""Binary classification metrics ("complete", label 1, is the positive
class), and the error rate of a transcription."""
import numpy as np

THRESHOLD = 0.5


def roc_auc(labels, scores):
    """Area under the ROC curve via the rank statistic (ties count half)."""
    labels = np.asarray(labels) > 0.5
    positives, negatives = labels.sum(), (~labels).sum()
    if positives == 0 or negatives == 0:
        return float("nan")
    order = np.argsort(scores, kind="mergesort")
    ranks = np.empty(len(scores))
    sorted_scores = np.asarray(scores)[order]
    i = 0
    while i < len(order):  # average ranks over ties
        j = i
        while j + 1 < len(order) and sorted_scores[j + 1] == sorted_scores[i]:
            j += 1
        ranks[order[i:j + 1]] = (i + j) / 2 + 1
        i = j + 1
    return float((ranks[labels].sum() - positives * (positives + 1) / 2) / (positives * negatives))


def edit_distance(reference, hypothesis):
    """Fewest insertions, deletions and substitutions that turn one sequence
    into the other."""
    previous = list(range(len(hypothesis) + 1))
    for i, wanted in enumerate(reference, 1):
        current = [i]
        for j, got in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (wanted != got)))
        previous = current
    return previous[-1]


def error_rate(pairs):
    """Edit distance over reference length, summed over (reference,
    hypothesis) pairs: a character or phone error rate."""
    pairs = list(pairs)
    length = sum(len(reference) for reference, _ in pairs)
    return sum(edit_distance(r, h) for r, h in pairs) / length if length else float("nan")


def binary_metrics(labels, probabilities, threshold=THRESHOLD):
    labels = np.asarray(labels) > 0.5
    predicted = np.asarray(probabilities) > threshold   # the node's strict comparison
    true_positive = int((predicted & labels).sum())
    return {
        "count": int(len(labels)),
        "accuracy": float((predicted == labels).mean()) if len(labels) else float("nan"),
        "precision": true_positive / max(int(predicted.sum()), 1),
        "recall": true_positive / max(int(labels.sum()), 1),
        "auc": roc_auc(labels, probabilities),
    }
