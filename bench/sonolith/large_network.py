#!/usr/bin/env python3
"""Writes a network with the shape of a speech encoder's feed-forward stack, for timing the runtime's
thread use on matrix products of a real model's size.

The test bundles (tools/parakeet) are a few hundred kilobytes: their runs are too short to show what
the runtime's threads cost or give on a real model. This one has BLOCKS blocks of
    h = h + relu(h @ W1) @ W2      W1: [WIDTH, INNER], W2: [INNER, WIDTH]
over an input "x" of shape [1, frames, WIDTH] (the frames dynamic), output "y" of the same shape; the
widths are those of the large encoder the application downloads. The weights are made by
ConstantOfShape nodes, which the runtime folds into constants when it opens the session, so the file
stays a few kilobytes while the products are full size.

  large_network.py OUT.onnx
"""

import sys

import onnx
from onnx import TensorProto, helper

OPSET = 17
WIDTH = 1024
INNER = 4096
BLOCKS = 4


def weight(name, rows, cols, value):
    shape = helper.make_tensor(name + "_shape", TensorProto.INT64, [2], [rows, cols])
    fill = helper.make_tensor(name + "_fill", TensorProto.FLOAT, [1], [value])
    return [
        helper.make_node("Constant", [], [name + "_dims"], value=shape),
        helper.make_node("ConstantOfShape", [name + "_dims"], [name], value=fill),
    ]


def main(path):
    nodes = []
    h = "x"
    for b in range(BLOCKS):
        w1, w2 = f"w1_{b}", f"w2_{b}"
        # Small weights keep the values in range over the blocks.
        nodes += weight(w1, WIDTH, INNER, 1.0 / WIDTH)
        nodes += weight(w2, INNER, WIDTH, 1.0 / INNER)
        up, act, down, out = f"up_{b}", f"act_{b}", f"down_{b}", ("y" if b == BLOCKS - 1 else f"h_{b}")
        nodes += [
            helper.make_node("MatMul", [h, w1], [up]),
            helper.make_node("Relu", [up], [act]),
            helper.make_node("MatMul", [act, w2], [down]),
            helper.make_node("Add", [h, down], [out]),
        ]
        h = out
    graph = helper.make_graph(
        nodes, "large_network",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "frames", WIDTH])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, "frames", WIDTH])])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], ir_version=8,
                              producer_name="zandrel-bench")
    onnx.checker.check_model(model)
    onnx.save(model, path)


if __name__ == "__main__":
    main(sys.argv[1])
