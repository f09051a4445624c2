"""The end-of-turn network: log-mel [batch, 80, 800] -> probability [batch, 1].

The layer order, widths and constants are fixed by the module's model
contract; the exported graph is what the node embeds, so every operation here
is written the way it should appear in ONNX (exact-erf GELU, scaled query and
key, Linear on 3-D tensors as MatMul + Add, on 2-D tensors as Gemm).
"""
import math

import torch
import torch.nn.functional as F
from torch import nn


NUM_MEL_BANDS = 80
NUM_FRAMES = 800
NUM_POSITIONS = 400
WIDTH = 384
NUM_HEADS = 6
HEAD_WIDTH = 64
FEED_FORWARD_WIDTH = 1536
NUM_LAYERS = 4
LAYER_NORM_EPS = 1e-5
# Query and key are each scaled by HEAD_WIDTH ** -0.25 so that their product
# carries the usual 1/sqrt(HEAD_WIDTH) without large intermediate values.
QK_SCALE = 0.35355339


def head_matmul(a, b):
    """a @ b over [batch, heads, ...] tensors. Exports as one MatMul; in fp32
    training it runs as one 2-D product per batch item and head, because this
    torch build's batched fp32 product is slower than its 2-D one (bf16 has
    the faster batched product)."""
    if torch.onnx.is_in_onnx_export() or torch.is_autocast_cpu_enabled():
        return a @ b
    pairs = zip(a.reshape(-1, *a.shape[-2:]), b.reshape(-1, *b.shape[-2:]))
    return torch.stack([x @ y for x, y in pairs]).reshape(*a.shape[:-1], b.shape[-1])


def gelu(x):
    """Exact GELU. The export spells it out as Div, Erf, Add, Mul, Mul; training
    uses torch's fused kernel of the same function, five times faster here."""
    if torch.onnx.is_in_onnx_export():
        return x * 0.5 * (1.0 + torch.erf(x / math.sqrt(2.0)))
    return F.gelu(x)


def in_float(x):
    """x in float32 under bf16 autocast, where norms and softmax lose too much
    in bf16 (and this torch's LayerNorm refuses bf16 input with float
    weights); unchanged otherwise, so the export has no casts."""
    return x.float() if torch.is_autocast_cpu_enabled() else x


class LayerNorm(nn.LayerNorm):
    """nn.LayerNorm, in float32 under bf16 autocast."""

    def forward(self, x):
        return super().forward(in_float(x))


def conv_as_product(x, conv, stride, padding):
    """A Conv1d over time-major x [batch, time, channels] as one product over
    the unfolded windows: the same result up to rounding, with exact weight
    gradients whatever kernels run (this torch build's oneDNN convolutions
    return wrong ones on our training CPUs) and fast bf16 products."""
    if padding:
        x = F.pad(x, (0, 0, padding, padding))
    windows = x.unfold(1, conv.kernel_size[0], stride).flatten(2)  # [batch, out time, channels * kernel]
    return F.linear(windows, conv.weight.flatten(1), conv.bias)


class SelfAttention(nn.Module):
    def __init__(self):
        super().__init__()
        self.query = nn.Linear(WIDTH, WIDTH)
        self.key = nn.Linear(WIDTH, WIDTH, bias=False)
        self.value = nn.Linear(WIDTH, WIDTH)
        self.out = nn.Linear(WIDTH, WIDTH)

    # The number of positions is fixed by the input contract, so the exported
    # reshapes use constant shapes (-1 stands for the batch) and need no
    # run-time shape arithmetic.
    @staticmethod
    def _heads(x):
        return x.reshape(-1, NUM_POSITIONS, NUM_HEADS, HEAD_WIDTH)

    def forward(self, x):
        q = self._heads(self.query(x) * QK_SCALE).transpose(1, 2)
        k_transposed = self._heads(self.key(x) * QK_SCALE).permute(0, 2, 3, 1)
        v = self._heads(self.value(x)).transpose(1, 2)
        scores = head_matmul(q, k_transposed)
        weights = torch.softmax(in_float(scores), dim=-1)
        mixed = head_matmul(weights, v)
        return self.out(mixed.transpose(1, 2).reshape(-1, NUM_POSITIONS, WIDTH))


class EncoderLayer(nn.Module):
    """Pre-norm transformer layer. `dropout` applies to each branch's output
    in training only; the export runs in eval mode and has none."""

    def __init__(self):
        super().__init__()
        self.dropout = 0.0
        self.attention_norm = LayerNorm(WIDTH, eps=LAYER_NORM_EPS)
        self.attention = SelfAttention()
        self.feed_forward_norm = LayerNorm(WIDTH, eps=LAYER_NORM_EPS)
        self.feed_forward_in = nn.Linear(WIDTH, FEED_FORWARD_WIDTH)
        self.feed_forward_out = nn.Linear(FEED_FORWARD_WIDTH, WIDTH)

    def forward(self, x):
        x = x + F.dropout(self.attention(self.attention_norm(x)), self.dropout, self.training)
        hidden = gelu(self.feed_forward_in(self.feed_forward_norm(x)))
        return x + F.dropout(self.feed_forward_out(hidden), self.dropout, self.training)


class AttentionPooling(nn.Module):
    """Weighted mean over positions, with weights the network learns to place."""

    def __init__(self):
        super().__init__()
        self.hidden = nn.Linear(WIDTH, 256)
        self.score = nn.Linear(256, 1)

    def forward(self, x):
        weights = torch.softmax(in_float(self.score(torch.tanh(self.hidden(x)))), dim=1)
        return (x * weights).sum(dim=1)


class Classifier(nn.Module):
    def __init__(self):
        super().__init__()
        self.first = nn.Linear(WIDTH, 256)
        self.norm = LayerNorm(256, eps=LAYER_NORM_EPS)
        self.second = nn.Linear(256, 64)
        self.last = nn.Linear(64, 1)

    def forward(self, pooled):
        x = gelu(self.norm(self.first(pooled)))
        x = gelu(self.second(x))
        return self.last(x)


class EndOfTurnNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv1d(NUM_MEL_BANDS, WIDTH, kernel_size=3, stride=1, padding=1)
        self.conv2 = nn.Conv1d(WIDTH, WIDTH, kernel_size=3, stride=2, padding=1)
        self.positions = nn.Parameter(torch.randn(NUM_POSITIONS, WIDTH) * 0.02)
        self.layers = nn.ModuleList(EncoderLayer() for _ in range(NUM_LAYERS))
        self.final_norm = LayerNorm(WIDTH, eps=LAYER_NORM_EPS)
        self.pooling = AttentionPooling()
        self.classifier = Classifier()
        self.dropout = 0.0

    def set_dropout(self, rate):
        """Dropout in training (encoder branches and the pooled vector)."""
        self.dropout = rate
        for layer in self.layers:
            layer.dropout = rate

    def stem(self, features):
        """The convolution stem's output [batch, 400, width]. The export has
        the two Conv operators; training runs them as products."""
        if torch.onnx.is_in_onnx_export():
            return gelu(self.conv2(gelu(self.conv1(features)))).transpose(1, 2)
        x = gelu(conv_as_product(features.transpose(1, 2), self.conv1, stride=1, padding=1))
        return gelu(conv_as_product(x, self.conv2, stride=2, padding=1))

    def encode(self, features):
        """The encoder's output [batch, 400, width], after the final norm:
        what pooling reads, and what an auxiliary task in training reads too."""
        x = self.stem(features) + self.positions
        for layer in self.layers:
            x = layer(x)
        return self.final_norm(x)

    def score_and_encoding(self, features):
        """Pre-sigmoid score and the encoding it came from."""
        encoded = self.encode(features)
        return self.classifier(F.dropout(self.pooling(encoded), self.dropout, self.training)), encoded

    def score(self, features):
        """Pre-sigmoid score; training uses it for a numerically stable loss."""
        return self.score_and_encoding(features)[0]

    def forward(self, features):
        return torch.sigmoid(self.score(features))
