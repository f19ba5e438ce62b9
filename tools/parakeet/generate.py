#!/usr/bin/env python3
"""Writes tiny Parakeet TDT bundles for the engine's tests and benchmarks.

Each bundle has the real file names, input and output names, element types and ranks of the
exported Parakeet networks, with designed weights instead of trained ones:

deterministic/  Plain-named networks ("encoder-model.onnx", ...). The preprocessor cuts the waveform
    into frames of FRAME_DET samples and keeps the first VOCAB_DET samples of each frame as its
    features; the encoder is the identity; the decoder-joint's vocabulary scores are the frame minus
    1.0 on the previous token (none on the blank), followed by duration scores of 100 that must be ignored. The blank is
    the last id. So a test spells a decoding by writing the scores straight into the samples: a frame
    whose samples are all zero decodes to blank (ties go to the highest id), a frame with 1.0 at id k
    emits k once, 5.0 at id k emits k ten times (the per-frame cap).
tone/  The application's int8 file names. The preprocessor measures, per 80 ms frame, the energy at
    TONE_BASE + k * TONE_STEP Hz (a Hann-windowed filter bank); the encoder turns the energies into
    shares of the total and adds a constant 0.5 for the blank; the decoder-joint is as above. A tone
    emits its token once (the previous-token penalty stops repeats), silence and noise emit nothing,
    whatever the level, so audio that went through a sound server and a resampler decodes to the
    exact text. tone-48k.wav speaks tone-text.txt; tones.json lists the frequency of each piece.
slow/  The tone bundle with an encoder that never finishes on its own: before its answer it runs a loop
    of matrix products whose trip count no machine reaches. Only a stop from outside ends a run, so
    tests of stopping an inference (a quit, a time limit) have one that is surely still running.
wide/  The deterministic design with a vocabulary as large as the real model's (WIDE_VOCAB pieces,
    frames of WIDE_FRAME samples), for the benchmarks of the decoding loop.
variants/  Networks that break one rule each, for the failure tests.
"""

import argparse
import json
import os
import wave

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
SAMPLE_RATE = 16000

FRAME_DET = 1000  # 4000 samples of leading silence are exactly 4 frames
VOCAB_DET = [
    ("<unk>", 0), ("\u2581Hello", 1), ("\u2581,", 2), ("\u2581world", 3), (".", 4), ("\u2581a", 5),
    ("\u2581\u2581", 6), ("\u2581b", 7), ("\u2581new", 8), ("York", 9), ("\u2581City", 10), ("\u2581Hi.", 11),
    ("\u2581How", 12), ("\u2581are", 13), ("\u2581you", 14), ("!", 15), ("<blk>", 16),
]
STATE_WIDTH = 3
DURATIONS = 5

WIDE_VOCAB = 8193
WIDE_FRAME = 8200

FRAME_TONE = 1280  # 80 ms
TONE_BASE = 600.0
TONE_STEP = 200.0
VOCAB_TONE = ["\u2581hello", "\u2581from", "\u2581the", "\u2581tone", "\u2581bundle", ".", "\u2581one",
              "\u2581two", "\u2581three", "\u2581four", "\u2581five", ","]
TONE_TEXT_PIECES = [0, 1, 2, 3, 4, 5]  # "hello from the tone bundle."
TONE_EPS = 1e-3


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_value"))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="zandrel-tools")
    model.ir_version = 8
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def framing_nodes(frame):
    """waveforms [B, N] -> frames [B, T, frame] (a trailing partial frame is dropped), lens // frame."""
    return [
        const("frame", np.array([frame], dtype=np.int64)),
        const("zero", np.array([0], dtype=np.int64)),
        const("one", np.array([1], dtype=np.int64)),
        helper.make_node("Shape", ["waveforms"], ["wshape"]),
        helper.make_node("Gather", ["wshape", "zero"], ["batch"], axis=0),
        helper.make_node("Gather", ["wshape", "one"], ["n"], axis=0),
        helper.make_node("Div", ["n", "frame"], ["t"]),
        helper.make_node("Mul", ["t", "frame"], ["used"]),
        helper.make_node("Slice", ["waveforms", "zero", "used", "one"], ["trimmed"]),
        helper.make_node("Concat", ["batch", "t", "frame"], ["framed_shape"], axis=0),
        helper.make_node("Reshape", ["trimmed", "framed_shape"], ["framed"]),
        helper.make_node("Div", ["waveforms_lens", "frame"], ["features_lens_raw"]),
    ]


def preprocessor_io(width, lens_name="features_lens"):
    inputs = [
        helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["batch", "samples"]),
        helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["batch"]),
    ]
    outputs = [
        helper.make_tensor_value_info("features", TensorProto.FLOAT, ["batch", width, "frames"]),
        helper.make_tensor_value_info(lens_name, TensorProto.INT64, ["batch"]),
    ]
    return inputs, outputs


def deterministic_preprocessor(path, lens_name="features_lens", v=len(VOCAB_DET), frame=FRAME_DET):
    nodes = framing_nodes(frame) + [
        const("keep", np.array([v], dtype=np.int64)),
        const("two", np.array([2], dtype=np.int64)),
        helper.make_node("Slice", ["framed", "zero", "keep", "two"], ["kept"]),
        helper.make_node("Transpose", ["kept"], ["features"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["features_lens_raw"], [lens_name]),
    ]
    inputs, outputs = preprocessor_io(v, lens_name)
    save(helper.make_graph(nodes, "nemo128", inputs, outputs), path)


def tone_preprocessor(path):
    k = len(VOCAB_TONE)
    n = np.arange(FRAME_TONE)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / FRAME_TONE)
    freqs = TONE_BASE + TONE_STEP * np.arange(k)
    phase = 2 * np.pi * np.outer(n, freqs) / SAMPLE_RATE
    cos_basis = (np.cos(phase) * window[:, None]).astype(np.float32)
    sin_basis = (np.sin(phase) * window[:, None]).astype(np.float32)
    nodes = framing_nodes(FRAME_TONE) + [
        const("cos_basis", cos_basis),
        const("sin_basis", sin_basis),
        helper.make_node("MatMul", ["framed", "cos_basis"], ["re"]),
        helper.make_node("MatMul", ["framed", "sin_basis"], ["im"]),
        helper.make_node("Mul", ["re", "re"], ["re2"]),
        helper.make_node("Mul", ["im", "im"], ["im2"]),
        helper.make_node("Add", ["re2", "im2"], ["energy"]),
        helper.make_node("Transpose", ["energy"], ["features"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["features_lens_raw"], ["features_lens"]),
    ]
    inputs, outputs = preprocessor_io(k)
    save(helper.make_graph(nodes, "nemo128", inputs, outputs), path)


def encoder_io(width):
    inputs = [
        helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["batch", width, "frames"]),
        helper.make_tensor_value_info("length", TensorProto.INT64, ["batch"]),
    ]
    outputs = [
        helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["batch", None, "frames_out"]),
        helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["batch"]),
    ]
    return inputs, outputs


def identity_encoder(path, extra_length=0, v=len(VOCAB_DET)):
    nodes = [helper.make_node("Identity", ["audio_signal"], ["outputs"])]
    if extra_length:
        nodes += [const("extra", np.array([extra_length], dtype=np.int64)),
                  helper.make_node("Add", ["length", "extra"], ["encoded_lengths"])]
    else:
        nodes.append(helper.make_node("Identity", ["length"], ["encoded_lengths"]))
    inputs, outputs = encoder_io(v)
    save(helper.make_graph(nodes, "encoder", inputs, outputs), path)


def tone_encoder(path):
    k = len(VOCAB_TONE)
    nodes = [
        const("axis1", np.array([1], dtype=np.int64)),
        const("eps", np.array(TONE_EPS, dtype=np.float32)),
        const("half", np.array(0.5, dtype=np.float32)),
        const("nothing", np.array(0.0, dtype=np.float32)),
        helper.make_node("ReduceSum", ["audio_signal", "axis1"], ["total"], keepdims=1),
        helper.make_node("Add", ["total", "eps"], ["denominator"]),
        helper.make_node("Div", ["audio_signal", "denominator"], ["share"]),
        helper.make_node("Mul", ["total", "nothing"], ["zeros"]),
        helper.make_node("Add", ["zeros", "half"], ["blank_row"]),
        helper.make_node("Concat", ["share", "blank_row"], ["outputs"], axis=1),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    inputs, outputs = encoder_io(k)
    save(helper.make_graph(nodes, "encoder", inputs, outputs), path)


SLOW_WIDTH = 256
SLOW_TRIPS = 1 << 50


def slow_encoder(path):
    """tone_encoder's answer, but only after a loop of SLOW_TRIPS products of a [1, SLOW_WIDTH] row with a
    fixed matrix. The loop's first row depends on the input, so nothing folds it away at load time."""
    k = len(VOCAB_TONE)
    rng = np.random.default_rng(11)
    weights = (rng.standard_normal((SLOW_WIDTH, SLOW_WIDTH)) / np.sqrt(SLOW_WIDTH)).astype(np.float32)
    body = helper.make_graph(
        [const("weights", weights),
         helper.make_node("MatMul", ["row_in", "weights"], ["product"]),
         helper.make_node("Tanh", ["product"], ["row_out"]),
         helper.make_node("Identity", ["cond_in"], ["cond_out"])],
        "spin",
        [helper.make_tensor_value_info("iteration", TensorProto.INT64, []),
         helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
         helper.make_tensor_value_info("row_in", TensorProto.FLOAT, [1, SLOW_WIDTH])],
        [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
         helper.make_tensor_value_info("row_out", TensorProto.FLOAT, [1, SLOW_WIDTH])])
    nodes = [
        const("axis1", np.array([1], dtype=np.int64)),
        const("eps", np.array(TONE_EPS, dtype=np.float32)),
        const("half", np.array(0.5, dtype=np.float32)),
        const("nothing", np.array(0.0, dtype=np.float32)),
        const("trips", np.array(SLOW_TRIPS, dtype=np.int64)),
        const("keep_going", np.array(True)),
        const("ones", np.ones((1, SLOW_WIDTH), dtype=np.float32)),
        helper.make_node("ReduceSum", ["audio_signal", "axis1"], ["total"], keepdims=1),
        helper.make_node("ReduceSum", ["audio_signal"], ["everything"], keepdims=0),
        helper.make_node("Mul", ["everything", "nothing"], ["no_input"]),
        helper.make_node("Add", ["ones", "no_input"], ["first_row"]),
        helper.make_node("Loop", ["trips", "keep_going", "first_row"], ["last_row"], body=body),
        helper.make_node("ReduceSum", ["last_row"], ["spun"], keepdims=0),
        helper.make_node("Mul", ["spun", "nothing"], ["no_spin"]),
        helper.make_node("Add", ["total", "eps"], ["denominator"]),
        helper.make_node("Div", ["audio_signal", "denominator"], ["share"]),
        helper.make_node("Mul", ["total", "nothing"], ["zeros"]),
        helper.make_node("Add", ["zeros", "half"], ["blank_row"]),
        helper.make_node("Concat", ["share", "blank_row"], ["scores"], axis=1),
        helper.make_node("Add", ["scores", "no_spin"], ["outputs"]),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    inputs, outputs = encoder_io(k)
    save(helper.make_graph(nodes, "encoder", inputs, outputs), path)


def decoder_joint(path, vocab_size, state_shape=(2, "batch", STATE_WIDTH), state2_output="output_states_2",
                  flat_state_output=False):
    """Scores = frame - 1.0 on the previous token, then DURATIONS scores of 100 (to be ignored)."""
    no_blank = np.ones(vocab_size, dtype=np.float32)
    no_blank[vocab_size - 1] = 0.0  # the blank (last id) is never penalised
    nodes = [
        const("depth", np.array(vocab_size, dtype=np.int64)),
        const("one_hot_values", np.array([0.0, 1.0], dtype=np.float32)),
        const("no_blank", no_blank),
        const("durations", np.full((1, 1, DURATIONS), 100.0, dtype=np.float32)),
        const("row_shape", np.array([1, 1, vocab_size], dtype=np.int64)),
        const("out_shape", np.array([1, 1, 1, vocab_size + DURATIONS], dtype=np.int64)),
        const("state_step", np.array(1.0, dtype=np.float32)),
        helper.make_node("Reshape", ["encoder_outputs", "row_shape"], ["frame"]),
        # targets [1, 1] makes a one-hot [1, 1, V]; target_length scales it (it is always 1).
        helper.make_node("Cast", ["targets"], ["targets64"], to=TensorProto.INT64),
        helper.make_node("OneHot", ["targets64", "depth", "one_hot_values"], ["hot"], axis=-1),
        helper.make_node("Mul", ["hot", "no_blank"], ["penalised"]),
        helper.make_node("Cast", ["target_length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["penalised", "length_f"], ["previous"]),
        helper.make_node("Sub", ["frame", "previous"], ["scores"]),
        helper.make_node("Concat", ["scores", "durations"], ["joined"], axis=2),
        helper.make_node("Reshape", ["joined", "out_shape"], ["outputs"]),
        helper.make_node("Add", ["input_states_1", "state_step"], ["next_1"]),
        helper.make_node("Identity", ["input_states_2"], [state2_output]),
    ]
    state1_out_shape = list(state_shape)
    if flat_state_output:
        nodes += [const("flat", np.array([1, -1], dtype=np.int64)),
                  helper.make_node("Reshape", ["next_1", "flat"], ["output_states_1"])]
        state1_out_shape = [1, None]
    else:
        nodes.append(helper.make_node("Identity", ["next_1"], ["output_states_1"]))
    inputs = [
        helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, vocab_size, 1]),
        helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
        helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
        helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, list(state_shape)),
        helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, "batch", STATE_WIDTH]),
    ]
    outputs = [
        helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, vocab_size + DURATIONS]),
        helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, state1_out_shape),
        helper.make_tensor_value_info(state2_output, TensorProto.FLOAT, [2, "batch", STATE_WIDTH]),
    ]
    save(helper.make_graph(nodes, "decoder_joint", inputs, outputs), path)


def write_vocab(path, entries):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for piece, idx in entries:
            f.write(f"{piece} {idx}\n")


def tone_wave(pieces, rate, amplitude=0.3, tone_s=0.2, gap_s=0.1, edge_s=0.3):
    fade = int(0.005 * rate)
    parts = [np.zeros(int(edge_s * rate))]
    for p in pieces:
        n = int(tone_s * rate)
        t = np.arange(n) / rate
        s = amplitude * np.sin(2 * np.pi * (TONE_BASE + TONE_STEP * p) * t)
        ramp = np.linspace(0.0, 1.0, fade)
        s[:fade] *= ramp
        s[-fade:] *= ramp[::-1]
        parts += [s, np.zeros(int(gap_s * rate))]
    parts.append(np.zeros(int(edge_s * rate)))
    return np.concatenate(parts)


def write_wav(path, samples, rate):
    pcm = np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2")
    with wave.open(path + ".tmp", "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())
    os.replace(path + ".tmp", path)


def write_text(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder that receives deterministic/, tone/, variants/")
    args = parser.parse_args()
    det = os.path.join(args.out, "deterministic")
    tone = os.path.join(args.out, "tone")
    var = os.path.join(args.out, "variants")
    wide = os.path.join(args.out, "wide")
    slow = os.path.join(args.out, "slow")
    for d in (det, tone, var, wide, slow):
        os.makedirs(d, exist_ok=True)

    v = len(VOCAB_DET)
    deterministic_preprocessor(os.path.join(det, "nemo128.onnx"))
    identity_encoder(os.path.join(det, "encoder-model.onnx"))
    decoder_joint(os.path.join(det, "decoder_joint-model.onnx"), v)
    write_vocab(os.path.join(det, "vocab.txt"), VOCAB_DET)

    deterministic_preprocessor(os.path.join(wide, "nemo128.onnx"), v=WIDE_VOCAB, frame=WIDE_FRAME)
    identity_encoder(os.path.join(wide, "encoder-model.onnx"), v=WIDE_VOCAB)
    decoder_joint(os.path.join(wide, "decoder_joint-model.onnx"), WIDE_VOCAB)
    write_vocab(os.path.join(wide, "vocab.txt"),
                [(f"\u2581w{i}", i) for i in range(WIDE_VOCAB - 1)] + [("<blk>", WIDE_VOCAB - 1)])

    k = len(VOCAB_TONE)
    tone_preprocessor(os.path.join(tone, "nemo128.onnx"))
    tone_encoder(os.path.join(tone, "encoder-model.int8.onnx"))
    decoder_joint(os.path.join(tone, "decoder_joint-model.int8.onnx"), k + 1)
    write_vocab(os.path.join(tone, "vocab.txt"), [(p, i) for i, p in enumerate(VOCAB_TONE)] + [("<blk>", k)])
    write_wav(os.path.join(tone, "tone-48k.wav"), tone_wave(TONE_TEXT_PIECES, 48000), 48000)
    text = "".join(VOCAB_TONE[p] for p in TONE_TEXT_PIECES).replace("\u2581", " ").strip()
    write_text(os.path.join(tone, "tone-text.txt"), text)
    tones = {"sample_rate_hz": SAMPLE_RATE, "frame_samples": FRAME_TONE,
             "pieces": {VOCAB_TONE[i]: TONE_BASE + TONE_STEP * i for i in range(k)},
             "tone_seconds": 0.2, "gap_seconds": 0.1}
    write_text(os.path.join(tone, "tones.json"), json.dumps(tones, ensure_ascii=False, indent=2) + "\n")

    tone_preprocessor(os.path.join(slow, "nemo128.onnx"))
    slow_encoder(os.path.join(slow, "encoder-model.int8.onnx"))
    decoder_joint(os.path.join(slow, "decoder_joint-model.int8.onnx"), k + 1)
    write_vocab(os.path.join(slow, "vocab.txt"), [(p, i) for i, p in enumerate(VOCAB_TONE)] + [("<blk>", k)])

    decoder_joint(os.path.join(var, "decoder_joint-state-rank2.onnx"), v, state_shape=(2, STATE_WIDTH))
    decoder_joint(os.path.join(var, "decoder_joint-state-dynamic.onnx"), v, state_shape=("layers", "batch", STATE_WIDTH))
    decoder_joint(os.path.join(var, "decoder_joint-no-state-output.onnx"), v, state2_output="next_states_2")
    decoder_joint(os.path.join(var, "decoder_joint-flat-state-output.onnx"), v, flat_state_output=True)
    identity_encoder(os.path.join(var, "encoder-long-length.onnx"), extra_length=7)
    deterministic_preprocessor(os.path.join(var, "nemo128-no-lens.onnx"), lens_name="feature_lengths")


if __name__ == "__main__":
    main()
