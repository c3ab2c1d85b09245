#!/usr/bin/python3
"""Writes tiny speaker-embedding models for the tests and benchmarks into a folder.

The good model takes fbank features x [1, T, 80] and answers [1, 80]: each frame's log-mel
energies minus that frame's mean over the bins, averaged over time (the spectral shape of the
voice). It carries the metadata that sherpa-onnx needs to load a speaker-embedding model.
The other files are broken on purpose: each lacks or spoils one thing the loader relies on.

usage: make_speaker_models.py OUT_DIR
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

FEATURES = 80

GOOD_META = {
    "framework": "3d-speaker",
    "output_dim": str(FEATURES),
    "sample_rate": "16000",
    "normalize_samples": "1",
    "language": "English",
}


def speaker_model(meta, op="ReduceMean", check=True):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "T", FEATURES])
    y = helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, FEATURES])
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["frame_mean"], axes=[2], keepdims=1),
        helper.make_node("Sub", ["x", "frame_mean"], ["shape"]),
        helper.make_node(op, ["shape"], ["embedding"], axes=[1], keepdims=0),
    ]
    graph = helper.make_graph(nodes, "tiny_speaker", [x], [y])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    for k, v in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = k, v
    if check:
        onnx.checker.check_model(model)
    return model.SerializeToString()


def without(key):
    return {k: v for k, v in GOOD_META.items() if k != key}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "speaker.onnx": speaker_model(GOOD_META),
        "no_framework.onnx": speaker_model(without("framework")),
        "other_framework.onnx": speaker_model(dict(GOOD_META, framework="pyannote")),
        "no_output_dim.onnx": speaker_model(without("output_dim")),
        "no_language.onnx": speaker_model(without("language")),
        "bad_normalize_type.onnx": speaker_model(dict(GOOD_META, feature_normalize_type="per-utterance")),
        "bad_graph.onnx": speaker_model(GOOD_META, op="NoSuchOperator", check=False),
        "not_onnx.onnx": b"<html><body>404 Not Found</body></html>\n",
    }
    for name, data in files.items():
        tmp = os.path.join(out, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(out, name))


if __name__ == "__main__":
    main()
