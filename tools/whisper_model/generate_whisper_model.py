#!/usr/bin/env python3
"""Writes a tiny Whisper model in the legacy ggml layout whisper.cpp loads.

The weights are random (seeded, so the file is the same on every machine) and the text it decodes is
meaningless; loading, decoding, joining and cleaning in the engine are exercised for real. Matrices
are f16 (ggml's convolution kernels require it), vectors and positional embeddings f32. The
vocabulary is byte-level like the real one: the 256 single bytes, then word pieces with and without a
leading space, up to the 50256 text tokens an English-only model has.

    generate_whisper_model.py --out ggml-test.en.bin [--state 32] [--heads 2] [--layers 1] [--seed 7]
"""

import argparse
import struct
import sys

import numpy as np

GGML_MAGIC = 0x67676D6C
N_VOCAB_EN = 51864  # the English-only vocabulary size; the special token ids depend on it
N_TEXT_TOKENS = 50256  # ids below the end-of-text token are text
N_MELS = 80
N_FFT = 201
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448

SYLLABLES = [
    "ba", "be", "bo", "ca", "co", "da", "de", "di", "do", "el", "en", "er", "fa", "fi", "fo", "ga", "go",
    "ha", "he", "hi", "ho", "in", "is", "it", "ka", "ke", "la", "le", "li", "lo", "ma", "me", "mi", "mo",
    "na", "ne", "ni", "no", "on", "or", "pa", "pe", "pi", "po", "ra", "re", "ri", "ro", "sa", "se", "si",
    "so", "ta", "te", "ti", "to", "un", "ur", "va", "ve", "wa", "we", "ya", "yo", "za", "the", "and",
    "ing", "ion", "ask", "your", "coun", "try", "can", "do", "for", "you", "what", "not",
]


def vocabulary():
    """The byte tokens, then word pieces: distinct, deterministic, N_TEXT_TOKENS in all."""
    # Printable ASCII first, the rest of the bytes after, as byte-level vocabularies order them.
    order = list(range(33, 127)) + [b for b in range(256) if not 33 <= b < 127]
    tokens = [bytes([b]) for b in order]
    seen = set(tokens)
    n = len(SYLLABLES)
    index = 0
    while len(tokens) < N_TEXT_TOKENS:
        # Enumerate syllable strings by counting in base n (one, two, three syllables, …).
        parts = []
        k = index
        while True:
            parts.append(SYLLABLES[k % n])
            k //= n
            if k == 0:
                break
        index += 1
        word = "".join(parts).encode("ascii")
        for piece in (b" " + word, word):
            if piece not in seen and len(tokens) < N_TEXT_TOKENS:
                seen.add(piece)
                tokens.append(piece)
    return tokens


def mel_filters():
    """Triangular filters over the 201 FFT bins, one row per mel band."""
    filters = np.zeros((N_MELS, N_FFT), dtype=np.float32)
    edges = np.linspace(0, N_FFT - 1, N_MELS + 2)
    bins = np.arange(N_FFT, dtype=np.float32)
    for m in range(N_MELS):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        up = (bins - lo) / max(mid - lo, 1e-6)
        down = (hi - bins) / max(hi - mid, 1e-6)
        filters[m] = np.clip(np.minimum(up, down), 0.0, None)
    return filters


class Writer:
    def __init__(self, out, rng):
        self.out = out
        self.rng = rng
        self.count = 0

    def tensor(self, name, shape, kind):
        """kind: 'w' random f16 matrix, 'b' zero f32 vector, 'one' f32 ones, 'pe' random f32."""
        if kind == "w":
            data = (self.rng.standard_normal(shape) * 0.05).astype(np.float16)
        elif kind == "pe":
            data = (self.rng.standard_normal(shape) * 0.05).astype(np.float32)
        elif kind == "one":
            data = np.ones(shape, dtype=np.float32)
        else:
            data = np.zeros(shape, dtype=np.float32)
        ttype = 1 if data.dtype == np.float16 else 0
        encoded = name.encode("ascii")
        self.out.write(struct.pack("<iii", len(shape), len(encoded), ttype))
        for dim in reversed(shape):  # ne[0] is the innermost (last numpy) axis
            self.out.write(struct.pack("<i", dim))
        self.out.write(encoded)
        self.out.write(np.ascontiguousarray(data).tobytes())
        self.count += 1

    def attention(self, prefix, s):
        self.tensor(prefix + ".query.weight", (s, s), "w")
        self.tensor(prefix + ".query.bias", (s,), "b")
        self.tensor(prefix + ".key.weight", (s, s), "w")
        self.tensor(prefix + ".value.weight", (s, s), "w")
        self.tensor(prefix + ".value.bias", (s,), "b")
        self.tensor(prefix + ".out.weight", (s, s), "w")
        self.tensor(prefix + ".out.bias", (s,), "b")

    def block(self, prefix, s, cross):
        self.tensor(prefix + ".mlp_ln.weight", (s,), "one")
        self.tensor(prefix + ".mlp_ln.bias", (s,), "b")
        self.tensor(prefix + ".mlp.0.weight", (4 * s, s), "w")
        self.tensor(prefix + ".mlp.0.bias", (4 * s,), "b")
        self.tensor(prefix + ".mlp.2.weight", (s, 4 * s), "w")
        self.tensor(prefix + ".mlp.2.bias", (s,), "b")
        self.tensor(prefix + ".attn_ln.weight", (s,), "one")
        self.tensor(prefix + ".attn_ln.bias", (s,), "b")
        self.attention(prefix + ".attn", s)
        if cross:
            self.tensor(prefix + ".cross_attn_ln.weight", (s,), "one")
            self.tensor(prefix + ".cross_attn_ln.bias", (s,), "b")
            self.attention(prefix + ".cross_attn", s)


def write_model(out, state, heads, layers, seed):
    rng = np.random.default_rng(seed)
    hparams = [N_VOCAB_EN, N_AUDIO_CTX, state, heads, layers, N_TEXT_CTX, state, heads, layers, N_MELS, 1]
    out.write(struct.pack("<I", GGML_MAGIC))
    out.write(struct.pack("<11i", *hparams))
    out.write(struct.pack("<ii", N_MELS, N_FFT))
    out.write(mel_filters().tobytes())
    tokens = vocabulary()
    out.write(struct.pack("<i", len(tokens)))
    for token in tokens:
        out.write(struct.pack("<I", len(token)))
        out.write(token)

    w = Writer(out, rng)
    s = state
    w.tensor("encoder.positional_embedding", (N_AUDIO_CTX, s), "pe")
    w.tensor("encoder.conv1.weight", (s, N_MELS, 3), "w")
    w.tensor("encoder.conv1.bias", (s, 1), "b")
    w.tensor("encoder.conv2.weight", (s, s, 3), "w")
    w.tensor("encoder.conv2.bias", (s, 1), "b")
    w.tensor("encoder.ln_post.weight", (s,), "one")
    w.tensor("encoder.ln_post.bias", (s,), "b")
    for i in range(layers):
        w.block(f"encoder.blocks.{i}", s, cross=False)
    w.tensor("decoder.positional_embedding", (N_TEXT_CTX, s), "pe")
    w.tensor("decoder.token_embedding.weight", (N_VOCAB_EN, s), "w")
    w.tensor("decoder.ln.weight", (s,), "one")
    w.tensor("decoder.ln.bias", (s,), "b")
    for i in range(layers):
        w.block(f"decoder.blocks.{i}", s, cross=True)
    expected = 7 + 15 * layers + 4 + 24 * layers
    if w.count != expected:
        raise SystemExit(f"wrote {w.count} tensors, the loader expects {expected}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--state", type=int, default=32)
    parser.add_argument("--heads", type=int, default=2)
    parser.add_argument("--layers", type=int, default=1)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args(argv)
    if args.state % args.heads != 0:
        raise SystemExit("--state must be a multiple of --heads")
    tmp = args.out + ".partial"
    with open(tmp, "wb") as out:
        write_model(out, args.state, args.heads, args.layers, args.seed)
    import os

    os.replace(tmp, args.out)


if __name__ == "__main__":
    main(sys.argv[1:])
