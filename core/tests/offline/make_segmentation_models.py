#!/usr/bin/python3
"""Writes a tiny pyannote-style segmentation model, broken variants and model archives.

The good model takes audio x [1, 1, W] and answers powerset scores [1, F, 7] (silence, three
single speakers, three pairs). It splits the audio into a low band (a centred 9-tap moving
average) and the rest, takes the log energy of both over every receptive field, and calls a
frame silence when both are quiet, else speaker 0 when the low band dominates and speaker 1
when the high band does. F follows the receptive-field arithmetic sherpa-onnx relies on:
F = (W - 8 - R) // S + 1 frames for a receptive field of R + 8 samples every S samples.

The broken models each lack or spoil one thing sherpa-onnx's pyannote reader needs. The
archives are bzip2-compressed tars: a good one holding the model folder, one without the
model, and malicious ones (path traversal, absolute path, links, a device).

usage: make_segmentation_models.py OUT_DIR
"""
import io
import math
import os
import sys
import tarfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FOLDER = "sherpa-onnx-pyannote-segmentation-3-0"

WINDOW = 160000   # 10 s at 16 kHz
FIELD = 991       # energy window, samples
SHIFT = 270       # frame shift, samples
TAPS = 9
FRAMES = (WINDOW - (TAPS - 1) - FIELD) // SHIFT + 1

GOOD_META = {
    "sample_rate": "16000",
    "window_size": str(WINDOW),
    "receptive_field_size": str(FIELD + TAPS - 1),
    "receptive_field_shift": str(SHIFT),
    "num_speakers": "3",
    "powerset_max_classes": "2",
    "num_classes": "7",
}


def const(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def segmentation_model(meta, window=WINDOW):
    frames = (window - (TAPS - 1) - FIELD) // SHIFT + 1
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, window])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, frames, 7])
    half = (TAPS - 1) // 2
    inits = [
        const("lp", np.full((1, 1, TAPS), 1.0 / TAPS)),
        numpy_helper.from_array(np.array([half], dtype=np.int64), "c_start"),
        numpy_helper.from_array(np.array([window - half], dtype=np.int64), "c_end"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "c_axis"),
        numpy_helper.from_array(np.array([1, 1], dtype=np.int64), "split2"),
        const("eps", [1e-10]),
        const("thr", [math.log(1e-4)]),
        const("gain", [10.0]),
        const("zero", [0.0]),
        const("floor", [-100.0]),
    ]
    nodes = [
        helper.make_node("Conv", ["x", "lp"], ["low"]),
        helper.make_node("Slice", ["x", "c_start", "c_end", "c_axis"], ["centred"]),
        helper.make_node("Sub", ["centred", "low"], ["high"]),
        helper.make_node("Concat", ["low", "high"], ["bands"], axis=1),
        helper.make_node("Mul", ["bands", "bands"], ["power"]),
        helper.make_node("AveragePool", ["power"], ["energy"], kernel_shape=[FIELD], strides=[SHIFT]),
        helper.make_node("Add", ["energy", "eps"], ["energy_eps"]),
        helper.make_node("Log", ["energy_eps"], ["loge"]),
        helper.make_node("Split", ["loge", "split2"], ["l", "h"], axis=1),
        helper.make_node("Max", ["l", "h"], ["m"]),
        helper.make_node("Sub", ["thr", "m"], ["quiet"]),
        helper.make_node("Mul", ["quiet", "gain"], ["s_silence"]),
        helper.make_node("Sub", ["l", "h"], ["s_low"]),
        helper.make_node("Sub", ["h", "l"], ["s_high"]),
        helper.make_node("Mul", ["l", "zero"], ["nothing"]),
        helper.make_node("Add", ["nothing", "floor"], ["s_never"]),
        helper.make_node("Concat", ["s_silence", "s_low", "s_high", "s_never", "s_never", "s_never", "s_never"],
                         ["scores"], axis=1),
        helper.make_node("Transpose", ["scores"], ["y"], perm=[0, 2, 1]),
    ]
    graph = helper.make_graph(nodes, "tiny_segmentation", [x], [y], initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    for k, v in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = k, v
    onnx.checker.check_model(model)
    return model.SerializeToString()


def without(key):
    return {k: v for k, v in GOOD_META.items() if k != key}


def tar_bz2(entries):
    """entries: (name, kind, payload) with kind file/dir/symlink/hardlink/chardev/fifo."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:bz2", format=tarfile.GNU_FORMAT) as tar:
        for name, kind, payload in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            if kind == "file":
                info.size = len(payload)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(payload))
                continue
            if kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, payload
            elif kind == "hardlink":
                info.type, info.linkname = tarfile.LNKTYPE, payload
            elif kind == "chardev":
                info.type, info.devmajor, info.devminor = tarfile.CHRTYPE, 1, 3
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            tar.addfile(info)
    return buf.getvalue()


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    good = segmentation_model(GOOD_META)
    models = {
        "segmentation.onnx": good,
        "seg_rate_8k.onnx": segmentation_model(dict(GOOD_META, sample_rate="8000")),
        "seg_no_window_size.onnx": segmentation_model(without("window_size")),
        "seg_no_num_classes.onnx": segmentation_model(without("num_classes")),
        "seg_negative_shift.onnx": segmentation_model(dict(GOOD_META, receptive_field_shift="-1")),
        "seg_zero_shift.onnx": segmentation_model(dict(GOOD_META, receptive_field_shift="0")),
        "seg_tiny_window.onnx": segmentation_model(dict(GOOD_META, window_size="5")),
        "seg_powerset3.onnx": segmentation_model(dict(GOOD_META, powerset_max_classes="3")),
        "seg_few_classes.onnx": segmentation_model(dict(GOOD_META, num_classes="5")),
        "seg_not_onnx.onnx": b"<html><body>404 Not Found</body></html>\n",
    }
    for name, data in models.items():
        write(os.path.join(out, name), data)

    readme = b"tiny segmentation model for tests\n"
    model_path = FOLDER + "/model.onnx"
    archives = {
        "good.tar.bz2": [(FOLDER, "dir", None), (model_path, "file", good), (FOLDER + "/README.md", "file", readme)],
        "dotted.tar.bz2": [("./" + FOLDER + "/", "dir", None), ("./" + model_path, "file", good)],
        "no_model.tar.bz2": [(FOLDER, "dir", None), (FOLDER + "/README.md", "file", readme)],
        "broken_model.tar.bz2": [(model_path, "file", models["seg_no_window_size.onnx"])],
        "traversal.tar.bz2": [(model_path, "file", good), ("../escape.txt", "file", b"escaped\n")],
        "inner_traversal.tar.bz2": [(model_path, "file", good), (FOLDER + "/../../escape.txt", "file", b"escaped\n")],
        "absolute.tar.bz2": [(model_path, "file", good), ("/tmp/orvelle-absolute-escape.txt", "file", b"escaped\n")],
        "symlink.tar.bz2": [(FOLDER + "/out", "symlink", "../.."), (FOLDER + "/out/escape.txt", "file", b"escaped\n"),
                            (model_path, "file", good)],
        "symlink_model.tar.bz2": [(model_path, "symlink", "/etc/hostname")],
        "hardlink.tar.bz2": [(model_path, "file", good), (FOLDER + "/copy.onnx", "hardlink", "../../escape.txt")],
        "device.tar.bz2": [(model_path, "file", good), (FOLDER + "/null", "chardev", None)],
        "fifo.tar.bz2": [(model_path, "file", good), (FOLDER + "/pipe", "fifo", None)],
    }
    for name, entries in archives.items():
        write(os.path.join(out, name), tar_bz2(entries))
    write(os.path.join(out, "not_an_archive.tar.bz2"), b"this is not a bzip2 stream\n" * 10)
    # A valid archive whose stream ends early.
    good_archive = tar_bz2(archives["good.tar.bz2"])
    write(os.path.join(out, "truncated.tar.bz2"), good_archive[: len(good_archive) // 2])


if __name__ == "__main__":
    main()
